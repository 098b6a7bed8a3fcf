#include "db/connection.h"

#include "core/failure.h"
#include "db/connection_settings.h"
#include "db/odbc_connection.h"
#include "db/sqlite_connection.h"

namespace lodestave {

std::unique_ptr<Connection> Connection::open(const QString& connectionString) {
    const ConnectionString parsed = ConnectionString::parse(connectionString);
    const QString server = parsed.server();
    if (server.compare(QStringLiteral("sqlite"), Qt::CaseInsensitive) == 0) {
        return SqliteConnection::open(parsed.database());
    }
    if (server.isEmpty()) {
        throw Failure(QStringLiteral("No server name was given."));
    }
    return OdbcConnection::open(freeTdsConnectionString(parsed));
}

void Connection::insertRowUtf8(const QString& table, std::span<const Utf8Value> values, qint64) {
    std::vector<SqlValue> decoded;
    decoded.reserve(values.size());
    for (const Utf8Value& value : values) {
        decoded.push_back(value ? SqlValue(QString::fromUtf8(*value)) : std::nullopt);
    }
    execute(insertStatement(table, decoded));
}

void Connection::insertRow(const QString& table, std::span<const SqlValue> values) {
    std::vector<QByteArray> utf8;
    utf8.reserve(values.size());
    std::vector<Utf8Value> views;
    views.reserve(values.size());
    for (const SqlValue& value : values) {
        if (value) {
            utf8.push_back(value->toUtf8());
            views.emplace_back(utf8.back());
        } else {
            views.emplace_back(std::nullopt);
        }
    }
    insertRowUtf8(table, views);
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
