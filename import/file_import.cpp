#include "core/failure.h"
#include "import/batch_writer.h"
#include "import/file_job.h"
#include "import/line_reader.h"
#include "import/records.h"
#include "import/source_file.h"
#include "import/statements.h"
#include "import/text_functions.h"
#include "import/working_copy.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lodestave {

namespace {

// What preparing the working copy leaves for the table actions.
struct PreparedFile {
    std::unique_ptr<WorkingCopy> copy;
    qint64 firstDataLine = 1;             // the line of the source that the copy's first record began on
    LineEnd lineEnd = LineEnd::LineFeed;  // how the source's lines end
    // The first line, whether or not it is data: its number of fields, and in create mode with names from
    // the first line the definitions of its columns, made while the line is read, so it is never copied.
    qsizetype firstLineFields = 0;
    QByteArray columns;
    // How its records stood in the source, for writing the rejected ones back from the copy.
    SourceForm form;
};

// The labels of the row loop in each of the three table actions.
struct RowLabels {
    int open;
    int read;
    int execute;
    int close;
};
constexpr RowLabels kRowsAfterFirstLineNames{210, 216, 240, 244};
constexpr RowLabels kRowsAfterTypedNames{272, 278, 300, 304};
constexpr RowLabels kAppendedRows{324, 330, 352, 356};

// Opens the source. False when that failed; it was reported.
bool openSource(FileJob& job, QFile& source, std::optional<SourceText>& text) {
    job.guard.step(124, [] {});
    return job.guard.step(126, [&] {
        openRegularFile(source);
        text.emplace(source, job.path, job.options.encoding);
    });
}

// The first line, whether or not it is data: its number of fields, and in create mode with names from the
// first line the definitions of its columns.
void readFirstLine(const FileJob& job, QByteArrayView line, RecordSplitter& splitter,
                   PreparedFile& prepared) {
    const std::vector<QByteArrayView>& fields = splitter.fields(line);
    prepared.firstLineFields = qsizetype(fields.size());
    if (job.options.mode == TableMode::Create && job.options.headerRule == HeaderRule::FirstLine) {
        for (QByteArrayView field : fields) {
            // An empty field gives no column; the test is made before cleaning.
            if (!field.isEmpty()) {
                appendColumn(prepared.columns, keepLettersAndDigitsUtf8(field), job.connection.columnType());
            }
        }
    }
}

// Writes one record into the copy, the first one only when it is data, and reads the first line while it is
// at hand, so it is never copied. A first record whose quoted field the file never closes is all the file:
// reported. False when the record could not be written (reported).
bool copyRecord(FileJob& job, const SourceRecord& record, bool first, RecordSplitter& splitter,
                PreparedFile& prepared) {
    const bool skipFirst = SkipFirstLine(job.options);
    if (first && record.quoteOpen) {
        job.guard.report(126, openQuoteMessage(record.line, job.path));
        return false;
    }
    if (!(skipFirst && first) && !job.guard.step(176, [&] { prepared.copy->writeLine(record.text); })) {
        return false;
    }
    prepared.form.note(record.text, record.raw, record.line, record.quoteOpen);
    if (first) {
        if (skipFirst) {
            prepared.form.keepFirstLine(record.raw);  // the copy does not hold it
        }
        readFirstLine(job, record.text, splitter, prepared);
        prepared.firstDataLine = skipFirst ? record.line + record.lines : 1;
    }
    return true;
}

// Writes the data records of the source into the copy, each as UTF-8 followed by CR LF, and counts every
// line read. A record whose first line opens a quoted field that the file never closes is all the file:
// reported, and the copy is not made. False when the run was cancelled or a record could not be read or
// written (reported); the copy is then incomplete.
bool copyRecords(FileJob& job, SourceText& text, PreparedFile& prepared, qint64& lines) {
    ErrorGuard& guard = job.guard;
    const QByteArray separator = job.options.separator.toUtf8();
    std::optional<SourceReader> reader;
    if (!guard.step(126, [&] { reader.emplace(text, separator, job.options.quotes, job.path); })) {
        return false;
    }
    RecordSplitter splitter(separator, job.options.quotes);
    prepared.form.start(text.mark(), text.wholeEncoding(), job.options.encoding);
    bool first = true;
    for (;;) {
        job.run.yield();
        if (job.run.cancelled()) {
            return false;
        }
        SourceRecord record;
        SourceReader::Step step = SourceReader::Step::End;
        if (!guard.step(126, [&] { step = reader->next(record); })) {
            return false;
        }
        if (step == SourceReader::Step::End) {
            lines = reader->linesRead();
            prepared.lineEnd = reader->lineEnd();
            return true;
        }
        if (step == SourceReader::Step::StartOver) {
            first = true;
            prepared.columns.clear();
            prepared.form.clear();
            if (!guard.step(176, [&] { prepared.copy->startOver(); })) {
                return false;
            }
            continue;
        }
        if (!copyRecord(job, record, first, splitter, prepared)) {
            return false;
        }
        first = false;
    }
}

// Streams the source into the working copy: the data records, each as UTF-8 followed by CR LF. A failure of
// the source or of the copy is reported and the file gets no table action; nothing of it is imported.
std::optional<PreparedFile> prepareWorkingCopy(FileJob& job) {
    ErrorGuard& guard = job.guard;
    QFile source(job.path);
    std::optional<SourceText> text;
    if (!openSource(job, source, text)) {
        return std::nullopt;
    }
    // A file still being written when the copy ends would give a torn last row.
    const FileState opened = openFileState(source);
    job.run.reading(&source);

    PreparedFile prepared;
    if (!guard.step(174, [&] { prepared.copy = std::make_unique<WorkingCopy>(workingCopyPath()); })) {
        return std::nullopt;
    }
    const auto abandon = [&] {
        const QString path = prepared.copy->path();
        prepared.copy.reset();
        DeleteFileQuietly(path);
        return std::nullopt;
    };
    qint64 lines = 0;
    if (!copyRecords(job, *text, prepared, lines)) {
        return abandon();
    }
    if (openFileState(source) != opened || pathFileState(job.path) != opened) {
        guard.report(126, job.path + QStringLiteral(" changed while it was being read; it is not imported."));
        return abandon();
    }
    job.run.fileReport().linesRead = lines;
    guard.step(148, [&] { source.close(); });
    if (!guard.step(178, [&] { prepared.copy->finishWriting(); })) {
        return abandon();
    }
    if (lines == 0) {
        // An empty file has no first line of its own; another file's must not stand in for it.
        guard.report(170, job.path + QStringLiteral(" holds no lines."));
        return std::nullopt;
    }
    return prepared;
}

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
    RowLoop(FileJob& job, const PreparedFile& prepared, const QString& table, const RowLabels& labels)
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
        job_.connection.setRowsPerRequest(job_.options.rowsPerRequest);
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
            guard_.report(labels_.execute,
                          fileGone_ ? fileLeftItsPath(outcome_.databaseFailure, job_.path)
                                    : rowsNotStored(outcome_.databaseFailure, job_.path, outcome_) +
                                          rowsInDoubt(outcome_.inDoubt));
        }
        outcome_.rowsStored = writer_.stored();
        return std::move(outcome_);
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
    const RowLabels& labels_;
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

