#include "db/run_connections.h"

#include <QScopeGuard>

#include <utility>

namespace lodestave {

namespace {

// Set only while the factory runs, so that no other connection of the thread (a connection test or the table
// list, run while the import yields) joins the run's cache: a connection that shares it is locked out of a
// table another one is writing, where a connection of its own reads the last committed state.
thread_local RunConnections* openingRun = nullptr;

}  // namespace

RunConnections* RunConnections::opening() {
    return openingRun;
}

std::unique_ptr<Connection> RunConnections::open(const ConnectionSettings& settings) {
    const auto restore = qScopeGuard([previous = std::exchange(openingRun, this)] { openingRun = previous; });
    return factory_(settings);
}

void RunConnections::keep(std::unique_ptr<Connection> connection) {
    close();
    kept_ = std::move(connection);
}

void RunConnections::close() {
    if (!kept_) {
        return;
    }
    try {
        kept_->close();
    } catch (const Failure&) {
        // It never holds a transaction: every row of the run was committed, or not, by the file's own
        // connection, whose close reported it. What its log holds is in the database at its next open.
    }
    kept_.reset();
}

}  // namespace lodestave
