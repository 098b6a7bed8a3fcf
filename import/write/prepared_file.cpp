#include "import/write/prepared_file.h"

#include "core/failure.h"
#include "db/server_charset.h"
#include "import/read/header_names.h"
#include "import/read/records.h"
#include "import/read/source_file.h"
#include "import/read/text_functions.h"
#include "import/write/start_importing_steps.h"
#include "import/write/statements.h"

#include <QFile>

#include <utility>
#include <vector>

namespace lodestave {

namespace steps = start_importing;

namespace {

// Opens the source. False when that failed; it was reported.
bool openSource(FileJob& job, QFile& source, std::optional<SourceText>& text) {
    job.guard.step(steps::kSourceHandle, [] {});
    return job.guard.step(steps::kReadSource, [&] {
        openRegularFile(source);
        text.emplace(source, job.path, job.options.encoding);
    });
}

// A column named by the first line: its definition at once, or with types from the data its name, typed once
// every record has been seen.
void addColumn(const FileJob& job, PreparedFile& prepared, QByteArray name) {
    ++prepared.columnCount;
    if (job.options.typesFromData) {
        prepared.names.append(std::move(name));
    } else {
        appendColumn(prepared.columns, name, job.connection.columnType());
    }
}

// The first line, whether or not it is data: its number of fields, and in create mode with names from the
// first line the definitions of its columns.
void readFirstLine(const FileJob& job, QByteArrayView line, RecordSplitter& splitter,
                   PreparedFile& prepared) {
    const std::vector<QByteArrayView>& fields = splitter.fields(line);
    prepared.firstLineFields = qsizetype(fields.size());
    if (job.options.mode == TableMode::Append && job.options.headerOnly) {
        for (QByteArrayView field : fields) {
            prepared.names.append(field.toByteArray());
        }
        return;
    }
    if (job.options.mode != TableMode::Create || job.options.headerRule != HeaderRule::FirstLine) {
        return;
    }
    if (job.options.headerOnly) {
        // A line that only names the columns gives one column per field, whatever its name.
        for (const QByteArray& name : headerColumnNames(fields)) {
            addColumn(job, prepared, name);
        }
        return;
    }
    // A name cleaned away would make a column "[]", or two of them the same.
    if (const qsizetype unnamed = firstNameCleanedAway(fields); unnamed >= 0) {
        prepared.unnamedColumn = nameCleanedAwayMessage(job.path, unnamed, fields[size_t(unnamed)]);
        return;
    }
    for (QByteArrayView field : fields) {
        // An empty field gives no column; the test is made before cleaning.
        if (!field.isEmpty()) {
            addColumn(job, prepared, keepLettersAndDigitsUtf8(field));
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
        job.guard.report(steps::kReadSource, openQuoteMessage(record.line, job.path));
        return false;
    }
    const bool data = !(skipFirst && first);
    if (data && !job.guard.step(steps::kWriteCopy, [&] { prepared.copy->writeLine(record.text); })) {
        return false;
    }
    if (data && job.options.typesFromData && !record.quoteOpen) {
        prepared.types.addRow(splitter.fields(record.text));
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

// What learns the columns' types: on a server, a varchar's length counts the bytes of its character set.
ColumnTypes columnTypesFor(FileJob& job) {
    ServerRequests* server = job.connection.serverRequests();
    if (!server || !job.options.typesFromData) {
        return ColumnTypes();
    }
    ServerCharset& charset = server->serverCharset();
    return ColumnTypes(textLengthIn(charset, charset.name()));
}

// The lines turned out to end at carriage returns and the reading starts over: what the records read so far
// gave is dropped. False when the copy could not start over (reported).
bool startOver(FileJob& job, PreparedFile& prepared) {
    prepared.firstLineFields = 0;
    prepared.columns.clear();
    prepared.columnCount = 0;
    prepared.names.clear();
    prepared.types = columnTypesFor(job);
    prepared.unnamedColumn.reset();
    prepared.form.clear();
    return job.guard.step(steps::kWriteCopy, [&] { prepared.copy->startOver(); });
}

// Writes the data records of the source into the copy, each as UTF-8 followed by CR LF, and counts every
// line read. A record whose first line opens a quoted field that the file never closes is all the file:
// reported, and the copy is not made. False when the run was cancelled or a record could not be read or
// written (reported); the copy is then incomplete.
bool copyRecords(FileJob& job, SourceText& text, PreparedFile& prepared, qint64& lines) {
    ErrorGuard& guard = job.guard;
    const QByteArray separator = job.options.separator.toUtf8();
    std::optional<SourceReader> reader;
    if (!guard.step(steps::kReadSource,
                    [&] { reader.emplace(text, separator, job.options.quotes, job.path); })) {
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
        if (!guard.step(steps::kReadSource, [&] { step = reader->next(record); })) {
            return false;
        }
        if (step == SourceReader::Step::End) {
            lines = reader->linesRead();
            prepared.lineEnd = reader->lineEnd();
            return true;
        }
        if (step == SourceReader::Step::StartOver) {
            if (!startOver(job, prepared)) {
                return false;
            }
            first = true;
            continue;
        }
        if (!copyRecord(job, record, first, splitter, prepared)) {
            return false;
        }
        first = false;
    }
}

// The copy of a file that is not imported goes at once.
Guarded<PreparedFile> abandon(PreparedFile& prepared) {
    const QString path = prepared.copy->path();
    prepared.copy.reset();
    DeleteFileQuietly(path);
    return Guarded<PreparedFile>::reported();
}

}  // namespace

Guarded<PreparedFile> prepareWorkingCopy(FileJob& job, qint64& linesRead) {
    ErrorGuard& guard = job.guard;
    QFile source(job.path);
    std::optional<SourceText> text;
    if (!openSource(job, source, text)) {
        return Guarded<PreparedFile>::reported();
    }
    // A file still being written when the copy ends would give a torn last row.
    const FileState opened = openFileState(source);
    job.run.reading(&source);

    PreparedFile prepared;
    prepared.types = columnTypesFor(job);
    if (!guard.step(steps::kMakeCopy,
                    [&] { prepared.copy = std::make_unique<WorkingCopy>(workingCopyPath()); })) {
        return Guarded<PreparedFile>::reported();
    }
    qint64 lines = 0;
    if (!copyRecords(job, *text, prepared, lines)) {
        return abandon(prepared);
    }
    if (openFileState(source) != opened || pathFileState(job.path) != opened) {
        guard.report(steps::kReadSource,
                     job.path + QStringLiteral(" changed while it was being read; it is not imported."));
        return abandon(prepared);
    }
    linesRead = lines;
    guard.step(steps::kCloseSource, [&] { source.close(); });
    if (!guard.step(steps::kFinishCopy, [&] { prepared.copy->finishWriting(); })) {
        return abandon(prepared);
    }
    if (lines == 0) {
        // An empty file has no first line of its own; another file's must not stand in for it.
        guard.report(steps::kNoLines, job.path + QStringLiteral(" holds no lines."));
        return Guarded<PreparedFile>::reported();
    }
    return prepared;
}

}  // namespace lodestave
