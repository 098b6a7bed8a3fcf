#pragma once

#include "db/connection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <span>
#include <vector>

namespace lodestave {

class ServerCharset;

// The engines a new table's column types are written for.
enum class SqlEngine : quint8 { Sqlite, Ase };

// What a column's values allow it to be stored as. An empty field decides nothing; whole numbers widen to
// decimals and decimals to other numbers; a date and a date-time make a date-time; anything else is text.
enum class ColumnKind : quint8 { Empty, Integer, Decimal, Float, Date, DateTime, Text };

// What the values of one column showed so far.
struct ColumnFacts {
    ColumnKind kind = ColumnKind::Empty;
    bool needsBigint = false;       // a whole number outside 32 bits
    bool beyondBigint = false;      // a whole number outside 64 bits
    int wholeDigits = 0;            // the most digits of a whole number
    int integerDigits = 0;          // the most digits before the point of any number
    int scale = 0;                  // the most digits after the point
    int fractionDigits = 0;         // the most digits of one number with a point or an exponent
    bool fractionRounds = false;    // a fraction of a second that ASE's datetime (1/300 s) would change
    int earliestYear = 9999;        // of the dates and date-times
    qint64 longestBytes = 0;        // in UTF-8
    qint64 longestServerBytes = 0;  // in the server's character set
};

// How the server counts a text's length for varchar(n): in bytes of its character set. Without a count
// (SQLite, a utf8 server) the UTF-8 bytes are the length.
struct TextLength {
    std::function<qint64(QByteArrayView)> bytes;  // of a UTF-8 text that is not plain ASCII
    // The most bytes one character takes in the set: a value whose characters could not make it the longest
    // even at that width is not counted, so the count runs about once per new longest value.
    int mostBytesPerCharacter = 4;
};

// The length in the server's character set, by the server's name for the set; the set must outlive the
// classifier that uses it.
TextLength textLengthIn(ServerCharset& charset, const QString& name);

// Learns each column's type from its values as the rows pass, once each, on their UTF-8 bytes: no second
// reading of the file and nothing allocated per value.
class ColumnTypes {
  public:
    explicit ColumnTypes(TextLength length = {});

    // A row's fields in column order; a row longer than those before adds columns.
    void addRow(std::span<const QByteArrayView> fields);
    void addRow(std::span<const Utf8Value> fields);

    const std::vector<ColumnFacts>& columns() const { return columns_; }

  private:
    void add(ColumnFacts& facts, QByteArrayView value) const;
    // The value's length in the server's character set, when that is not its UTF-8 length.
    void countServerBytes(ColumnFacts& facts, QByteArrayView value) const;

    TextLength length_;
    std::vector<ColumnFacts> columns_;
};

// The type each column gets on the engine. On ASE every varchar fits the page, and the widest varchar columns
// become text until the row fits it (maxPageSize: the server's @@maxpagesize).
QList<QByteArray> columnTypes(std::span<const ColumnFacts> columns, SqlEngine engine, int maxPageSize = 2048);

// The column definitions of a CREATE TABLE: "[a] INTEGER, [b] TEXT" on SQLite, "[a] int NULL, [b] varchar(5)
// NULL" on ASE (a column without NULL would be NOT NULL there and refuse every empty field). One definition
// per name (UTF-8), with the facts of its position; a name past the learned columns gets a text column.
QByteArray columnDefinitions(const QList<QByteArray>& names, std::span<const ColumnFacts> columns,
                             SqlEngine engine, int maxPageSize = 2048);

// Whether the widest row of columns of those ASE types fits a page of that size, whether the table is
// allpages-locked or data-only-locked (the lock scheme is the server's choice, not known here).
bool aseRowFits(const QList<QByteArray>& types, int maxPageSize);

}  // namespace lodestave
