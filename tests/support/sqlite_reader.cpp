/*
 * Reads SQLite files directly through the C API, outside the program's connection layer, so tests
 * can check what an import stored. Each call opens its own read-only connection, prepares one
 * statement and steps through it. Any open or prepare error is thrown as std::runtime_error.
 */
#include "support/sqlite_reader.h"

#include "db/sqlite_handles.h"

#include <QFile>

#include <sqlite3.h>

#include <stdexcept>

namespace lodestave::testing {

namespace {

SqliteHandle openReadOnly(const QString& path) {
    SqliteHandle db;
    if (openSqlite(QFile::encodeName(path), SQLITE_OPEN_READONLY, db) != SQLITE_OK) {
        // Without the create flag a missing file is not created, so it fails here with its path in
        // the message.
        throw std::runtime_error("cannot open " + path.toStdString());
    }
    // Another process may be ending its connection, and copying its log, at that moment.
    sqlite3_busy_timeout(db.get(), 5000);
    return db;
}

StatementHandle prepare(const SqliteHandle& db, const QString& sql) {
    StatementHandle stmt;
    if (prepareSqlite(db.get(), sql.toUtf8(), stmt) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    }
    return stmt;
}

}  // namespace

std::vector<Row> readTable(const QString& databasePath, const QString& table) {
    const SqliteHandle db = openReadOnly(databasePath);
    // Ordering by rowid gives the tests a fixed row order to compare against.
    const StatementHandle stmt = prepare(db, QStringLiteral("SELECT * FROM [%1] ORDER BY rowid").arg(table));
    std::vector<Row> rows;
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
            // NULL is checked by column type first, so it stays distinct from an empty string.
            if (sqlite3_column_type(stmt.get(), c) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
            } else {
                // The length comes from sqlite3_column_bytes rather than from a terminator.
                row.emplace_back(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c)),
                                      sqlite3_column_bytes(stmt.get(), c)));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

long long queryInt(const QString& databasePath, const QString& sql) {
    const SqliteHandle db = openReadOnly(databasePath);
    const StatementHandle stmt = prepare(db, sql);
    // Only the first column of the first row is read. A query that returns no row gives -1.
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : -1;
}

}  // namespace lodestave::testing
