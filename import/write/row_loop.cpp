#include "import/write/row_loop.h"

#include "core/failure.h"
#include "import/read/records.h"
#include "import/write/batch_writer.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace lodestave {

namespace {

// The rows committed before the file left are in that file, not in the one at the path.
QString fileLeftItsPath(const QString& text, const QString& path) {
    return QStringLiteral("%1; the rows of %2 were not stored in it.").arg(text, path);
}

QString rowsNotStored(const QString& text, const QString& path, const FileOutcome& outcome) {
    const qint64 count = outcome.rowsNotStored;
    if (count == 0) {
        return QStringLiteral("%1: every other row of %2 was stored or refused.").arg(text, path);
    }
    if (count == 1) {
        return QStringLiteral("%1: 1 row of %2 was not stored (line %3).")
            .arg(text, path)
            .arg(outcome.notStoredFrom);
    }
    return QStringLiteral("%1: %2 rows of %3 were not stored (lines %4 to %5).")
        .arg(text)
        .arg(count)
        .arg(path)
        .arg(outcome.notStoredFrom)
        .arg(outcome.notStoredTo);
}

// The rows whose commit was never confirmed, by their lines.
QString rowsInDoubt(const std::vector<qint64>& lines) {
    if (lines.empty()) {
        return {};
    }
    QStringList numbers;
    for (const qint64 line : lines) {
        numbers.append(QString::number(line));
    }
    return QStringLiteral(" %1 in doubt, the server may hold %2 or not (%3 %4).")
        .arg(lines.size() == 1 ? QStringLiteral("1 row is") : QStringLiteral("%1 rows are").arg(lines.size()),
             lines.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
             lines.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
             numbers.join(QStringLiteral(", ")));
}

// Where the rows of a failed batch are found again: the place of every kMarkEvery-th record of the working
// copy is noted while the rows are sent, and the copy is read again from the last note before the batch,
// through the same handle, which is then put back where the row loop left it.
constexpr qint64 kMarkEvery = 1024;

// One statement per record of the working copy; an empty line sends nothing. A refused row is reported and
// costs that row only; so does a record whose quoted field the file never closes. When the database itself
// fails, the file's remaining rows are not sent into the same failure one by one: the rows not stored are
// counted and reported once.
class RowLoop {
  public:
    RowLoop(FileJob& job, const PreparedFile& prepared, const QString& table,
            const start_importing::RowLabels& labels)
        : job_(job),
          guard_(job.guard),
          prepared_(prepared),
          labels_(labels),
          separator_(job.options.separator.toUtf8()),
          splitter_(separator_, job.options.quotes),
          replaySplitter_(separator_, job.options.quotes),
          writer_(job.connection, table,
                  [this](qint64 first, qint64 last, const RowSender& send) { replay(first, last, send); }) {}
    Q_DISABLE_COPY_MOVE(RowLoop)

    FileOutcome run(const QString& table) {
        if (!open()) {
            return std::move(outcome_);
        }
        job_.run.reading(copy_, table);
        if (ServerRequests* requests = job_.connection.serverRequests()) {
            requests->setRowsPerRequest(job_.options.rowsPerRequest);
        }
        sendLines();
        // A cancel that came after the last row leaves the table whole.
        if (!job_.run.cancelled() || atEnd()) {
            job_.run.tableFilled();
        }
        std::vector<RowReport> last;
        guard_.step(labels_.close, [&] {
            reader_.reset();
            last = writer_.finish();
        });
        take(std::move(last));
        if (stopped_) {
            guard_.report(
                labels_.execute,
                fileGone_ ? fileLeftItsPath(outcome_.databaseFailure.value_or(QString()), job_.path)
                          : rowsNotStored(outcome_.databaseFailure.value_or(QString()), job_.path, outcome_) +
                                rowsInDoubt(outcome_.inDoubt));
        }
        outcome_.rowsStored = writer_.stored();
        return std::move(outcome_);
    }

    void padTo(size_t columns) {
        splitter_.padTo(columns);
        replaySplitter_.padTo(columns);
    }
    void emptyFirstFieldIsNull() {
        splitter_.emptyFirstFieldIsNull();
        replaySplitter_.emptyFirstFieldIsNull();
    }