FileOutcome sendRows(FileJob& job, const PreparedFile& prepared, const QString& table,
                     const RowLabels& labels) {
    return RowLoop(job, prepared, table, labels).run(table);
}

QString noColumnNames(const FileJob& job) {
    return QStringLiteral("The first line of ") + job.path + QStringLiteral(" gives no column names.");
}

// What creating a table does at which label: the create statement, the rows, the entry in the table list.
struct CreateLabels {
    int create;
    RowLabels rows;
    int list;
};
constexpr CreateLabels kCreateFromFirstLine{208, kRowsAfterFirstLineNames, 246};
constexpr CreateLabels kCreateFromTypedNames{270, kRowsAfterTypedNames, 306};

// A table the database refused gets no rows: they would land in whatever table has that name.
FileOutcome createFillAndList(FileJob& job, PreparedFile& prepared, const QString& table,
                              QByteArray statement, const CreateLabels& labels) {
    if (!job.guard.step(labels.create, [&] { job.connection.executeUtf8(std::exchange(statement, {})); })) {
        return {};
    }
    FileOutcome outcome = sendRows(job, prepared, table, labels.rows);
    job.guard.step(labels.list, [&] { job.run.tables().insertAtTop(table); });
    return outcome;
}

// False when the file gets no table: its name is listed already (the file is skipped), holds "]", or the
// pattern is empty.
bool tableCanBeCreated(FileJob& job, const QString& table) {
    ErrorGuard& guard = job.guard;
    if (guard.holdsOrFailed(182, [&] { return job.run.tables().contains(table); })) {
        guard.step(308, [&] { job.tableFree = false; });
        job.run.skipFile(QStringLiteral("the table %1 already exists").arg(table));
        return false;
    }
    if (table.contains(u']')) {
        guard.report(182, bracketInNameMessage(table));
        return false;
    }
    return !guard.holdsOrFailed(184, [&] { return job.options.namePattern.isEmpty(); });
}

FileOutcome createFromFirstLine(FileJob& job, PreparedFile& prepared, const QString& table) {
    QByteArray columns;
    job.guard.step(188, [&] { columns = std::move(prepared.columns); });
    if (columns.isEmpty()) {
        job.guard.report(208, noColumnNames(job));
        return {};
    }
    QByteArray statement = createTableFromColumns(table, QByteArrayView(columns));
    columns = {};
    return createFillAndList(job, prepared, table, std::move(statement), kCreateFromFirstLine);
}

// Asks for the name of each column of the first line, cleaned, until one answer is empty. False when an
// answer was empty: the question was cancelled.
bool askColumnNames(FileJob& job, qsizetype count, QList<QByteArray>& names) {
    QString answer;
    for (qsizetype j = 0; j < count; ++j) {
        job.guard.step(256, [&] {
            answer = job.run.dialogs().columnName(
                j + 1, QStringLiteral("Enter name for column #") + QString::number(j + 1) + u':',
                kProductName);
        });
        job.guard.step(258, [&] { names.append(KeepLettersAndDigits(answer).toUtf8()); });
        if (answer.isEmpty()) {
            break;
        }
    }
    return !answer.isEmpty();
}

