/*
 * Builds the text of a CREATE TABLE statement whose columns are all TEXT, table names from a
 * counter pattern, and the messages for a column-count mismatch and for a bracket in a table name.
 */
#include "import/statements.h"

namespace lodestave {

// Every "[counter]" is replaced, with case counting: "Sheet[counter]" with 3 gives "Sheet3", while
// a pattern without it gives the same name for any counter.
QString TableName(const QString& pattern, int counter) {
    return QString(pattern).replace(QStringLiteral("[counter]"), QString::number(counter), Qt::CaseSensitive);
}

// The comma goes only between definitions: from empty, "a" then "b" give "[a] TEXT, [b] TEXT".
void AppendColumn(QByteArray& columns, QByteArrayView name) {
    if (!columns.isEmpty()) {
        columns += ", ";
    }
    columns += '[';
    columns += name;
    columns += "] TEXT";
}

// The reserve covers the head, the columns and the two bytes of ");".
QByteArray CreateTableFromColumns(const QString& table, QByteArrayView columns) {
    const QByteArray head = "CREATE TABLE [" + table.toUtf8() + "](";
    QByteArray sql;
    sql.reserve(head.size() + columns.size() + 2);
    return sql.append(head).append(columns).append(");");
}

// An empty list gives "CREATE TABLE [t]();".
QByteArray CreateTableStatement(const QString& table, const QList<QByteArray>& columns) {
    QByteArray definitions;
    for (const QByteArray& column : columns) {
        AppendColumn(definitions, column);
    }
    return CreateTableFromColumns(table, QByteArrayView(definitions));
}

QString MismatchMessage(const QString& path, const QString& separator, qsizetype fieldCount,
                        const QString& table, int columnCount) {
    return QStringLiteral("The columns in the text file and the columns in the table must be identical.") +
           QStringLiteral("\r\n\r\n") + path + QStringLiteral(" was split by ") + separator +
           QStringLiteral(" and has ") + QString::number(fieldCount) +
           QStringLiteral(" columns. The table ") + table + QStringLiteral(" has ") +
           QString::number(columnCount) + QStringLiteral(" columns.");
}

QString BracketInNameMessage(const QString& table) {
    return QStringLiteral("Table name ") + table + QStringLiteral(" cannot contain ].");
}

}  // namespace lodestave