  private:
    // A reader of the copy from where it stands, whose first record began on that line of the source.
    void readCopy(std::optional<CopyReader>& reader, qint64 firstLine) const {
        reader.emplace(*copy_, prepared_.copy->path(), separator_, job_.options.quotes, prepared_.lineEnd,
                       firstLine);
    }

    bool open() {
        return guard_.step(labels_.open, [&] {
            copy_ = &prepared_.copy->rewind();
            readCopy(reader_, prepared_.firstDataLine);
        });
    }

    // The next record of the copy; false at its end or when it cannot be read (reported).
    bool nextRecord(SourceRecord& record) {
        bool more = false;
        return guard_.step(labels_.read, [&] {
            if (misplaced_) {
                throw Failure(
                    QStringLiteral("Cannot read the working copy %1 again.").arg(prepared_.copy->path()));
            }
            more = reader_->next(record);
        }) && more;
    }

    void sendLines() {
        for (qint64 index = 0;; ++index) {
            job_.run.yield();
            SourceRecord record;
            if (job_.run.cancelled() || !nextRecord(record)) {
                return;
            }
            if (index % kMarkEvery == 0) {
                marks_.push_back({reader_->recordStart(), record.line});
            }
            const std::vector<Utf8Value>& values = splitter_.values(record.text);
            if (values.empty()) {
                continue;
            }
            outcome_.rowsPadded += splitter_.padded() ? 1 : 0;
            if (stopped_) {
                notStored(record.line);
                continue;
            }
            sendRecord(record, values);
            if (job_.run.cancelled()) {
                return;
            }
            if (refusedRowLimitReached()) {
                reportLinesNotSent(record.line + record.lines);
                return;
            }
        }
    }

    // A record whose quoted field the file never closes is refused as the database would refuse a row.
    void sendRecord(const SourceRecord& record, const std::vector<Utf8Value>& values) {
        if (record.quoteOpen) {
            refuse(record.line, openQuoteMessage(record.line, job_.path), false);
        } else {
            std::vector<RowReport> reports;
            try {
                reports = writer_.write(record.line, values);
            } catch (...) {
                refuse(record.line, describeCurrentException(), false);
            }
            take(std::move(reports));
        }
        ++outcome_.rowsSent;
        job_.run.rowSent();
    }

    // With a limit on refused rows (the command line's --max-errors): true once the file has reached it,
    // counting also the rows refused when a failed batch was sent again row by row.
    bool refusedRowLimitReached() const {
        return job_.options.maxRefusedRows &&
               qsizetype(outcome_.refused.size()) >= *job_.options.maxRefusedRows;
    }

    // The rest of the file is counted, not sent, and the file is reported once at its row label.
    void reportLinesNotSent(qint64 nextLine) {
        qint64 notSent = 0;
        guard_.step(labels_.read, [&] {
            SourceRecord record;
            while (!job_.run.cancelled() && reader_->next(record)) {
                // An empty line would have sent nothing.
                notSent += record.text.isEmpty() ? 0 : 1;
                job_.run.yield();
            }
        });
        if (notSent > 0 && !job_.run.cancelled()) {
            outcome_.rowsNotStored += notSent;
            outcome_.notStoredFrom = nextLine;
            outcome_.notStoredTo = 0;
            guard_.report(labels_.execute,
                          QStringLiteral("Stopped after %1 refused rows; %2 lines of %3 were not sent.")
                              .arg(outcome_.refused.size())
                              .arg(notSent)
                              .arg(job_.path));
        }
    }

    // True when no record of the copy is left unread.
    bool atEnd() {
        SourceRecord rest;
        try {
            return !reader_->next(rest);
        } catch (const Failure&) {
            return false;
        }
    }

    void take(std::vector<RowReport> reports) {
        for (RowReport& report : reports) {
            if (report.outcome.kind == RowOutcome::Kind::InDoubt) {
                stop(std::move(report.outcome.text));
                outcome_.inDoubt.push_back(report.line);
            } else if (report.outcome.kind == RowOutcome::Kind::NotStored) {
                fileGone_ = fileGone_ || report.outcome.fileGone;
                lose(report.line, std::move(report.outcome.text));
            } else {
                refuse(report.line, std::move(report.outcome.text), report.late);
            }
        }
    }

