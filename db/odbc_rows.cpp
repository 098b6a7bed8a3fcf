#include "db/odbc_request.h"

#include "core/failure.h"
#include "db/column_shape.h"
#include "db/server_charset.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace lodestave {

namespace {

// The most statement text one request carries, well below what a server takes in one language command; a
// row longer than that goes alone.
constexpr qsizetype kRequestBytes = 64 * 1024;

}  // namespace

void OdbcConnection::writeStatement(const QString& table, std::span<const Utf8Value> values) {
    if (table != lastTable_ || lastTableUtf8_.isEmpty()) {
        lastTable_ = table;
        lastTableUtf8_ = table.toUtf8();
        lastColumnList_ = insertColumnList(insertNames_.value(table));
    }
    // The columns are known for the table being appended to; a new table's are all text.
    const bool typed = transactional_ && table == columnsTable_;
    // Made once a row: each value would otherwise wrap the lambda anew.
    const std::function<qint64(QByteArrayView)> byteLength = [this](QByteArrayView text) {
        return isPlainAscii(text) ? qint64(text.size()) : serverCharset().length(text);
    };
    writeRowStatement(statement_, lastTableUtf8_, lastColumnList_, values,
                      typed ? std::span<const ColumnShape>(insertColumns_) : std::span<const ColumnShape>(),
                      byteLength);
}

void OdbcConnection::setInsertColumns(const QString& table, const QStringList& columns) {
    if (columns.isEmpty()) {
        insertNames_.remove(table);
    } else {
        insertNames_.insert(table, columns);
    }
    lastTableUtf8_.clear();  // the list is looked up again at the next row
    orderInsertColumns();
    if (table == columnsTable_) {
        checkWritable();
    }
}

void OdbcConnection::orderInsertColumns() {
    if (!insertNames_.contains(columnsTable_)) {
        insertColumns_ = columns_;
        return;
    }
    insertColumns_.clear();
    for (const QString& name : insertNames_.value(columnsTable_)) {
        const auto found = std::ranges::find(columns_, name, &ColumnShape::name);
        // A name the table lacks is the server's to refuse; its values go quoted meanwhile.
        insertColumns_.push_back(found != columns_.end() ? *found : ColumnShape{name, {}});
    }
}

RowOutcome OdbcConnection::sendRow(const QString& table, std::span<const Utf8Value> values) {
    try {
        writeStatement(table, values);
    } catch (const Failure& f) {
        return RowOutcome::refused(f.description());
    }
    // On ASE every row goes in a request of its own transaction, even one row a request.
    if (!transactional_ && rowsPerRequest_ == 1 && waitingRows_ == 0) {
        return sendAlone();
    }
    return keepWaiting();
}

// A row statement that the server says changed no row did not store its row.
RowOutcome OdbcConnection::outcomeOf(const StatementResult& result) {
    if (!result.ok()) {
        return RowOutcome::refused(result.error());
    }
    return result.value() == 0 ? RowOutcome::refused(ignoredRowText()) : RowOutcome::stored();
}

QByteArray OdbcConnection::settingsPrefix() const {
    // Without it ASE cuts a text too long for its column short in silence. Sent with the rows, not in a
    // round trip of its own, until a request that ran has carried it.
    return transactional_ && !rtruncationOn_ ? QByteArrayLiteral("set string_rtruncation on\n")
                                             : QByteArray();
}

RowOutcome OdbcConnection::sendAlone() {
    if (!brokenText_.isEmpty()) {
        return RowOutcome::notStored(brokenText_);
    }
    std::vector<StatementResult> results;
    bool sent = false;
    try {
        checkBeforeSending(statement_);
        sent = true;
        results = request(settingsPrefix() + statement_, std::numeric_limits<size_t>::max());
    } catch (const Failure& f) {
        if (brokenText_.isEmpty()) {
            return RowOutcome::refused(f.description());
        }
    }
    if (!brokenText_.isEmpty()) {
        // A statement of its own commits as it runs: lost on the way back, it may have been stored.
        return sent && transactional_ ? RowOutcome::inDoubt(brokenText_) : RowOutcome::notStored(brokenText_);
    }
    for (const StatementResult& result : results) {
        if (!result.ok()) {
            return RowOutcome::refused(result.error());
        }
    }
    rtruncationOn_ = rtruncationOn_ || !results.empty();
    return results.empty() ? RowOutcome::stored() : outcomeOf(results.front());
}

RowOutcome OdbcConnection::keepWaiting() {
    if (brokenText_.isEmpty()) {
        try {
            // A row the server's character set cannot hold is refused here, before anything is sent.
            checkBeforeSending(statement_);
        } catch (const Failure& f) {
            if (brokenText_.isEmpty()) {
                return RowOutcome::refused(f.description());
            }
        }
    }
    if (!brokenText_.isEmpty()) {
        return RowOutcome::notStored(brokenText_);
    }
    if (waitingRows_ > 0 && waiting_.size() + statement_.size() >= kRequestBytes) {
        keptBack_ = statement_;
        hasKeptBack_ = true;
        return RowOutcome::waiting();
    }
    addWaiting(statement_);
    return RowOutcome::waiting();
}

