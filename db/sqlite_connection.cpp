#include "db/sqlite_connection.h"

#include "core/failure.h"
#include "db/column_shape.h"
#include "db/run_connections.h"

#include <QFile>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lodestave {

// Copies the pages of the write-ahead log into the database on a connection and thread of its own, so the
// disk writes and waits of a checkpoint overlap with the rows being stored. A passive checkpoint never
// blocks the writer and keeps every guarantee of the log: it is the same copy the committing connection
// would make itself, made from another connection.
class SqliteConnection::Checkpointer {
  public:
    explicit Checkpointer(DatabaseFile file) : file_(std::move(file)), thread_([this] { loop(); }) {}
    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void request() {
        {
            std::lock_guard lock(mutex_);
            ++requested_;
        }
        wake_.notify_all();
    }

    // True when every copy asked for has ended.
    bool idle() {
        std::lock_guard lock(mutex_);
        return done_ >= requested_;
    }

    // Asks for a copy and waits until one that began after the call has ended, calling yield every few
    // milliseconds meanwhile.
    void copyAndWait(const std::function<void()>& yield) {
        std::unique_lock lock(mutex_);
        const quint64 target = ++requested_;
        wake_.notify_all();
        while (done_ < target) {
            if (wake_.wait_for(lock, std::chrono::milliseconds(10), [&] { return done_ >= target; })) {
                break;
            }
            if (yield) {
                lock.unlock();
                yield();
                lock.lock();
            }
        }
    }

  private:
    void loop() {
        SqliteHandle db;
        // A connection finds the log only once it has read the database: until then a checkpoint on it
        // copies nothing. Without a connection of its own nothing is copied here; the last close does it.
        // Another file put at the path since would get the log copied into it: it is left alone. Reading
        // the header's schema version reads the database without parsing its schema, which costs time in
        // proportion to the number of tables, at every file of a run.
        const bool ready =
            openSqlite(file_.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, db) == SQLITE_OK &&
            file_.stillAt() && sqlite3_busy_timeout(db.get(), 5000) == SQLITE_OK &&
            sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ready) {
            db.reset();
        }
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return requested_ > done_ || stopping_; });
            if (stopping_) {
                break;
            }
            const quint64 target = requested_;
            lock.unlock();
            if (db) {
                // A failure leaves the pages in the log, where they are read from and copied later.
                sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            }
            lock.lock();
            done_ = target;
            wake_.notify_all();
        }
    }

    DatabaseFile file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    quint64 requested_ = 0;  // copies asked for
    quint64 done_ = 0;       // the copies asked for up to this one have ended
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is ready
};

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
    // Counting every allocation takes a lock per row; nothing here reads the counts. It can only be set
    // before the library is first used (otherwise the call is refused and changes nothing).
    static const bool uncounted = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)uncounted;
    RunConnections* run = RunConnections::opening();
    SqliteConnection* kept = run ? keptFor(*run, path) : nullptr;
    SqliteHandle db;
    if (openSqlite(QFile::encodeName(path),
                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                       (run ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE),
                   db) != SQLITE_OK) {
        throw Failure(errorText(db.get()));
    }
    sqlite3_busy_timeout(db.get(), 5000);
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(std::move(db)));
    if (kept) {
        // In the kept connection's cache this one writes to the file that one opened, wherever that file is
        // now: it must still be the one at the path.
        connection->file_ = kept->file_;
        connection->file_.requireInPlace();
    } else {
        connection->file_ =
            DatabaseFile(path, QByteArray(sqlite3_db_filename(connection->db_.get(), "main")));
    }
    // Only a file without a database yet takes the page size: it must be set before the log is.
    connection->exec(QByteArray("PRAGMA page_size=" + QByteArray::number(kNewFilePageSize)).constData());
    // Reading the journal mode reads the file header, so a file that is not a database fails here.
    connection->exec("PRAGMA journal_mode=WAL");
    connection->exec("PRAGMA synchronous=NORMAL");
    connection->pageSize_ = connection->queryInt("PRAGMA page_size");
    connection->run_ = run;
    return connection;
}

// The connection the run keeps for the file at the path, while that file is still there. Any other is closed
// first: a connection opened now would join the kept one's cache by the file's name, and so write to the file
// the kept one opened, even when another one stands at that name now.
SqliteConnection* SqliteConnection::keptFor(RunConnections& run, const QString& path) {
    auto* kept = dynamic_cast<SqliteConnection*>(run.kept());
    if (kept && kept->file_.shown() == path && kept->file_.stillAt()) {
        return kept;
    }
    run.close();
    return nullptr;
}

