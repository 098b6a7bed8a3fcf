#pragma once

#include "db/connection.h"

#include <QString>

#include <memory>

namespace lodestave {

// Opens the connection of each file of one import run, and keeps what those connections share from one file
// to the next. On the embedded engine a new connection reads and parses the database's whole schema at its
// first statement; in create mode every file adds a table, so each file's connection would cost more than the
// one before. The embedded connections opened here share SQLite's cache of the database instead (its pages
// and its parsed schema) with one more connection, opened as the first file's connection closes and kept idle
// until the run ends: each file still opens and closes a connection of its own, and finds the schema read.
class RunConnections {
  public:
    explicit RunConnections(ConnectionFactory factory) : factory_(std::move(factory)) {}
    ~RunConnections() { close(); }
    Q_DISABLE_COPY_MOVE(RunConnections)

    // A connection through the factory; the embedded connections the factory opens share the run's cache.
    std::unique_ptr<Connection> open(const ConnectionSettings& settings);
    // Closes the connection kept for the run: the last of the run's connections to the database, which copies
    // its log into it.
    void close();

    // For the embedded engine's open: the run that is opening a connection on this thread, if any.
    static RunConnections* opening();
    // The connection kept open for the run (none yet, or none for this engine), and its setter. The embedded
    // engine decides what it keeps and when it lets it go.
    Connection* kept() const { return kept_.get(); }
    void keep(std::unique_ptr<Connection> connection);

  private:
    ConnectionFactory factory_;
    std::unique_ptr<Connection> kept_;
};

}  // namespace lodestave