    // A row known refused when it was given is reported with the provider's text alone; one known later names
    // its line.
    void refuse(qint64 line, QString text, bool late) {
        guard_.report(labels_.execute,
                      late ? QStringLiteral("%1 (line %2 of %3)").arg(text).arg(line).arg(job_.path) : text);
        outcome_.refused.push_back({line, std::move(text)});
    }

    // A row sent that the database's own failure kept from being stored; the first ends the sending.
    void lose(qint64 line, QString text) {
        stop(std::move(text));
        notStored(line);
        ++outcome_.notStoredSent;
    }

    // A row waiting for a request may learn its fate after rows read later.
    void notStored(qint64 line) {
        ++outcome_.rowsNotStored;
        outcome_.notStoredFrom = outcome_.notStoredFrom > 0 ? std::min(outcome_.notStoredFrom, line) : line;
        outcome_.notStoredTo = std::max(outcome_.notStoredTo, line);
    }

    // The database's own failure: the first ends the sending.
    void stop(QString text) {
        if (!stopped_) {
            stopped_ = true;
            outcome_.databaseFailure = std::move(text);
        }
    }

    // Sends the rows from first to last again: the copy is read from the last mark before them, then put
    // back where the row loop left it.
    void replay(qint64 first, qint64 last, const RowSender& sendAgain) {
        const qint64 resume = copy_->pos();
        const auto mark = std::upper_bound(marks_.begin(), marks_.end(), first,
                                           [](qint64 line, const Mark& m) { return line < m.line; });
        const auto putBack = [&] {
            if (!copy_->seek(resume)) {
                misplaced_ = true;
            }
        };
        try {
            if (mark == marks_.begin() || !copy_->seek(std::prev(mark)->offset)) {
                throw Failure(copy_->errorString());
            }
            std::optional<CopyReader> again;
            readCopy(again, std::prev(mark)->line);
            SourceRecord record;
            while (again->next(record) && record.line <= last) {
                job_.run.yield();
                if (record.line < first || record.quoteOpen) {
                    continue;
                }
                // The row loop's own values are still in use by the row that failed.
                const std::vector<Utf8Value>& values = replaySplitter_.values(record.text);
                if (!values.empty()) {
                    sendAgain(record.line, values);
                }
            }
        } catch (...) {
            putBack();
            throw;
        }
        putBack();
    }

    FileJob& job_;
    ErrorGuard& guard_;
    const PreparedFile& prepared_;
    const start_importing::RowLabels& labels_;
    const QByteArray separator_;
    RecordSplitter splitter_;
    RecordSplitter replaySplitter_;
    std::optional<CopyReader> reader_;
    QIODevice* copy_ = nullptr;
    struct Mark {
        qint64 offset;  // where the record begins in the copy
        qint64 line;    // the line it began on in the source
    };
    std::vector<Mark> marks_;  // every kMarkEvery-th record
    bool misplaced_ = false;   // the copy could not be put back where the row loop left it
    bool stopped_ = false;     // the database's own failure; nothing more is sent
    bool fileGone_ = false;    // that failure: the database file left its path
    FileOutcome outcome_;
    BatchWriter writer_;  // last: it finds the rows again through the members above
};

}  // namespace

FileOutcome sendRows(FileJob& job, const PreparedFile& prepared, const QString& table,
                     const start_importing::RowLabels& labels, qsizetype columns) {
    RowLoop loop(job, prepared, table, labels);
    if (job.options.padShortRows) {
        loop.padTo(size_t(columns));
    }
    const std::vector<ColumnFacts>& learnt = prepared.types.columns();
    if (job.options.typesFromData && job.options.mode == TableMode::Create && !learnt.empty() &&
        learnt.front().kind != ColumnKind::Text && learnt.front().kind != ColumnKind::Empty) {
        loop.emptyFirstFieldIsNull();
    }
    return loop.run(table);
}

}  // namespace lodestave