// Leaves the run a connection in this one's cache, idle, which keeps the parsed schema until the next file's
// connection opens; without it (it could not be opened) that one reads the schema again. Called while the
// file is in place and after this connection wrote the log, so the idle one knows the log and shared memory
// beside the file as the run's own: should the file leave its path before the next file, it removes them
// before that file's connection opens the one put there.
void SqliteConnection::keepCacheFor(RunConnections& run) const {
    if (auto* kept = dynamic_cast<SqliteConnection*>(run.kept())) {
        kept->file_ = file_;
        return;
    }
    SqliteHandle db;
    if (openSqlite(file_.path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_SHAREDCACHE, db) ==
        SQLITE_OK) {
        std::unique_ptr<SqliteConnection> idle(new SqliteConnection(std::move(db)));
        idle->file_ = file_;
        run.keep(std::move(idle));
    }
}

SqliteConnection::SqliteConnection(SqliteHandle db) : db_(std::move(db)) {
    // Replaces the checkpoint the committing connection would make after each commit.
    sqlite3_wal_hook(db_.get(), &SqliteConnection::walCommitted, this);
}

SqliteConnection::Checkpointer* SqliteConnection::checkpointer() {
    // A library built for one thread only copies the log itself, when the connection closes.
    if (!checkpointer_ && sqlite3_threadsafe() != 0) {
        if (file_.path().isEmpty() || !file_.stillAt()) {
            return nullptr;
        }
        try {
            checkpointer_ = std::make_unique<Checkpointer>(file_);
        } catch (const std::system_error&) {
            // No thread could be started (a limit on processes): the log is copied on this connection, as
            // without threads. This is called from the library's commit too, which no exception may cross.
            return nullptr;
        }
    }
    return checkpointer_.get();
}

int SqliteConnection::walCommitted(void* self, sqlite3* db, const char* name, int pages) {
    auto* connection = static_cast<SqliteConnection*>(self);
    connection->walBytes_ = qint64(pages) * connection->pageSize_;
    if (connection->walBytes_ < kCheckpointBytes) {
        connection->copyAsked_ = false;  // the log has started over
    } else if (!connection->copyAsked_) {
        if (Checkpointer* checkpointer = connection->checkpointer()) {
            checkpointer->request();
            connection->copyAsked_ = true;
        } else {
            // Without the other thread, the copy the library would make itself after this commit.
            sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
    }
    return SQLITE_OK;
}

void SqliteConnection::waitForCheckpoint() {
    if (Checkpointer* checkpointer = this->checkpointer()) {
        checkpointer->copyAndWait(yield_);
    }
    walBytes_ = 0;
    copyAsked_ = false;
}

SqliteConnection::~SqliteConnection() {
    try {
        close();
    } catch (...) {
        // Nothing can be reported from a destructor; close() is called explicitly where it matters.
    }
}

void SqliteConnection::fail() const {
    throw Failure(errorText(db_.get()));
}

void SqliteConnection::exec(const char* sql) {
    if (!db_) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail();
    }
}

StatementHandle SqliteConnection::prepare(const QByteArray& sql) {
    StatementHandle stmt;
    if (prepareSqlite(db_.get(), sql, stmt) != SQLITE_OK) {
        fail();
    }
    return stmt;
}

int SqliteConnection::queryInt(const char* sql) {
    const StatementHandle stmt = prepare(sql);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
        fail();
    }
    return sqlite3_column_int(stmt.get(), 0);
}

void SqliteConnection::execute(const QString& sql) {
    file_.requireInPlace();
    exec(sql.toUtf8().constData());
}

void SqliteConnection::executeUtf8(const QByteArray& sql) {
    file_.requireInPlace();
    exec(sql.constData());
}

std::vector<TableEntry> SqliteConnection::tables() {
    if (!db_) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    const StatementHandle stmt =
        prepare("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view')");
    std::vector<TableEntry> result;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
        const QString kind =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1)));
        QString type = QStringLiteral("VIEW");
        if (kind == QLatin1String("table")) {
            // The engine's own tables are system tables, not the user's.
            type = name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)
                       ? QStringLiteral("SYSTEM TABLE")
                       : QStringLiteral("TABLE");
        }
        result.push_back({name, type});
    }
    if (rc != SQLITE_DONE) {
        fail();
    }
    return result;
}

