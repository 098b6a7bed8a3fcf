#include "db/sqlite_connection.h"

#include "app/engine/failure.h"

#include <QFile>

#include <sqlite3.h>

namespace lodestave {

namespace {

QString errorText(sqlite3* db) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

}  // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString& path) {
    if (path.isEmpty()) {
        // SQLite would open a private temporary database that vanishes with the connection.
        throw Failure(QStringLiteral("No database file was given."));
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = errorText(db);
        sqlite3_close_v2(db);
        throw Failure(text);
    }
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
    sqlite3_busy_timeout(db, 5000);
    // Reading the journal mode reads the file header, so a file that is not a database fails here.
    connection->exec("PRAGMA journal_mode=WAL");
    connection->exec("PRAGMA synchronous=NORMAL");
    return connection;
}

SqliteConnection::~SqliteConnection() {
    try {
        close();
    } catch (...) {
        // Nothing can be reported from a destructor; close() is called explicitly where it matters.
    }
}

void SqliteConnection::fail() const {
    throw Failure(errorText(db_));
}

void SqliteConnection::exec(const char* sql) {
    if (!db_) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail();
    }
}

void SqliteConnection::execute(const QString& sql) {
    flush();
    exec(sql.toUtf8().constData());
}

std::vector<TableEntry> SqliteConnection::tables() {
    flush();
    if (!db_) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view')", -1,
                           &stmt, nullptr) != SQLITE_OK) {
        fail();
    }
    std::vector<TableEntry> result;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        const QString kind = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        QString type = QStringLiteral("VIEW");
        if (kind == QLatin1String("table")) {
            // The engine's own tables are system tables, not the user's.
            type = name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)
                       ? QStringLiteral("SYSTEM TABLE")
                       : QStringLiteral("TABLE");
        }
        result.push_back({name, type});
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        fail();
    }
    return result;
}

int SqliteConnection::columnCount(const QString& table) {
    flush();
    if (!db_) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    // Preparing the query is enough to know its columns; no row is read.
    const QByteArray sql = (QStringLiteral("SELECT * FROM [") + table + QStringLiteral("]")).toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        fail();
    }
    const int count = sqlite3_column_count(stmt);
    sqlite3_finalize(stmt);
    return count;
}

sqlite3_stmt* SqliteConnection::insertFor(const QString& table, qsizetype count) {
    if (lastInsert_ && count == lastCount_ && table == lastTable_) {
        return lastInsert_;
    }
    const auto key = qMakePair(table, count);
    if (sqlite3_stmt* cached = inserts_.value(key)) {
        lastInsert_ = cached;
        lastTable_ = table;
        lastCount_ = count;
        return cached;
    }
    QString sql = QStringLiteral("INSERT INTO [") + table + QStringLiteral("] VALUES(");
    for (qsizetype i = 0; i < count; ++i) {
        sql += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
    }
    sql += QStringLiteral(");");
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) {
        fail();
    }
    inserts_.insert(key, stmt);
    lastInsert_ = stmt;
    lastTable_ = table;
    lastCount_ = count;
    return stmt;
}

void SqliteConnection::insertRowUtf8(const QString& table, std::span<const Utf8Value> values) {
    if (!db_) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    if (!inBatch_) {
        exec("BEGIN");
        inBatch_ = true;
        batchRows_ = 0;
        batchAge_.start();
    }
    sqlite3_stmt* stmt = insertFor(table, qsizetype(values.size()));
    int index = 1;
    for (const Utf8Value& value : values) {
        if (value) {
            // A null pointer would bind NULL; the empty text must stay a text.
            const char* data = value->data() ? value->data() : "";
            sqlite3_bind_text64(stmt, index, data, sqlite3_uint64(value->size()), SQLITE_STATIC, SQLITE_UTF8);
        } else {
            sqlite3_bind_null(stmt, index);
        }
        ++index;
    }
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_DONE) {
        // A refused row costs that row only; the engine keeps the batch open unless the error ended it.
        const QString text = errorText(db_);
        if (sqlite3_get_autocommit(db_)) {
            inBatch_ = false;
        }
        throw Failure(text);
    }
    if (++batchRows_ >= kBatchRows || batchAge_.elapsed() >= kBatchMilliseconds) {
        flush();
    }
}

void SqliteConnection::flush() {
    if (inBatch_) {
        inBatch_ = false;
        exec("COMMIT");
    }
}

void SqliteConnection::finalizeStatements() {
    for (sqlite3_stmt* stmt : std::as_const(inserts_)) {
        sqlite3_finalize(stmt);
    }
    inserts_.clear();
    lastInsert_ = nullptr;
    lastCount_ = -1;
}

void SqliteConnection::close() {
    if (!db_) {
        return;
    }
    finalizeStatements();
    QString failure;
    if (inBatch_) {
        inBatch_ = false;
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            failure = errorText(db_);
        }
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (!failure.isEmpty()) {
        throw Failure(failure);
    }
}

}  // namespace lodestave
