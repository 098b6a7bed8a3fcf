#include "db/odbc_connection.h"

#include "core/failure.h"
#include "db/connection_string.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// How long a login may take; what is left of it once the driver gave up is the grace.
std::atomic<int> loginTimeout{10};
constexpr std::chrono::seconds kLoginGrace{2};
// How long a reply to a statement may take before the driver gives up.
constexpr int kReplyTimeoutSeconds = 60;

QString notAnswered(int seconds) {
    return QStringLiteral("The server did not answer in time (waited %1 seconds).").arg(seconds);
}

// What the login thread and the thread waiting for it share.
struct Login {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the waiting thread gave up; the login thread cleans up after itself
    QString failure;
};

// Opens the connection on the calling thread; the failure's text, or empty.
QString tryOpen(QSqlDatabase& db, const QString& odbcConnectionString, int loginSeconds) {
    QElapsedTimer clock;
    clock.start();
    if (!db.isValid()) {
        return QStringLiteral("The ODBC driver of Qt SQL (QODBC) is not installed.");
    }
    db.setDatabaseName(odbcConnectionString);
    db.setConnectOptions(
        QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(loginSeconds));
    if (!db.open()) {
        return clock.elapsed() >= loginSeconds * 1000 ? notAnswered(loginSeconds)
                                                      : providerText(db.lastError());
    }
    return {};
}

// The login thread's work: opens the connection and hands it over to the caller's thread, unless it failed
// or the caller gave up waiting; then the connection is closed and removed here.
void logIn(const std::shared_ptr<Login>& login, const QString& name, const QString& odbcConnectionString,
           int loginSeconds, QThread* caller) {
    bool keep = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        const QString failure = tryOpen(db, odbcConnectionString, loginSeconds);
        std::lock_guard lock(login->mutex);
        keep = failure.isEmpty() && !login->abandoned;
        if (keep) {
            db.driver()->moveToThread(caller);
        } else {
            db.close();
        }
        login->failure = failure;
        login->done = true;
        login->finished.notify_all();
    }
    if (!keep) {
        QSqlDatabase::removeDatabase(name);
    }
}

}  // namespace

QString freeTdsConnectionString(const ConnectionString& parsed) {
    return QStringLiteral("DRIVER={FreeTDS};Server=") + odbcValue(parsed.server()) +
           QStringLiteral(";Port=") + odbcValue(parsed.port()) + QStringLiteral(";UID=") +
           odbcValue(parsed.user()) + QStringLiteral(";PWD=") + odbcValue(parsed.password(), true) +
           QStringLiteral(";Database=") + odbcValue(parsed.database()) +
           QStringLiteral(";TDS_Version=5.0;ClientCharset=UTF-8;Timeout=") +
           QString::number(kReplyTimeoutSeconds);
}

std::unique_ptr<OdbcConnection> OdbcConnection::open(const QString& odbcConnectionString) {
    static std::atomic<unsigned> counter{0};
    const QString name = QStringLiteral("lodestave-odbc-%1").arg(++counter);
    const int loginSeconds = loginTimeout.load();
    // The login runs on a thread of its own, which hands the open connection over to this one. The driver is
    // asked to give up after the login time as well, but a driver may not come back after giving up (FreeTDS
    // waits for ever to log out of a server that never answered), so this thread waits a bounded time only.
    auto login = std::make_shared<Login>();
    QThread* const caller = QThread::currentThread();
    std::thread([login, name, odbcConnectionString, loginSeconds, caller] {
        logIn(login, name, odbcConnectionString, loginSeconds, caller);
    }).detach();

    std::unique_lock lock(login->mutex);
    if (!login->finished.wait_for(lock, std::chrono::seconds(loginSeconds) + kLoginGrace,
                                  [&] { return login->done; })) {
        login->abandoned = true;
        throw Failure(notAnswered(loginSeconds));
    }
    if (!login->failure.isEmpty()) {
        throw Failure(login->failure);
    }
    return std::unique_ptr<OdbcConnection>(new OdbcConnection(name));
}

void OdbcConnection::setLoginTimeout(int seconds) {
    loginTimeout = seconds;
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