QStringList SqliteConnection::columnNames(const QString& table) {
    if (!db_) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    // Preparing the query is enough to know its columns; no row is read.
    const QByteArray sql = (QStringLiteral("SELECT * FROM [") + table + QStringLiteral("]")).toUtf8();
    const StatementHandle query = prepare(sql);
    QStringList names;
    for (int i = 0; i < sqlite3_column_count(query.get()); ++i) {
        names.append(QString::fromUtf8(sqlite3_column_name(query.get(), i)));
    }
    return names;
}

void SqliteConnection::setInsertColumns(const QString& table, const QStringList& columns) {
    if (columns.isEmpty()) {
        insertColumns_.remove(table);
    } else {
        insertColumns_.insert(table, insertColumnList(columns));
    }
    // The inserts prepared for the table name the columns they did.
    finalizeStatements();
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
    QByteArray sql = "INSERT INTO [" + table.toUtf8() + ']' + insertColumns_.value(table) + " VALUES(";
    for (qsizetype i = 0; i < count; ++i) {
        sql += i == 0 ? "?" : ",?";
    }
    sql += ");";
    sqlite3_stmt* stmt = statements_.emplace_back(prepare(sql)).get();
    inserts_.insert(key, stmt);
    lastInsert_ = stmt;
    lastTable_ = table;
    lastCount_ = count;
    return stmt;
}

int SqliteConnection::stepRow(sqlite3_stmt* stmt, std::span<const Utf8Value> values) {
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
    // Every parameter is bound again for the next row, so the bindings need no clearing.
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc;
}

namespace {

// Failures of the database itself rather than of one row's content: every further row would meet them too.
bool databaseFailed(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
        case SQLITE_NOMEM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PROTOCOL:
        case SQLITE_PERM:
            return true;
        default:
            return false;
    }
}

}  // namespace

RowOutcome SqliteConnection::sendRow(const QString& table, std::span<const Utf8Value> values) {
    if (!db_) {
        throw Failure(QStringLiteral("The connection is closed."));
    }
    if (gone_) {
        return RowOutcome::fileLeftItsPath(file_.goneText());
    }
    const int rc = stepRow(insertFor(table, qsizetype(values.size())), values);
    if (rc == SQLITE_DONE) {
        return sqlite3_changes(db_.get()) > 0 ? RowOutcome::stored() : RowOutcome::refused(ignoredRowText());
    }
    QString text = errorText(db_.get());
    return databaseFailed(rc) ? RowOutcome::notStored(std::move(text)) : RowOutcome::refused(std::move(text));
}

void SqliteConnection::begin() {
    exec("BEGIN");
}

bool SqliteConnection::inTransaction() const {
    return db_ && !sqlite3_get_autocommit(db_.get());
}

bool SqliteConnection::commit() {
    // Rows committed to a file that left its path would be counted stored but be in no file there; the rows
    // sent again after the rollback are then not stored either.
    if (!gone_ && !file_.stillAt()) {
        gone_ = true;
    }
    if (gone_ || !inTransaction() ||
        sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    // The log starts over only once all of it is copied. What was committed during the copy asked for is
    // copied now, while no rows come, which takes a moment; the next batch then writes the log from its
    // start. Past the upper limit the batch waits for the copy in any case.
    if (walBytes_ >= kCheckpointWaitBytes || (copyAsked_ && checkpointer_ && checkpointer_->idle())) {
        waitForCheckpoint();
    }
    return true;
}

void SqliteConnection::rollback() {
    if (inTransaction()) {
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SqliteConnection::finalizeStatements() {
    inserts_.clear();
    statements_.clear();
    lastInsert_ = nullptr;
    lastCount_ = -1;
}

void SqliteConnection::close() {
    if (!db_) {
        return;
    }
    const bool committed = !inTransaction() || commit();
    const QString text = committed ? QString() : gone_ ? file_.goneText() : errorText(db_.get());
    finalizeStatements();
    // What is left in the log is copied by the other thread while the window system runs; the last
    // connection to close then finds nothing to copy and removes the log.
    if (walBytes_ > 0) {
        waitForCheckpoint();
    }
    checkpointer_.reset();
    if (RunConnections* run = std::exchange(run_, nullptr); run && committed && file_.stillAt()) {
        keepCacheFor(*run);
    }
    file_.close(db_);
    if (!committed) {
        throw Failure(text);
    }
}

}  // namespace lodestave
