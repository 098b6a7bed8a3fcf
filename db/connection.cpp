#include "db/connection.h"

#include "core/failure.h"
#include "db/connection_string.h"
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

namespace {

BatchFailure& failureOf(std::optional<BatchFailure>& failure, const QString& text) {
    if (!failure) {
        failure.emplace(text);
    }
    return *failure;
}

}  // namespace

void loseRow(std::optional<BatchFailure>& failure, qint64 line, const QString& text) {
    BatchFailure& f = failureOf(failure, text);
    if (!f.databaseFailed) {
        f.databaseFailed = true;
        f.databaseText = text;
    }
    if (f.lost == 0) {
        f.firstLost = line;
    }
    ++f.lost;
    f.lastLost = line;
}

void loseDatabaseFile(std::optional<BatchFailure>& failure, const QString& text) {
    BatchFailure& f = failureOf(failure, text);
    if (!f.databaseFailed) {
        f.databaseFailed = true;
        f.databaseText = text;
        f.fileGone = true;
    }
}

void refuseRow(std::optional<BatchFailure>& failure, qint64 line, const QString& text) {
    failureOf(failure, text).refused.push_back({line, text});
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
