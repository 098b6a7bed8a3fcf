/*
 * Gives one row to the database as a single literal INSERT statement. sendRow turns each UTF-8
 * value into text and keeps an absent value as NULL. insertStatement writes the statement, and
 * execute sends it. The row is reported stored once execute returns without throwing.
 */
#include "db/connection.h"

#include "core/failure.h"

namespace lodestave {

RowOutcome Connection::sendRow(const QString& table, std::span<const Utf8Value> values) {
    std::vector<SqlValue> decoded;
    decoded.reserve(values.size());
    for (const Utf8Value& value : values) {
        decoded.push_back(value ? SqlValue(QString::fromUtf8(*value)) : std::nullopt);
    }
    execute(insertStatement(table, decoded));
    return RowOutcome::stored();
}

QString insertStatement(const QString& table, std::span<const SqlValue> values) {
    QString sql = QStringLiteral("INSERT INTO [") + table + QStringLiteral("] VALUES(");
    bool first = true;
    for (const SqlValue& value : values) {
        if (!first) {
            sql += u',';
        }
        first = false;
        if (value) {
            sql += u'\'';
            // An apostrophe inside a value is doubled so that it stays inside the literal: it's
            // becomes 'it''s'.
            sql += QString(*value).replace(u'\'', QStringLiteral("''"));
            sql += u'\'';
        } else {
            sql += QStringLiteral("NULL");
        }
    }
    sql += QStringLiteral(");");
    return sql;
}

}  // namespace lodestave
