#pragma once

#include "import/read/column_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace lodestave {

// The pattern with every "[counter]" (exactly so, case significant) replaced by the file's list position.
QString tableName(const QString& pattern, int counter);

// "CREATE TABLE [t]([a] TEXT, [b] TEXT);" in UTF-8, from column names in UTF-8, each column of the given
// type.
QByteArray createTableStatement(const QString& table, const QList<QByteArray>& columns, QByteArrayView type);
// The same from the column definitions made by appendColumn.
QByteArray createTableFromColumns(const QString& table, QByteArrayView columns);
// The CREATE TABLE of a new table whose columns, named so (UTF-8), are typed by what their values showed on
// the engine: the statement the run sends, and the one the text format dialog shows before the run.
QByteArray createTypedTableStatement(const QString& table, const QList<QByteArray>& names,
                                     std::span<const ColumnFacts> facts, SqlEngine engine,
                                     int maxPageSize = 2048);
// The one type of every column of a new table without types from the data, as the engine's connection
// writes it.
QByteArray textColumnType(SqlEngine engine);
// Appends "[name] <type>" to the column definitions, after ", " unless it is the first.
void appendColumn(QByteArray& columns, QByteArrayView name, QByteArrayView type);

// The message of a file whose field count differs from the column count of the table it is appended to.
QString mismatchMessage(const QString& path, const QString& separator, qsizetype fieldCount,
                        const QString& table, int columnCount);

// The message of a file whose first line names fields the table has no column for (quoted, see ColumnMatch).
QString unknownColumnsMessage(const QString& path, const QString& table, const QStringList& unknown);

// "Table name <name> cannot contain ]."
QString bracketInNameMessage(const QString& table);

}  // namespace lodestave
