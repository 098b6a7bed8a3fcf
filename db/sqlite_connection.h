#pragma once

#include "db/connection.h"
#include "db/database_file.h"
#include "db/sqlite_handles.h"

#include <QHash>

#include <memory>
#include <vector>

namespace lodestave {

class RunConnections;

// The embedded engine: one SQLite file. Rows go through one prepared insert per table and value count, within
// the transaction the caller opens (or each alone).
class SqliteConnection final : public Connection, public Transactions {
  public:
    // Opens (creating when missing) the database file; a relative path is taken from the current directory.
    // Opened for an import run (RunConnections), it shares the cache the run keeps for the file.
    static std::unique_ptr<SqliteConnection> open(const QString& path);
    ~SqliteConnection() override;
    Q_DISABLE_COPY_MOVE(SqliteConnection)

    void execute(const QString& sql) override;
    void executeUtf8(const QByteArray& sql) override;
    std::vector<TableEntry> tables() override;
    QStringList columnNames(const QString& table) override;
    void setInsertColumns(const QString& table, const QStringList& columns) override;
    // Stored only when the table took it: a row the table ignored (ON CONFLICT IGNORE, a trigger's
    // RAISE(IGNORE)) is refused.
    RowOutcome sendRow(const QString& table, std::span<const Utf8Value> values) override;
    QByteArray columnType() const override { return QByteArrayLiteral("TEXT"); }
    // Yields while a batch waits for the log to be copied into the database.
    void setYield(const std::function<void()>& yield) override { yield_ = yield; }
    // Commits an open transaction first.
    void close() override;
    Transactions* transactions() override { return this; }

    void begin() override;
    bool commit() override;
    void rollback() override;
    bool inTransaction() const override;
    // Once the write-ahead log holds this many bytes of pages after a commit, a thread of its own copies them
    // into the database while rows go on being stored; once that copy has ended, the next batch waits for
    // the copy of the rest, so the log starts over. Past the second figure the next batch waits in any case,
    // so the log stays bounded when the thread cannot keep up: the log file never grows past the second
    // figure plus the pages of one batch (the batch that crossed it). Closing waits for the last copy, so
    // the database file holds every row once the connection is closed.
    static constexpr qint64 kCheckpointBytes = 16 * 1024 * 1024;
    static constexpr qint64 kCheckpointWaitBytes = 64 * 1024 * 1024;
    // The page size of a database file this connection creates. Rows arrive by the thousand and are mostly
    // read back whole, so fewer, larger pages cost fewer writes and fewer splits of the table's tree. A file
    // that already holds a database keeps its own.
    static constexpr int kNewFilePageSize = 32 * 1024;

  private:
    class Checkpointer;

    explicit SqliteConnection(SqliteHandle db);
    static SqliteConnection* keptFor(RunConnections& run, const QString& path);
    void keepCacheFor(RunConnections& run) const;
    static int walCommitted(void* self, sqlite3* db, const char* name, int pages);
    Checkpointer* checkpointer();  // started when first needed; none for a database without a file
    void waitForCheckpoint();
    [[noreturn]] void fail() const;
    void exec(const char* sql);
    int queryInt(const char* sql);  // the first column of the first row
    StatementHandle prepare(const QByteArray& sql);
    sqlite3_stmt* insertFor(const QString& table, qsizetype count);
    int stepRow(sqlite3_stmt* stmt, std::span<const Utf8Value> values);
    void finalizeStatements();

    SqliteHandle db_;
    // The run it was opened for, which outlives it: at its close it leaves the run an idle connection in its
    // cache.
    RunConnections* run_ = nullptr;
    DatabaseFile file_;                           // nothing is committed once it has left its path
    bool gone_ = false;                           // the file left its path: no row is stored any more
    std::unique_ptr<Checkpointer> checkpointer_;  // started at the first log that needs copying
    qint64 walBytes_ = 0;                         // bytes of pages in the log after the last commit
    bool copyAsked_ = false;                      // of the log since it last started over
    int pageSize_ = 4096;
    std::function<void()> yield_;
    std::vector<StatementHandle> statements_;  // the prepared inserts
    QHash<QPair<QString, qsizetype>, sqlite3_stmt*> inserts_;
    QHash<QString, QByteArray> insertColumns_;  // "([a],[b])" of a table whose rows name their columns
    // The insert used last, found again without hashing the table name for every row.
    sqlite3_stmt* lastInsert_ = nullptr;
    QString lastTable_;
    qsizetype lastCount_ = -1;
};

}  // namespace lodestave
