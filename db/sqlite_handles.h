#pragma once

#include <QByteArray>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace lodestave {

struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const;
};

// A SQLite database handle, closed when its owner goes.
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
// A prepared statement, finalized when its owner goes.
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// sqlite3_open_v2 into an owner: a failed open may still give a handle, which holds the error text.
int openSqlite(const QByteArray& path, int flags, SqliteHandle& db);

// sqlite3_prepare_v2 into an owner; the statement stays empty when the result is not SQLITE_OK.
int prepareSqlite(sqlite3* db, const QByteArray& sql, StatementHandle& stmt);

}  // namespace lodestave
