#include "db/connection_probe.h"

#include "core/error_guard.h"
#include "db/connection.h"

#include <QFileInfo>

namespace lodestave {

bool CanConnect(const ConnectionSettings& settings, const ConnectionFactory& open) {
    try {
        open(settings)->close();
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

// The embedded database's file as the connection opens it; empty for a server.
QString embeddedFile(const ConnectionSettings& settings) {
    return selectsEmbeddedEngine(settings) ? settings.database : QString();
}

}  // namespace

QString missingDatabaseFile(const ConnectionSettings& settings) {
    const QString file = embeddedFile(settings);
    // An empty name or ":memory:" is a database without a file.
    if (file.isEmpty() || file.startsWith(u':') || QFileInfo::exists(file)) {
        return {};
    }
    return QFileInfo(file).absoluteFilePath();
}

ConnectionSettings withFullDatabasePath(const ConnectionSettings& settings) {
    ConnectionSettings full = settings;
    const QString file = embeddedFile(settings);
    if (!file.isEmpty() && !file.startsWith(u':') && QFileInfo(file).isRelative()) {
        full.database = QFileInfo(file).absoluteFilePath();
    }
    return full;
}

namespace {

// The step numbers of "Test Connection", as its error box names them.
struct TestConnectionSteps {
    int start;    // the connection object made; from here on a failure of the attempt is "Could not connect."
    int failed;   // whether the attempt failed
    int sayWhy;   // "Could not connect."
    int pointer;  // the pointer back to the default
    int clear;    // the failure dealt with
};
constexpr TestConnectionSteps kTestConnectionSteps{100, 110, 112, 114, 116};

// One attempt of "Test Connection", said; throws the reason it failed. Testing never leaves an empty
// database file behind: a missing one is only checked for a folder that can take it.
std::unique_ptr<Connection> attempt(const ConnectionSettings& settings, Dialogs& dialogs,
                                    const ConnectionFactory& open) {
    if (const QString missing = missingDatabaseFile(settings); !missing.isEmpty()) {
        if (!QFileInfo(QFileInfo(missing).path()).isWritable()) {
            throw Failure(
                QStringLiteral("The folder of %1 does not exist or cannot be written.").arg(missing));
        }
        dialogs.message(
            QStringLiteral("The database file %1 does not exist yet; \"Next >\" creates it.").arg(missing));
        return nullptr;
    }
    std::unique_ptr<Connection> connection = open(settings);
    dialogs.message(QStringLiteral("Connection successful."));
    return connection;
}

}  // namespace

void testConnection(ErrorGuard& guard, const ConnectionSettings& settings, Dialogs& dialogs,
                    const PointerHook& pointer, const ConnectionFactory& open) {
    const TestConnectionSteps& steps = kTestConnectionSteps;
    std::unique_ptr<Connection> connection;
    guard.step(steps.start, [] {});
    // From here on a failure of the attempt is answered with "Could not connect.", not with the guard's box.
    bool failed = false;
    QString reason;
    try {
        pointer(Pointer::Busy);
        connection = attempt(settings, dialogs, open);
        pointer(Pointer::Default);
    } catch (...) {
        failed = true;
        reason = describeCurrentException();
    }
    if (guard.holdsOrFailed(steps.failed, [&] { return failed; })) {
        guard.step(steps.sayWhy,
                   [&] { dialogs.messageWithDetails(QStringLiteral("Could not connect."), reason); });
        guard.step(steps.pointer, [&] { pointer(Pointer::Default); });
        guard.step(steps.clear, [] {});
    }
    if (connection) {
        try {
            connection->close();
        } catch (...) {
            // Releasing the connection object never reports.
        }
    }
}

}  // namespace lodestave
