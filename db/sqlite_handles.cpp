/*
 * Puts SQLite's opened connections and prepared statements straight into owning handles, whose
 * deleters close or finalize them when the owner goes.
 */
#include "db/sqlite_handles.h"

#include <sqlite3.h>

namespace lodestave {

void SqliteCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

void StatementFinalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

int openSqlite(const QByteArray& path, int flags, SqliteHandle& db) {
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(path.constData(), &opened, flags, nullptr);
    // Kept even when the open fails, so the caller can read its error text.
    db.reset(opened);
    return rc;
}

int prepareSqlite(sqlite3* db, const QByteArray& sql, StatementHandle& stmt) {
    sqlite3_stmt* prepared = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &prepared, nullptr);
    stmt.reset(prepared);
    return rc;
}

}  // namespace lodestave
