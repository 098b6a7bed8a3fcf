#include "support/sqlite_reader.h"

#include <QFile>

#include <sqlite3.h>

#include <stdexcept>

namespace lodestave::testing {

namespace {

struct Db {
    explicit Db(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            // A failed open still gives a handle, and the destructor does not run for a throwing constructor.
            sqlite3_close_v2(db);
            throw std::runtime_error("cannot open " + path.toStdString());
        }
    }
    ~Db() { sqlite3_close_v2(db); }
    sqlite3_stmt* prepare(const QString& sql) const {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
        return stmt;
    }
    sqlite3* db = nullptr;
};

}  // namespace

std::vector<Row> readTable(const QString& databasePath, const QString& table) {
    Db db(databasePath);
    sqlite3_stmt* stmt = db.prepare(QStringLiteral("SELECT * FROM [%1] ORDER BY rowid").arg(table));
    std::vector<Row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                      sqlite3_column_bytes(stmt, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

long long queryInt(const QString& databasePath, const QString& sql) {
    Db db(databasePath);
    sqlite3_stmt* stmt = db.prepare(sql);
    long long value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return value;
}

}  // namespace lodestave::testing
