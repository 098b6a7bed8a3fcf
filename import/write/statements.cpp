/*
 * Builds the UTF-8 SQL text for creating import tables, and the messages about files that do not
 * fit a table. Column definitions build up through appendColumn into one byte string.
 * createTableFromColumns then wraps that string in a CREATE TABLE with the name in brackets, and
 * the list and typed variants differ only in how they make the string. Names go between square
 * brackets as given.
 */
#include "import/write/statements.h"

namespace lodestave {

// Works on a copy of the pattern: "t[counter]" with counter 3 gives "t3", while "[Counter]" stays
// as it is.
QString tableName(const QString& pattern, int counter) {
    return QString(pattern).replace(QStringLiteral("[counter]"), QString::number(counter), Qt::CaseSensitive);
}

void appendColumn(QByteArray& columns, QByteArrayView name, QByteArrayView type) {
    // Only the first definition has no separator: "a" and then "b" with type TEXT give "[a] TEXT,
    // [b] TEXT".
    if (!columns.isEmpty()) {
        columns += ", ";
    }
    columns += '[';
    columns += name;
    columns += "] ";
    columns += type;
}

QByteArray createTableFromColumns(const QString& table, QByteArrayView columns) {
    const QByteArray head = "CREATE TABLE [" + table.toUtf8() + "](";
    QByteArray sql;
    // Reserves room for the head, the columns and the two closing characters ");", so the appends
    // need no reallocation.
    sql.reserve(head.size() + columns.size() + 2);
    return sql.append(head).append(columns).append(");");
}

QByteArray createTableStatement(const QString& table, const QList<QByteArray>& columns, QByteArrayView type) {
    QByteArray definitions;
    for (const QByteArray& column : columns) {
        appendColumn(definitions, column, type);
    }
    return createTableFromColumns(table, QByteArrayView(definitions));
}

QByteArray createTypedTableStatement(const QString& table, const QList<QByteArray>& names,
                                     std::span<const ColumnFacts> facts, SqlEngine engine, int maxPageSize) {
    return createTableFromColumns(table, columnDefinitions(names, facts, engine, maxPageSize));
}

// On Ase every column is declared NULL; any other engine gets plain TEXT.
QByteArray textColumnType(SqlEngine engine) {
    return engine == SqlEngine::Ase ? QByteArrayLiteral("TEXT NULL") : QByteArrayLiteral("TEXT");
}

QString mismatchMessage(const QString& path, const QString& separator, qsizetype fieldCount,
                        const QString& table, int columnCount) {
    return QStringLiteral("The columns in the text file and the columns in the table must be identical.") +
           QStringLiteral("\r\n\r\n") + path + QStringLiteral(" was split by ") + separator +
           QStringLiteral(" and has ") + QString::number(fieldCount) +
           QStringLiteral(" columns. The table ") + table + QStringLiteral(" has ") +
           QString::number(columnCount) + QStringLiteral(" columns.");
}

QString unknownColumnsMessage(const QString& path, const QString& table, const QStringList& unknown) {
    return QStringLiteral(
               "The columns named in the first line of %1 must be columns of the table %2, each "
               "named once: %3. The file is not imported.")
        .arg(path, table, unknown.join(QStringLiteral(", ")));
}

QString bracketInNameMessage(const QString& table) {
    return QStringLiteral("Table name ") + table + QStringLiteral(" cannot contain ].");
}

}  // namespace lodestave
