#include "core/failure.h"
#include "import/file_job.h"
#include "import/line_reader.h"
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
    qint64 firstDataLine = 1;  // the line of the source that is the copy's first line
    // The first line, whether or not it is data: its number of fields, and in create mode with names from
    // the first line the definitions of its columns, made while the line is read, so it is never copied.
    qsizetype firstLineFields = 0;
    QByteArray columns;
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

// A line of the working copy is the UTF-8 of a source line: up to three bytes for each byte read.
constexpr qsizetype kMaxCopyLineBytes = 3 * kMaxLineBytes + 2;

// Opens the source. False when that failed; it was reported.
bool openSource(FileJob& job, QFile& source, std::optional<SourceText>& text) {
    job.guard.step(124, [] {});
    return job.guard.step(126, [&] {
        openRegularFile(source);
        text.emplace(source);
    });
}

// The first line, whether or not it is data: its number of fields, and in create mode with names from the
// first line the definitions of its columns.
void readFirstLine(const FileJob& job, QByteArrayView line, QByteArrayView separator,
                   PreparedFile& prepared) {
    std::vector<QByteArrayView> fields;
    splitFieldsInto(line, separator, fields);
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

// Writes the data lines of the source into the copy, each as UTF-8, and counts every line read. A source
// without any carriage return has its lines ended by line feeds, one with any by CR or CR LF: the lines are
// read as ended by line feeds until a carriage return is read, and then read and copied again from the start.
// False when the run was cancelled or a line could not be read or written (reported); the copy is then
// incomplete.
bool copyLines(FileJob& job, SourceText& text, PreparedFile& prepared, qint64& lines) {
    ErrorGuard& guard = job.guard;
    const bool skipFirst = SkipFirstLine(job.options);
    prepared.firstDataLine = skipFirst ? 2 : 1;
    LineEnd lineEnd = LineEnd::LineFeed;
    std::optional<LineReader> reader;
    const auto startReading = [&] {
        return guard.step(126, [&] { reader.emplace(text.rewind(), lineEnd, true, job.path); });
    };
    if (!startReading()) {
        return false;
    }
    QByteArray converted;
    const QByteArray separator = job.options.separator.toUtf8();
    for (;;) {
        job.run.yield();
        if (job.run.cancelled()) {
            return false;
        }
        QByteArrayView line;
        bool more = false;
        if (!guard.step(126, [&] { more = reader->next(line); })) {
            return false;
        }
        if (lineEnd == LineEnd::LineFeed && reader->sawCarriageReturn()) {
            lineEnd = LineEnd::CarriageReturn;
            lines = 0;
            prepared.columns.clear();
            if (!guard.step(176, [&] { prepared.copy->startOver(); }) || !startReading()) {
                return false;
            }
            continue;
        }
        if (!more) {
            return true;
        }
        if (!isValidUtf8(line)) {
            converted.clear();
            appendWindows1252AsUtf8(line, converted);
            line = converted;
        }
        if (!(skipFirst && lines == 0) && !guard.step(176, [&] { prepared.copy->writeLine(line); })) {
            return false;
        }
        if (lines == 0) {
            // Read while the line is at hand, so it is never copied.
            readFirstLine(job, line, QByteArrayView(separator), prepared);
        }
        ++lines;
    }
}

// Streams the source into the working copy: the data lines, each as UTF-8 followed by CR LF. A failure of the
// source or of the copy is reported and the file gets no table action; nothing of it is imported.
std::optional<PreparedFile> prepareWorkingCopy(FileJob& job) {
    ErrorGuard& guard = job.guard;
    QFile source(job.path);
    std::optional<SourceText> text;
    if (!openSource(job, source, text)) {
        return std::nullopt;
    }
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
    if (!copyLines(job, *text, prepared, lines)) {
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

// With a limit on refused rows (the command line's --max-errors): true once the file has reached it, counting
// every report at its row label, also those made when a failed batch is sent again row by row.
bool refusedRowLimitReached(const FileJob& job, const RowLabels& labels, qsizetype refusedBefore) {
    return job.options.maxRefusedRows &&
           job.guard.reportsAt(labels.execute) - refusedBefore >= *job.options.maxRefusedRows;
}

// The rest of the file is counted, not sent, and the file is reported once at its row label.
void reportLinesNotSent(FileJob& job, LineReader& reader, const RowLabels& labels, qsizetype refused,
                        qint64 nextLine) {
    qint64 notSent = 0;
    job.guard.step(labels.read, [&] {
        QByteArrayView line;
        while (!job.run.cancelled() && reader.next(line)) {
            // An empty line would have sent nothing.
            notSent += line.isEmpty() ? 0 : 1;
            job.run.yield();
        }
    });
    if (notSent > 0 && !job.run.cancelled()) {
        FileReport& file = job.run.fileReport();
        file.rowsNotStored += notSent;
        file.notStoredFrom = nextLine;
        file.notStoredTo = 0;
        job.guard.report(labels.execute,
                         QStringLiteral("Stopped after %1 refused rows; %2 lines of %3 were not sent.")
                             .arg(refused)
                             .arg(notSent)
                             .arg(job.path));
    }
}

QString rowsNotStored(const QString& text, const QString& path, qint64 count, qint64 first, qint64 last) {
    if (count == 1) {
        return QStringLiteral("%1: 1 row of %2 was not stored (line %3).").arg(text, path).arg(first);
    }
    return QStringLiteral("%1: %2 rows of %3 were not stored (lines %4 to %5).")
        .arg(text)
        .arg(count)
        .arg(path)
        .arg(first)
        .arg(last);
}

// The values of a line of the working copy; false for an empty line, which sends nothing.
bool rowValuesOf(QByteArrayView line, QByteArrayView separator, std::vector<QByteArrayView>& fields,
                 std::vector<Utf8Value>& values) {
    splitFieldsInto(line, separator, fields);
    values.clear();
    for (size_t k = 0; k < fields.size(); ++k) {
        values.push_back(fieldValue(qsizetype(k), fields[k]));
    }
    return !fields.empty();
}

// Where the rows of a failed batch are found again: the place of every kMarkEvery-th line of the working copy
// is noted while the rows are sent, and the copy is read again from the last note before the batch, through
// the same handle, which is then put back where the row loop left it.
constexpr qint64 kMarkEvery = 1024;

// One statement per line of the working copy; an empty line sends nothing. A refused row is reported and
// costs that row only. When the database itself fails, the file's remaining rows are not sent into the same
// failure one by one: the rows not stored are counted and reported once.
class RowLoop {
  public:
    RowLoop(FileJob& job, const PreparedFile& prepared, const QString& table, const RowLabels& labels)
        : job_(job),
          guard_(job.guard),
          prepared_(prepared),
          table_(table),
          labels_(labels),
          separator_(job.options.separator.toUtf8()) {}
    Q_DISABLE_COPY_MOVE(RowLoop)

    void run() {
        if (!open()) {
            return;
        }
        job_.run.reading(copy_, table_);
        job_.connection.setRowReplay(
            [this](qint64 first, qint64 last, const RowSender& send) { replay(first, last, send); });
        sendLines();
        // A cancel that came after the last row leaves the table whole.
        if (!job_.run.cancelled() || atEnd()) {
            job_.run.tableFilled();
        }
        std::optional<BatchFailure> batch;
        guard_.step(labels_.close, [&] {
            reader_.reset();
            try {
                job_.connection.flush();
            } catch (BatchFailure& failure) {
                batch = std::move(failure);
            }
        });
        job_.connection.setRowReplay({});
        if (batch) {
            reportBatch(*batch);
        }
        if (stopped_) {
            reportRowsNotStored();
        }
    }

  private:
    bool open() {
        return guard_.step(labels_.open, [&] {
            copy_ = &prepared_.copy->rewind();
            reader_.emplace(*copy_, LineEnd::CarriageReturn, false, prepared_.copy->path(),
                            kMaxCopyLineBytes);
        });
    }

    // The next line of the copy; false at its end or when it cannot be read (reported).
    bool nextLine(QByteArrayView& line) {
        bool more = false;
        return guard_.step(labels_.read, [&] {
            if (misplaced_) {
                throw Failure(
                    QStringLiteral("Cannot read the working copy %1 again.").arg(prepared_.copy->path()));
            }
            more = reader_->next(line);
        }) && more;
    }

    void sendLines() {
        std::vector<QByteArrayView> fields;
        std::vector<Utf8Value> values;
        refusedBefore_ = guard_.reportsAt(labels_.execute);
        qint64 lineNumber = prepared_.firstDataLine - 1;
        for (;;) {
            job_.run.yield();
            if (job_.run.cancelled()) {
                return;
            }
            QByteArrayView line;
            if (!nextLine(line)) {
                return;
            }
            if ((lineNumber - prepared_.firstDataLine + 1) % kMarkEvery == 0) {
                marks_.push_back(reader_->lineStart());
            }
            ++lineNumber;
            if (!rowValuesOf(line, QByteArrayView(separator_), fields, values)) {
                continue;
            }
            if (stopped_) {
                ++stopped_->lost;
                stopped_->lastLost = lineNumber;
                continue;
            }
            sendRow(values, lineNumber);
            if (job_.run.cancelled()) {
                return;
            }
            if (refusedRowLimitReached(job_, labels_, refusedBefore_)) {
                reportLinesNotSent(job_, *reader_, labels_,
                                   guard_.reportsAt(labels_.execute) - refusedBefore_, lineNumber + 1);
                return;
            }
        }
    }

    void sendRow(const std::vector<Utf8Value>& values, qint64 lineNumber) {
        std::optional<BatchFailure> batch;
        const bool sent = guard_.step(labels_.execute, [&] {
            try {
                job_.connection.insertRowUtf8(table_, values, lineNumber);
            } catch (BatchFailure& failure) {
                batch = std::move(failure);
            }
        });
        if (!sent) {
            job_.run.rowRefused(lineNumber);
        }
        if (batch) {
            reportBatch(*batch);
        }
        job_.run.rowSent(sent && !batch);
    }

    // True when no line of the copy is left unread.
    bool atEnd() {
        QByteArrayView rest;
        try {
            return !reader_->next(rest);
        } catch (const Failure&) {
            return false;
        }
    }

    void reportBatch(BatchFailure& failure) {
        for (const RefusedRow& row : failure.refused) {
            job_.run.fileReport().refused.push_back({row.line, row.text});
            guard_.report(labels_.execute,
                          QStringLiteral("%1 (line %2 of %3)").arg(row.text).arg(row.line).arg(job_.path));
        }
        if (failure.databaseFailed && !stopped_) {
            // The rows lost so far had all been sent; later ones are counted without being sent.
            job_.run.fileReport().notStoredSent = failure.lost;
            stopped_ = std::move(failure);
        }
    }

    void reportRowsNotStored() {
        FileReport& file = job_.run.fileReport();
        file.rowsNotStored = stopped_->lost;
        file.notStoredFrom = stopped_->firstLost;
        file.notStoredTo = stopped_->lastLost;
        guard_.report(labels_.execute, rowsNotStored(stopped_->databaseText, job_.path, stopped_->lost,
                                                     stopped_->firstLost, stopped_->lastLost));
    }

    // Sends the rows from first to last again: the copy is read from the last mark before them, then put
    // back where the row loop left it.
    void replay(qint64 first, qint64 last, const RowSender& sendAgain) {
        const qint64 resume = copy_->pos();
        const qint64 mark =
            std::min((first - prepared_.firstDataLine) / kMarkEvery, qint64(marks_.size()) - 1);
        const auto putBack = [&] {
            if (!copy_->seek(resume)) {
                misplaced_ = true;
            }
        };
        try {
            if (mark < 0 || !copy_->seek(marks_[size_t(mark)])) {
                throw Failure(copy_->errorString());
            }
            LineReader again(*copy_, LineEnd::CarriageReturn, false, prepared_.copy->path(),
                             kMaxCopyLineBytes);
            std::vector<QByteArrayView> fields;
            std::vector<Utf8Value> values;
            QByteArrayView line;
            for (qint64 number = prepared_.firstDataLine + mark * kMarkEvery;
                 number <= last && again.next(line); ++number) {
                job_.run.yield();
                if (number >= first && rowValuesOf(line, QByteArrayView(separator_), fields, values)) {
                    sendAgain(number, values);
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
    const QString& table_;
    const RowLabels& labels_;
    const QByteArray separator_;
    std::optional<LineReader> reader_;
    QIODevice* copy_ = nullptr;
    std::vector<qint64> marks_;            // marks_[i]: where the copy's line i * kMarkEvery + 1 begins
    bool misplaced_ = false;               // the copy could not be put back where the row loop left it
    std::optional<BatchFailure> stopped_;  // the database's own failure; nothing more is sent
    qsizetype refusedBefore_ = 0;
};

void sendRows(FileJob& job, const PreparedFile& prepared, const QString& table, const RowLabels& labels) {
    RowLoop(job, prepared, table, labels).run();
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
void createFillAndList(FileJob& job, PreparedFile& prepared, const QString& table, QByteArray statement,
                       const CreateLabels& labels) {
    if (!job.guard.step(labels.create, [&] { job.connection.executeUtf8(std::exchange(statement, {})); })) {
        return;
    }
    sendRows(job, prepared, table, labels.rows);
    job.guard.step(labels.list, [&] { job.run.tables().insertAtTop(table); });
}

// False when the file gets no table: its name is listed already (the file is skipped), holds "]", or the
// pattern is empty.
bool tableCanBeCreated(FileJob& job, const QString& table) {
    ErrorGuard& guard = job.guard;
    if (guard.test(182, [&] { return job.run.tables().contains(table); })) {
        guard.step(308, [&] { job.tableFree = false; });
        job.run.skipFile(QStringLiteral("the table %1 already exists").arg(table));
        return false;
    }
    if (table.contains(u']')) {
        guard.report(182, bracketInNameMessage(table));
        return false;
    }
    return !guard.test(184, [&] { return job.options.namePattern.isEmpty(); });
}

void createFromFirstLine(FileJob& job, PreparedFile& prepared, const QString& table) {
    QByteArray columns;
    job.guard.step(188, [&] { columns = std::move(prepared.columns); });
    if (columns.isEmpty()) {
        job.guard.report(208, noColumnNames(job));
        return;
    }
    QByteArray statement = createTableFromColumns(table, QByteArrayView(columns));
    columns = {};
    createFillAndList(job, prepared, table, std::move(statement), kCreateFromFirstLine);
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

void createFromTypedNames(FileJob& job, PreparedFile& prepared, const QString& table) {
    if (prepared.firstLineFields == 0) {
        job.guard.report(208, noColumnNames(job));
        return;
    }
    QList<QByteArray> names;
    // A cancelled question means no table: nothing is sent and the name stays free.
    if (!askColumnNames(job, prepared.firstLineFields, names)) {
        job.run.skipFile(QStringLiteral("the column names were cancelled"));
        return;
    }
    createFillAndList(job, prepared, table, createTableStatement(table, names, job.connection.columnType()),
                      kCreateFromTypedNames);
}

void createTable(FileJob& job, PreparedFile& prepared) {
    const QString table = tableName(job.options.namePattern, job.index);
    if (!tableCanBeCreated(job, table)) {
        return;
    }
    if (job.guard.test(186, [&] { return job.options.headerRule == HeaderRule::FirstLine; })) {
        createFromFirstLine(job, prepared, table);
    } else if (job.guard.test(248, [&] { return job.options.headerRule == HeaderRule::Typed; })) {
        createFromTypedNames(job, prepared, table);
    }
}

void appendToTable(FileJob& job, PreparedFile& prepared) {
    ErrorGuard& guard = job.guard;
    const QString table = job.options.appendTable.value_or(QString());
    if (table.contains(u']')) {
        guard.report(312, bracketInNameMessage(table));
        return;
    }
    int columns = 0;
    // Without the column count nothing can be checked, so nothing is sent.
    if (!guard.step(312, [&] { columns = job.connection.columnCount(table); })) {
        return;
    }
    std::optional<LineReader> reader;
    if (!guard.step(314, [&] {
            reader.emplace(prepared.copy->rewind(), LineEnd::CarriageReturn, false, prepared.copy->path(),
                           kMaxCopyLineBytes);
        })) {
        return;
    }
    // A file without data lines counts as 0 fields.
    QByteArrayView line;
    if (!guard.step(316, [&] { reader->next(line); })) {
        return;
    }
    const QByteArray separator = job.options.separator.toUtf8();
    std::vector<QByteArrayView> fields;
    splitFieldsInto(line, QByteArrayView(separator), fields);
    const qsizetype fieldCount = qsizetype(fields.size());
    guard.step(320, [&] { reader.reset(); });

    if (guard.test(322, [&] { return columns == fieldCount; })) {
        sendRows(job, prepared, table, kAppendedRows);
    } else {
        job.run.skipFile(QStringLiteral("the file has %1 columns, the table %2 has %3")
                             .arg(fieldCount)
                             .arg(table)
                             .arg(columns));
        guard.step(358, [&] {
            job.run.dialogs().message(
                mismatchMessage(job.path, job.options.separator, fieldCount, table, columns));
        });
    }
}

}  // namespace

void importFile(FileJob& job) {
    std::optional<PreparedFile> prepared = prepareWorkingCopy(job);
    if (!prepared || job.run.cancelled()) {
        return;
    }
    if (job.guard.test(180, [&] { return job.options.mode == TableMode::Create; })) {
        createTable(job, *prepared);
    } else if (job.guard.test(310, [&] { return job.options.mode == TableMode::Append; })) {
        appendToTable(job, *prepared);
    }
}

}  // namespace lodestave
