#pragma once

#include "core/coarse_timer.h"
#include "db/connection.h"

#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace lodestave {

// Sends the rows given with the line tags first to last again, in their order, through send; the rows that
// send nothing (empty lines) are left out.
using RowSender = std::function<void(qint64 line, std::span<const Utf8Value> values)>;
using RowReplay = std::function<void(qint64 first, qint64 last, const RowSender& send)>;

// A row that was not stored: its line, what became of it, and whether that became known only after later
// rows were given (a request of many rows, a batch sent again one row at a time) rather than at once.
struct RowReport {
    qint64 line = 0;
    RowOutcome outcome;
    bool late = false;
};

// Drives one engine for the rows of one table. Where the engine offers transactions, rows are committed in
// batches; a batch whose commit fails (or that a failure undid) is rolled back and its rows are sent again
// one at a time, found again through the replay, so no copy of them is kept meanwhile. Where it offers server
// requests, the rows wait for a request and each gets the outcome of its own statement.
class BatchWriter {
  public:
    // A batch is committed once it holds this many rows or has been open this long.
    static constexpr int kBatchRows = 5000;
    static constexpr int kBatchMilliseconds = 250;

    BatchWriter(Connection& connection, QString table, RowReplay replay);

    // Gives one row; the rows not stored that this made known, this one's and earlier ones', in order.
    std::vector<RowReport> write(qint64 line, std::span<const Utf8Value> values);
    // Commits the open batch and sends the waiting rows.
    std::vector<RowReport> finish();
    // The rows the database said it holds, committed.
    qint64 stored() const { return stored_; }

  private:
    std::vector<RowReport> rowStored(qint64 line);
    std::vector<RowReport> rowNotStored(qint64 line, RowOutcome outcome);
    // Sends the waiting rows while they fill a request, or all of them.
    std::vector<RowReport> sendWaiting(bool all);
    std::vector<RowReport> settleBatch();
    // Sends the rows of the failed batch again, each alone.
    std::vector<RowReport> replayBatch();
    // Counts a row sent again that was stored; the report of one that was not.
    std::optional<RowReport> settleAgain(qint64 line, RowOutcome outcome);

    Connection& connection_;
    Transactions* const transactions_;  // none: every row is its own
    ServerRequests* const requests_;    // none: every row is sent at once
    const QString table_;
    const RowReplay replay_;
    qint64 stored_ = 0;
    bool inBatch_ = false;
    std::vector<qint64> batchLines_;    // the rows stored in the open batch
    std::vector<qint64> waitingLines_;  // the rows waiting for a request, in order
    QString failure_;                   // the database's own failure, once met
    CoarseTimer batchAge_;
};

}  // namespace lodestave