FileOutcome createFromTypedNames(FileJob& job, PreparedFile& prepared, const QString& table) {
    if (prepared.firstLineFields == 0) {
        job.guard.report(208, noColumnNames(job));
        return {};
    }
    QList<QByteArray> names;
    // A cancelled question means no table: nothing is sent and the name stays free.
    if (!askColumnNames(job, prepared.firstLineFields, names)) {
        job.run.skipFile(QStringLiteral("the column names were cancelled"));
        return {};
    }
    return createFillAndList(job, prepared, table,
                             createTableStatement(table, names, job.connection.columnType()),
                             kCreateFromTypedNames);
}

FileOutcome createTable(FileJob& job, PreparedFile& prepared) {
    const QString table = tableName(job.options.namePattern, job.index);
    if (!tableCanBeCreated(job, table)) {
        return {};
    }
    if (job.guard.holdsOrFailed(186, [&] { return job.options.headerRule == HeaderRule::FirstLine; })) {
        return createFromFirstLine(job, prepared, table);
    }
    if (job.guard.holdsOrFailed(248, [&] { return job.options.headerRule == HeaderRule::Typed; })) {
        return createFromTypedNames(job, prepared, table);
    }
    return {};
}

// The number of fields of the first data record; a file without data lines counts as 0 fields. None when
// the copy cannot be read (reported).
std::optional<qsizetype> firstRecordFields(FileJob& job, PreparedFile& prepared) {
    ErrorGuard& guard = job.guard;
    const QByteArray separator = job.options.separator.toUtf8();
    std::optional<CopyReader> reader;
    if (!guard.step(314, [&] {
            reader.emplace(prepared.copy->rewind(), prepared.copy->path(), separator, job.options.quotes,
                           prepared.lineEnd, prepared.firstDataLine);
        })) {
        return std::nullopt;
    }
    SourceRecord first;
    if (!guard.step(316, [&] { reader->next(first); })) {
        return std::nullopt;
    }
    RecordSplitter splitter(separator, job.options.quotes);
    const qsizetype fieldCount = qsizetype(splitter.fields(first.text).size());
    guard.step(320, [&] { reader.reset(); });
    return fieldCount;
}

FileOutcome appendToTable(FileJob& job, PreparedFile& prepared) {
    ErrorGuard& guard = job.guard;
    const QString table = job.options.appendTable.value_or(QString());
    if (table.contains(u']')) {
        guard.report(312, bracketInNameMessage(table));
        return {};
    }
    int columns = 0;
    // Without the column count nothing can be checked, so nothing is sent.
    if (!guard.step(312, [&] { columns = job.connection.columnCount(table); })) {
        return {};
    }
    const std::optional<qsizetype> fieldCount = firstRecordFields(job, prepared);
    if (!fieldCount) {
        return {};
    }
    if (guard.holdsOrFailed(322, [&] { return columns == *fieldCount; })) {
        return sendRows(job, prepared, table, kAppendedRows);
    }
    job.run.skipFile(QStringLiteral("the file has %1 columns, the table %2 has %3")
                         .arg(*fieldCount)
                         .arg(table)
                         .arg(columns));
    guard.step(358, [&] {
        job.run.dialogs().message(
            mismatchMessage(job.path, job.options.separator, *fieldCount, table, columns));
    });
    return {};
}

// The file's rejected lines are written now, from the copy the run read, while it still stands: the source
// may have changed since.
void stageRejectedLines(FileJob& job, PreparedFile& prepared, const FileOutcome& outcome) {
    if (outcome.refused.empty() && outcome.rowsNotStored == 0) {
        return;
    }
    FileReport& file = job.run.fileReport();
    try {
        const QString path = stagedRejectsPath(job.index);
        CopyReader reader(prepared.copy->rewind(), prepared.copy->path(), job.options.separator.toUtf8(),
                          job.options.quotes, prepared.lineEnd, prepared.firstDataLine);
        stageRejects(outcome, file.firstLineIsHeader, reader, prepared.form, path, [&] { job.run.yield(); });
        file.rejectsStaged = path;
    } catch (const Failure& failure) {
        file.rejectsProblem = failure.description();
    }
}

FileOutcome tableAction(FileJob& job, PreparedFile& prepared) {
    if (job.guard.holdsOrFailed(180, [&] { return job.options.mode == TableMode::Create; })) {
        return createTable(job, prepared);
    }
    if (job.guard.holdsOrFailed(310, [&] { return job.options.mode == TableMode::Append; })) {
        return appendToTable(job, prepared);
    }
    return {};
}

}  // namespace

FileOutcome importFile(FileJob& job) {
    std::optional<PreparedFile> prepared = prepareWorkingCopy(job);
    if (!prepared || job.run.cancelled()) {
        return {};
    }
    FileOutcome outcome = tableAction(job, *prepared);
    stageRejectedLines(job, *prepared, outcome);
    return outcome;
}

}  // namespace lodestave
