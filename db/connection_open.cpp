/*
 * Chooses the engine for a connection from the settings. A server named sqlite, in any letter
 * case, opens the embedded engine on the database value. An empty server name throws. Anything
 * else opens ODBC through FreeTDS with the given wait options. Connection::open uses the default
 * options, while openingWith captures its options in a factory.
 */
#include "db/connection.h"

#include "core/failure.h"
#include "db/odbc_connection.h"
#include "db/sqlite_connection.h"

namespace lodestave {

bool selectsEmbeddedEngine(const ConnectionSettings& settings) {
    return settings.server.compare(QStringLiteral("sqlite"), Qt::CaseInsensitive) == 0;
}

namespace {

std::unique_ptr<Connection> openWith(const ConnectionSettings& settings, const ConnectionOptions& options) {
    if (selectsEmbeddedEngine(settings)) {
        return SqliteConnection::open(settings.database);
    }
    if (settings.server.isEmpty()) {
        throw Failure(QStringLiteral("No server name was given."));
    }
    return OdbcConnection::openFreeTds(settings, options);
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const ConnectionSettings& settings) {
    return openWith(settings, {});
}

ConnectionFactory openingWith(ConnectionOptions options) {
    return [options](const ConnectionSettings& settings) { return openWith(settings, options); };
}

}  // namespace lodestave
