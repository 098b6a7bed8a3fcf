#include "db/odbc_connection.h"

#include "app/engine/failure.h"
#include "db/connection_settings.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>

namespace lodestave {

namespace {

QString providerText(const QSqlError& error) {
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

// ODBC reads a value up to the next ";" and may trim blanks; braces keep it whole, with "}" doubled inside.
QString odbcValue(const QString& value, bool alwaysBraced = false) {
    static const QString special = QStringLiteral(";{}=()[],?*!@");
    bool needsBraces = alwaysBraced || value.startsWith(u' ') || value.endsWith(u' ');
    for (qsizetype i = 0; !needsBraces && i < value.size(); ++i) {
        needsBraces = special.contains(value[i]) || value[i] == u'"' || value[i] == u'\'';
    }
    if (!needsBraces) {
        return value;
    }
    return u'{' + QString(value).replace(u'}', QStringLiteral("}}")) + u'}';
}

}  // namespace

QString freeTdsConnectionString(const ConnectionString& parsed) {
    return QStringLiteral("DRIVER={FreeTDS};Server=") + odbcValue(parsed.server()) +
           QStringLiteral(";Port=") + odbcValue(parsed.port()) + QStringLiteral(";UID=") +
           odbcValue(parsed.user()) + QStringLiteral(";PWD=") + odbcValue(parsed.password(), true) +
           QStringLiteral(";Database=") + odbcValue(parsed.database()) +
           QStringLiteral(";TDS_Version=5.0;ClientCharset=UTF-8");
}

std::unique_ptr<OdbcConnection> OdbcConnection::open(const QString& odbcConnectionString) {
    static std::atomic<unsigned> counter{0};
    const QString name = QStringLiteral("lodestave-odbc-%1").arg(++counter);
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        if (!db.isValid()) {
            failure = QStringLiteral("The ODBC driver of Qt SQL (QODBC) is not installed.");
        } else {
            db.setDatabaseName(odbcConnectionString);
            if (!db.open()) {
                failure = providerText(db.lastError());
            }
        }
    }
    if (!failure.isEmpty()) {
        QSqlDatabase::removeDatabase(name);
        throw Failure(failure);
    }
    return std::unique_ptr<OdbcConnection>(new OdbcConnection(name));
}

OdbcConnection::~OdbcConnection() {
    close();
}

void OdbcConnection::execute(const QString& sql) {
    if (name_.isEmpty()) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    QSqlQuery query(QSqlDatabase::database(name_, false));
    if (!query.exec(sql)) {
        throw Failure(providerText(query.lastError()));
    }
}

std::vector<TableEntry> OdbcConnection::tables() {
    if (name_.isEmpty()) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    const QSqlDatabase db = QSqlDatabase::database(name_, false);
    std::vector<TableEntry> result;
    const std::pair<QSql::TableType, QString> kinds[] = {{QSql::Tables, QStringLiteral("TABLE")},
                                                         {QSql::SystemTables, QStringLiteral("SYSTEM TABLE")},
                                                         {QSql::Views, QStringLiteral("VIEW")}};
    for (const auto& [kind, type] : kinds) {
        for (const QString& name : db.tables(kind)) {
            result.push_back({name, type});
        }
        if (db.lastError().isValid()) {
            throw Failure(providerText(db.lastError()));
        }
    }
    return result;
}

int OdbcConnection::columnCount(const QString& table) {
    if (name_.isEmpty()) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    QSqlQuery query(QSqlDatabase::database(name_, false));
    if (!query.exec(QStringLiteral("SELECT * FROM [") + table + QStringLiteral("] WHERE 1=0"))) {
        throw Failure(providerText(query.lastError()));
    }
    return query.record().count();
}

void OdbcConnection::close() {
    if (name_.isEmpty()) {
        return;
    }
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
    name_.clear();
}

}  // namespace lodestave
