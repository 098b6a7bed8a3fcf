/*
 * Sends one table's rows through a connection and turns their outcomes into reports of rows not
 * stored. write opens a transaction if none is open, sends the row, and passes the outcome to
 * rowStored, to the waiting queue, or to rowNotStored. settleBatch sends the waiting rows, then
 * commits; on a failed commit it rolls back and replayBatch sends each line of batchLines_ again
 * through the replay. stored_ counts rows known to be held, and failure_ keeps the first database
 * failure so that no later row is sent.
 */
#include "import/write/batch_writer.h"

#include "core/failure.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace lodestave {

namespace {

// Waiting is the only kind without an answer yet; every other kind is final.
bool settled(const RowOutcome& outcome) {
    return outcome.kind != RowOutcome::Kind::Waiting;
}

// Appends the reports that follow.
void append(std::vector<RowReport>& reports, std::vector<RowReport> more) {
    if (reports.empty()) {
        reports = std::move(more);
    } else {
        reports.insert(reports.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
    }
}

}  // namespace

BatchWriter::BatchWriter(Connection& connection, QString table, RowReplay replay)
    : connection_(connection),
      transactions_(connection.transactions()),
      requests_(connection.serverRequests()),
      table_(std::move(table)),
      replay_(std::move(replay)) {}

std::vector<RowReport> BatchWriter::write(qint64 line, std::span<const Utf8Value> values) {
    // Without transactions inBatch_ stays false, so each stored row is counted at once.
    if (!inBatch_ && transactions_) {
        transactions_->begin();
        inBatch_ = true;
        batchAge_.start();
        batchLines_.clear();
    }
    RowOutcome outcome = connection_.sendRow(table_, values);
    switch (outcome.kind) {
        case RowOutcome::Kind::Stored:
            return rowStored(line);
        case RowOutcome::Kind::Waiting:
            waitingLines_.push_back(line);
            // The queue is sent only once the connection reports a full request, so its reports
            // may name earlier lines.
            return requests_ && requests_->requestFull() ? sendWaiting(false) : std::vector<RowReport>{};
        case RowOutcome::Kind::Refused:
        case RowOutcome::Kind::NotStored:
        case RowOutcome::Kind::InDoubt:
            break;
    }
    return rowNotStored(line, std::move(outcome));
}

std::vector<RowReport> BatchWriter::rowStored(qint64 line) {
    if (!inBatch_) {
        ++stored_;
        return {};
    }
    batchLines_.push_back(line);
    // With kBatchRows 5000, the 5000th stored row settles the batch even when fewer than 250 ms
    // have passed.
    if (qsizetype(batchLines_.size()) >= kBatchRows || batchAge_.elapsed() >= kBatchMilliseconds) {
        return settleBatch();
    }
    return {};
}

// A refused row costs that row only, unless it undid the batch or the database itself failed: then the rows
// before it are settled first, and it is known late.
std::vector<RowReport> BatchWriter::rowNotStored(qint64 line, RowOutcome outcome) {
    const bool ownFailure = outcome.kind != RowOutcome::Kind::Refused;
    // If the transaction is no longer open after this outcome, the batch was undone, so it is
    // settled and replayed before this row is reported.
    const bool undone = inBatch_ && !transactions_->inTransaction();
    if (!ownFailure && !undone) {
        return {{line, std::move(outcome), false}};
    }
    std::vector<RowReport> reports = settleBatch();
    if (ownFailure && failure_.isEmpty()) {
        failure_ = outcome.text;
    }
    reports.push_back({line, std::move(outcome), true});
    return reports;
}

std::vector<RowReport> BatchWriter::sendWaiting(bool all) {
    std::vector<RowReport> reports;
    while (requests_ && !waitingLines_.empty()) {
        const std::vector<RowOutcome> outcomes = requests_->sendWaiting();
        if (outcomes.empty()) {
            break;
        }
        // Answers are matched to waiting lines by position, oldest first; answers beyond the queue
        // are ignored.
        const size_t answered = std::min(outcomes.size(), waitingLines_.size());
        for (size_t i = 0; i < answered; ++i) {
            if (outcomes[i].kind == RowOutcome::Kind::Stored) {
                ++stored_;
            } else if (settled(outcomes[i])) {
                reports.push_back({waitingLines_[i], outcomes[i], true});
            }
        }
        waitingLines_.erase(waitingLines_.begin(), waitingLines_.begin() + qsizetype(answered));
        if (!all && !requests_->requestFull()) {
            break;  // a row kept back for the next request waits for the rows after it
        }
    }
    return reports;
}

std::vector<RowReport> BatchWriter::settleBatch() {
    // Waiting rows go first, so their outcomes are known before the commit decides the batch.
    std::vector<RowReport> reports = sendWaiting(true);
    if (!inBatch_) {
        return reports;
    }
    inBatch_ = false;
    if (transactions_->commit()) {
        stored_ += qint64(batchLines_.size());
        batchLines_.clear();
        return reports;
    }
    // The rollback drops every row of the batch, so replayBatch sends each of batchLines_ again.
    transactions_->rollback();
    append(reports, replayBatch());
    return reports;
}

// Each row alone, in its order; only those stored in the batch are sent again, and once the database itself
// has failed no more are tried.
std::vector<RowReport> BatchWriter::replayBatch() {
    std::vector<RowReport> reports;
    if (batchLines_.empty()) {
        return reports;
    }
    size_t next = 0;
    const auto send = [&](qint64 line, std::span<const Utf8Value> values) {
        if (next >= batchLines_.size() || batchLines_[next] != line) {
            return;  // refused already when it was first sent, and reported then
        }
        ++next;
        if (std::optional<RowReport> report =
                settleAgain(line, failure_.isEmpty() ? connection_.sendRow(table_, values)
                                                     : RowOutcome::notStored(failure_))) {
            reports.push_back(std::move(*report));
        }
    };
    QString unread;
    try {
        if (replay_) {
            replay_(batchLines_.front(), batchLines_.back(), send);
        }
    } catch (const Failure& f) {
        unread = f.description();
    }
    // Rows that could not be found again are not stored.
    const QString lost = unread.isEmpty() ? QStringLiteral("The rows could not be read again.") : unread;
    // Lines the replay never reached, because it threw or ended early, are reported; settleAgain
    // returns a report for every non-Stored outcome.
    for (; next < batchLines_.size(); ++next) {
        reports.push_back(*settleAgain(batchLines_[next], RowOutcome::notStored(lost)));
    }
    batchLines_.clear();
    return reports;
}

std::optional<RowReport> BatchWriter::settleAgain(qint64 line, RowOutcome outcome) {
    if (outcome.kind == RowOutcome::Kind::Stored) {
        ++stored_;
        return std::nullopt;
    }
    // A refused row costs only itself; any other outcome becomes failure_ when none is kept yet.
    if (outcome.kind != RowOutcome::Kind::Refused && failure_.isEmpty()) {
        failure_ = outcome.text;
    }
    return RowReport{line, std::move(outcome), true};
}

std::vector<RowReport> BatchWriter::finish() {
    // Also sends the waiting rows when no batch is open.
    return settleBatch();
}

}  // namespace lodestave
