#pragma once

#include "core/coarse_timer.h"
#include "db/connection.h"
#include "db/database_file.h"
#include "db/sqlite_handles.h"

#include <QHash>

#include <memory>
#include <string>
#include <vector>

namespace lodestave {

// The embedded engine: one SQLite file. Rows go through one prepared insert per table and value count and are
// committed in batches; every other statement first commits the open batch.
class SqliteConnection final : public Connection {
  public:
    // Opens (creating when missing) the database file; a relative path is taken from the current directory.
    static std::unique_ptr<SqliteConnection> open(const QString& path);
    ~SqliteConnection() override;
    Q_DISABLE_COPY_MOVE(SqliteConnection)

    void execute(const QString& sql) override;
    void executeUtf8(const QByteArray& sql) override;
    std::vector<TableEntry> tables() override;
    int columnCount(const QString& table) override;
    void insertRowUtf8(const QString& table, std::span<const Utf8Value> values, qint64 line = 0) override;
    void flush() override;
    void setYield(const std::function<void()>& yield) override { yield_ = yield; }
    void setRowReplay(const RowReplay& replay) override { replay_ = replay; }
    void close() override;

    // Rows are committed when a batch holds this many rows or has been open this long.
    static constexpr int kBatchRows = 5000;
    static constexpr int kBatchMilliseconds = 250;
    // A row this large is committed on its own, so no copy of it is kept for sending it again.
    static constexpr qsizetype kLargeRowBytes = 16 * 1024 * 1024;
    // Once the write-ahead log holds this many bytes of pages after a commit, a thread of its own copies them
    // into the database while rows go on being stored; once that copy has ended, the next batch waits for
    // the copy of the rest, so the log starts over. Past the second figure the next batch waits in any case,
    // so the log stays bounded when the thread cannot keep up. Closing waits for the last copy, so the
    // database file holds every row once the connection is closed.
    static constexpr qint64 kCheckpointBytes = 16 * 1024 * 1024;
    static constexpr qint64 kCheckpointWaitBytes = 64 * 1024 * 1024;
    // The page size of a database file this connection creates. Rows arrive by the thousand and are mostly
    // read back whole, so fewer, larger pages cost fewer writes and fewer splits of the table's tree. A file
    // that already holds a database keeps its own.
    static constexpr int kNewFilePageSize = 32 * 1024;

  private:
    class Checkpointer;

    explicit SqliteConnection(SqliteHandle db);
    static int walCommitted(void* self, sqlite3* db, const char* name, int pages);
    Checkpointer* checkpointer();  // started when first needed; none for a database without a file
    void waitForCheckpoint();
    [[noreturn]] void fail() const;
    void exec(const char* sql);
    int queryInt(const char* sql);  // the first column of the first row
    StatementHandle prepare(const QByteArray& sql);
    sqlite3_stmt* insertFor(const QString& table, qsizetype count);
    int stepRow(sqlite3_stmt* stmt, std::span<const Utf8Value> values);
    void keepForResending(sqlite3_stmt* stmt, std::span<const Utf8Value> values, qint64 line);
    // Settles the open batch before a large row or a row of another table than the batch's, and opens a batch
    // for a row that is not large. Throws when the database itself failed meanwhile.
    void openBatchFor(const QString& table, bool large, qint64 line, std::optional<BatchFailure>& failure);
    // Keeps what the row is found again with; throws a failure of the rows before it; commits a full batch.
    void rowStored(sqlite3_stmt* stmt, std::span<const Utf8Value> values, qint64 line, bool large,
                   std::optional<BatchFailure>& failure);
    // Throws: a refused row costs that row only, unless the batch was undone or the database itself failed.
    [[noreturn]] void rowNotStored(int rc, qint64 line, std::optional<BatchFailure>& failure);
    void settleBatch(std::optional<BatchFailure>& failure);
    void resendPending(std::optional<BatchFailure>& failure);
    void replayBatch(std::optional<BatchFailure>& failure);
    void finalizeStatements();

    // The rows of the open batch, found again through replay_ to be sent one by one when its commit fails;
    // without it, a copy kept of each.
    RowReplay replay_;
    QString batchTable_;              // with replay_: the table of every row of the batch
    std::vector<qint64> batchLines_;  // with replay_: the line tags of the rows stored in the batch
    struct PendingRow {
        sqlite3_stmt* stmt;
        size_t firstValue;
        size_t count;
        qint64 line;
    };
    struct PendingValue {
        qsizetype offset;
        qsizetype size;  // -1 for NULL
    };
    std::vector<PendingRow> pendingRows_;
    std::vector<PendingValue> pendingValues_;
    std::string pendingBytes_;  // keeps its capacity from batch to batch

    SqliteHandle db_;
    DatabaseFile file_;                           // nothing is committed once it has left its path
    std::unique_ptr<Checkpointer> checkpointer_;  // started at the first log that needs copying
    qint64 walBytes_ = 0;                         // bytes of pages in the log after the last commit
    bool copyAsked_ = false;                      // of the log since it last started over
    int pageSize_ = 4096;
    std::function<void()> yield_;
    std::vector<StatementHandle> statements_;  // the prepared inserts
    QHash<QPair<QString, qsizetype>, sqlite3_stmt*> inserts_;
    // The insert used last, found again without hashing the table name for every row.
    sqlite3_stmt* lastInsert_ = nullptr;
    QString lastTable_;
    qsizetype lastCount_ = -1;
    bool inBatch_ = false;
    int batchRows_ = 0;
    CoarseTimer batchAge_;
};

}  // namespace lodestave
