#pragma once

#include "db/connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <span>

namespace lodestave {

// What a value must be to go into one column of an existing table on the server, learned from the
// description of a query's result. Sybase ASE converts no text to a number by itself (error 257), so a value
// for a numeric or bit column is written unquoted, after a check that it is one.
struct ColumnShape {
    enum class Kind : quint8 {
        Text,         // quoted, as every value of a new table: char, varchar, text, dates and times
        Integer,      // tinyint, smallint, int, bigint: digits with an optional sign
        Exact,        // numeric, decimal, money: and one decimal point
        Approximate,  // float, real: and an exponent
        Bit,          // 0 or 1
        Unwritable,   // binary, varbinary, image: no text of a file is one
    };
    QString name;
    QString type;  // as the server names it, with its length or precision: "varchar(10)", "numeric(10,2)"
    Kind kind = Kind::Text;
    qint64 length = 0;  // the most a char or varchar column holds, in bytes of the server's character set; 0:
                        // not checked here
    bool wide = false;  // unichar, univarchar: the length counts UTF-16 units
    bool nullable = true;
};

// The kind of column an ODBC SQL type (SQL_INTEGER, SQL_VARCHAR, ...) is written as.
ColumnShape::Kind columnKindOf(int sqlType);

// Appends the value as its column takes it: a number unquoted, anything else as an apostrophe-quoted
// literal, NULL unquoted. Throws the refusal, naming the column, when the value cannot go there; nothing is
// appended then. byteLength gives the length of a text in the server's character set. Without a column (a
// new table, or more values than columns) the value is quoted.
void appendValue(QByteArray& sql, Utf8Value value, const ColumnShape* column,
                 const std::function<qint64(QByteArrayView)>& byteLength);

// Writes "INSERT INTO [table] VALUES(v1,v2,...);" into sql as the ODBC engine sends a row, with the column
// list
// ("([a],[b])") after the table when one is given: each value as its column takes it (appendValue), the
// values past the columns given quoted. Throws the refusal of a value that cannot go into its column.
void writeRowStatement(QByteArray& sql, QByteArrayView table, QByteArrayView columnList,
                       std::span<const Utf8Value> values, std::span<const ColumnShape> columns,
                       const std::function<qint64(QByteArrayView)>& byteLength);

// "([a],[b])" in UTF-8 for the column names; empty for none.
QByteArray insertColumnList(const QStringList& columns);

// Appends the text as an apostrophe-quoted literal, apostrophes doubled.
void appendLiteral(QByteArray& sql, QByteArrayView text);

}  // namespace lodestave
