#include "db/connection_probe.h"

#include "core/error_guard.h"
#include "db/connection.h"

namespace lodestave {

bool CanConnect(const ConnectionSettings& settings) {
    try {
        Connection::open(BuildConnectionString(settings))->close();
        return true;
    } catch (...) {
        return false;
    }
}

void testConnection(const ConnectionSettings& settings, Dialogs& dialogs, const PointerHook& pointer) {
    ErrorGuard guard(dialogs, procedureLabel(QStringLiteral("Form1"), QStringLiteral("PushButton7_Click")));
    std::unique_ptr<Connection> connection;
    guard.step(100, [] {});
    // From here on a failure of the attempt is answered with "Could not connect.", not with the guard's box.
    bool failed = false;
    try {
        pointer(Pointer::Busy);
        connection = Connection::open(BuildConnectionString(settings));
        dialogs.message(QStringLiteral("Connection successful."));
        pointer(Pointer::Default);
    } catch (...) {
        failed = true;
    }
    if (guard.test(110, [&] { return failed; })) {
        guard.step(112, [&] { dialogs.message(QStringLiteral("Could not connect.")); });
        guard.step(114, [&] { pointer(Pointer::Default); });
        guard.step(116, [] {});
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