void OdbcConnection::addWaiting(const QByteArray& statement) {
    waiting_ += statement;
    rowEnds_.push_back(waiting_.size());
    waiting_ += '\n';
    ++waitingRows_;
}

bool OdbcConnection::requestFull() const {
    return hasKeptBack_ || (waitingRows_ > 0 &&
                            (waitingRows_ >= size_t(rowsPerRequest_) || waiting_.size() >= kRequestBytes));
}

std::vector<RowOutcome> OdbcConnection::sendWaiting() {
    std::vector<RowOutcome> outcomes = sendRequest();
    if (hasKeptBack_) {
        hasKeptBack_ = false;
        addWaiting(std::exchange(keptBack_, {}));
    }
    return outcomes;
}

std::vector<RowOutcome> OdbcConnection::sendRequest() {
    const size_t rows = std::exchange(waitingRows_, 0);
    const QByteArray statements = std::exchange(waiting_, {});
    const std::vector<qsizetype> ends = std::exchange(rowEnds_, {});
    if (rows == 0) {
        return {};
    }
    std::vector<StatementResult> results;
    try {
        if (!link_) {
            throw Failure(closedText());
        }
        if (brokenText_.isEmpty()) {
            // Transact-SQL: the rows of a request stand or fall together, and the commit says which.
            results = request(
                transactional_ ? settingsPrefix() + "begin transaction\n" + statements : statements, rows);
        }
    } catch (const Failure& f) {
        if (brokenText_.isEmpty()) {
            brokenText_ = f.description();
        }
    }
    std::vector<RowOutcome> outcomes =
        transactional_ ? settleTransaction(results, rows) : outcomesOf(results, rows);
    sendAgainAlone(statements, ends, outcomes);
    return outcomes;
}

std::vector<RowOutcome> OdbcConnection::outcomesOf(const std::vector<StatementResult>& results,
                                                   size_t rows) const {
    // Each result is that of the statement in its place and final, each statement being its own
    // transaction. The result that found the connection or the database failed is not a refusal: that row
    // and every row after it are not stored. Rows the server gave no result for while the connection lives
    // are sent again, each alone.
    size_t answered = std::min(results.size(), rows);
    if (!brokenText_.isEmpty() && answered > 0 && !results[answered - 1].ok()) {
        --answered;
    }
    std::vector<RowOutcome> outcomes;
    outcomes.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
        outcomes.push_back(i < answered            ? outcomeOf(results[i])
                           : brokenText_.isEmpty() ? RowOutcome::waiting()
                                                   : RowOutcome::notStored(brokenText_));
    }
    return outcomes;
}

// ASE compiles a request whole and may run none of it, or end it at an error, and an error may undo the
// transaction: a row's own result says nothing of the request's other rows until the commit. So the rows
// are stored only once the commit of a request whose every row ran is confirmed; otherwise the request is
// undone and each row is sent again alone, to get an outcome of its own.
std::vector<RowOutcome> OdbcConnection::settleTransaction(const std::vector<StatementResult>& results,
                                                          size_t rows) {
    // Lost before the commit: the server undoes what it ran of the request.
    if (!brokenText_.isEmpty()) {
        return std::vector<RowOutcome>(rows, RowOutcome::notStored(brokenText_));
    }
    const bool ran = results.size() == rows &&
                     std::all_of(results.begin(), results.end(),
                                 [](const StatementResult& r) { return r.ok() && r.value() != 0; });
    if (ran && endTransaction("commit transaction")) {
        rtruncationOn_ = true;
        return std::vector<RowOutcome>(rows, RowOutcome::stored());
    }
    if (ran && !brokenText_.isEmpty()) {
        return std::vector<RowOutcome>(rows, RowOutcome::inDoubt(brokenText_));
    }
    endTransaction("if @@trancount > 0 rollback transaction");
    return std::vector<RowOutcome>(
        rows, brokenText_.isEmpty() ? RowOutcome::waiting() : RowOutcome::notStored(brokenText_));
}

bool OdbcConnection::endTransaction(const QByteArray& sql) {
    try {
        const std::vector<StatementResult> results = request(sql, std::numeric_limits<size_t>::max());
        return brokenText_.isEmpty() &&
               std::all_of(results.begin(), results.end(), [](const StatementResult& r) { return r.ok(); });
    } catch (const Failure& f) {
        brokenText_ = f.description();
        return false;
    }
}

void OdbcConnection::sendAgainAlone(const QByteArray& statements, const std::vector<qsizetype>& ends,
                                    std::vector<RowOutcome>& outcomes) {
    qsizetype from = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].kind == RowOutcome::Kind::Waiting) {
            statement_ = statements.sliced(from, ends[i] - from);
            outcomes[i] = sendAlone();
        }
        from = ends[i] + 1;
    }
}

}  // namespace lodestave
