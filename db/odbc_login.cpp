#include "db/odbc_connection.h"

#include "core/failure.h"
#include "db/odbc_data_source.h"
#include "db/odbc_handles.h"

#include <QElapsedTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lodestave {

namespace {

// What is left of the login time once the driver gave up.
constexpr std::chrono::seconds kLoginGrace{2};

QString notAnswered(int seconds) {
    return QStringLiteral("The server did not answer in time (waited %1 seconds).").arg(seconds);
}

// What the login thread and the thread waiting for it share.
struct Login {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the waiting thread gave up; the login thread cleans up after itself
    std::unique_ptr<OdbcLink> link;
    Result<void> outcome;
};

// The login thread's work: connects and hands the connection over to the waiting thread, unless it failed or
// that thread gave up waiting; then it is ended and freed here.
void logIn(const std::shared_ptr<Login>& login, const OdbcTarget& target, int loginSeconds) {
    QElapsedTimer clock;
    clock.start();
    auto link = std::make_unique<OdbcLink>();
    Result<void> outcome = link->connect(target, loginSeconds);
    if (!outcome && clock.elapsed() >= qint64(loginSeconds) * 1000) {
        outcome = Result<void>::failed(notAnswered(loginSeconds));
    }
    std::unique_lock lock(login->mutex);
    login->outcome = outcome;
    login->done = true;
    if (outcome && !login->abandoned) {
        login->link = std::move(link);
    }
    login->finished.notify_all();
    lock.unlock();
    // A link not handed over ends here, on this thread, however long the driver takes.
    link.reset();
}

}  // namespace

std::unique_ptr<OdbcConnection> OdbcConnection::openFreeTds(const ConnectionSettings& settings,
                                                            const ConnectionOptions& options) {
    // Refused here rather than sent cut short or changed, which the server would answer with "Login failed.".
    const QString refusal = loginRefusal(settings.user, settings.password);
    if (!refusal.isEmpty()) {
        throw Failure(refusal);
    }
    return open(
        OdbcTarget{{}, privateDataSource(freeTdsDataSource(settings)), settings.user, settings.password},
        options);
}

std::unique_ptr<OdbcConnection> OdbcConnection::open(const QString& odbcConnectionString,
                                                     const ConnectionOptions& options) {
    return open(OdbcTarget{odbcConnectionString, {}, {}, {}}, options);
}

std::unique_ptr<OdbcConnection> OdbcConnection::open(const OdbcTarget& target,
                                                     const ConnectionOptions& options) {
    const int loginSeconds = options.loginSeconds;
    // The login runs on a thread of its own, which hands the connection over to this one. The driver is asked
    // to give up after the login time as well, but a driver may not come back after giving up (FreeTDS can
    // wait for ever on a server that never answers), so this thread waits a bounded time only.
    auto login = std::make_shared<Login>();
    std::thread([login, target, loginSeconds] { logIn(login, target, loginSeconds); }).detach();

    std::unique_lock lock(login->mutex);
    if (!login->finished.wait_for(lock, std::chrono::seconds(loginSeconds) + kLoginGrace,
                                  [&] { return login->done; })) {
        login->abandoned = true;
        throw Failure(notAnswered(loginSeconds));
    }
    if (!login->outcome) {
        throw Failure(login->outcome.error());
    }
    return std::unique_ptr<OdbcConnection>(
        new OdbcConnection(std::move(login->link), options.statementSeconds));
}

}  // namespace lodestave
