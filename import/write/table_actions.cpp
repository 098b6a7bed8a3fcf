#include "import/write/file_job.h"
#include "import/write/prepared_file.h"
#include "import/write/row_loop.h"
#include "import/write/start_importing_steps.h"
#include "import/write/statements.h"

#include "core/failure.h"
#include "import/read/header_names.h"
#include "import/read/records.h"
#include "import/read/text_functions.h"

#include <optional>
#include <utility>

namespace lodestave {

namespace steps = start_importing;

namespace {

QString noColumnNames(const FileJob& job) {
    return QStringLiteral("The first line of ") + job.path + QStringLiteral(" gives no column names.");
}

// A table the database refused gets no rows: they would land in whatever table has that name.
FileOutcome createFillAndList(FileJob& job, PreparedFile& prepared, const QString& table,
                              QByteArray statement, qsizetype columns, const steps::CreateLabels& labels) {
    if (!job.guard.step(labels.create, [&] {
            job.connection.executeUtf8(std::exchange(statement, {}));
            // A server checks typed values as it would in an append: it learns the new columns first.
            if (job.options.typesFromData && job.connection.serverRequests()) {
                job.connection.columnCount(table);
            }
        })) {
        return {};
    }
    FileOutcome outcome = sendRows(job, prepared, table, labels.rows, columns);
    job.guard.step(labels.list, [&] { job.run.tables().insertAtTop(table); });
    return outcome;
}

// False when the file gets no table: its name is listed already (the file is skipped), holds "]", or the
// pattern is empty.
bool tableCanBeCreated(FileJob& job, const QString& table) {
    ErrorGuard& guard = job.guard;
    if (guard.holdsOrFailed(steps::kTableListed, [&] { return job.run.tables().contains(table); })) {
        guard.step(steps::kTableTaken, [&] { job.tableFree = false; });
        job.run.skipFile(QStringLiteral("the table %1 already exists").arg(table));
        return false;
    }
    if (table.contains(u']')) {
        guard.report(steps::kTableListed, bracketInNameMessage(table));
        return false;
    }
    return !guard.holdsOrFailed(steps::kNoNamePattern, [&] { return job.options.namePattern.isEmpty(); });
}

// The definitions of columns typed by what the data records showed; on a server, rows that fit its pages.
QByteArray typedColumns(FileJob& job, const PreparedFile& prepared, const QList<QByteArray>& names) {
    ServerRequests* server = job.connection.serverRequests();
    return server ? columnDefinitions(names, prepared.types.columns(), SqlEngine::Ase, server->maxPageSize())
                  : columnDefinitions(names, prepared.types.columns(), SqlEngine::Sqlite);
}

FileOutcome createFromFirstLine(FileJob& job, PreparedFile& prepared, const QString& table) {
    QByteArray statement;
    job.guard.step(steps::kFirstLineColumns, [&] {
        if (prepared.columnCount > 0) {
            statement = job.options.typesFromData
                            ? createTableFromColumns(table, typedColumns(job, prepared, prepared.names))
                            : createTableFromColumns(table, std::exchange(prepared.columns, {}));
        }
    });
    if (prepared.unnamedColumn) {
        job.guard.report(steps::kNoColumnNames, *prepared.unnamedColumn);
        return {};
    }
    if (statement.isEmpty()) {
        job.guard.report(steps::kNoColumnNames, noColumnNames(job));
        return {};
    }
    return createFillAndList(job, prepared, table, std::move(statement), prepared.columnCount,
                             steps::kCreateFromFirstLine);
}

// Asks for the name of each column of the first line, cleaned, until one answer is empty. False when an
// answer was empty: the question was cancelled.
bool askColumnNames(FileJob& job, qsizetype count, QList<QByteArray>& names) {
    QString answer;
    for (qsizetype j = 0; j < count; ++j) {
        job.guard.step(steps::kAskColumnName, [&] {
            answer = job.run.dialogs().columnName(
                j + 1, QStringLiteral("Enter name for column #") + QString::number(j + 1) + u':',
                kProductName);
        });
        job.guard.step(steps::kCleanColumnName, [&] { names.append(KeepLettersAndDigits(answer).toUtf8()); });
        if (answer.isEmpty()) {
            break;
        }
    }
    return !answer.isEmpty();
}

FileOutcome createFromTypedNames(FileJob& job, PreparedFile& prepared, const QString& table) {
    if (prepared.firstLineFields == 0) {
        job.guard.report(steps::kNoColumnNames, noColumnNames(job));
        return {};
    }
    QList<QByteArray> names;
    // A cancelled question means no table: nothing is sent and the name stays free.
    if (!askColumnNames(job, prepared.firstLineFields, names)) {
        job.run.skipFile(QStringLiteral("the column names were cancelled"));
        return {};
    }
    QByteArray statement = job.options.typesFromData
                               ? createTableFromColumns(table, typedColumns(job, prepared, names))
                               : createTableStatement(table, names, job.connection.columnType());
    return createFillAndList(job, prepared, table, std::move(statement), names.size(),
                             steps::kCreateFromTypedNames);
}

FileOutcome createTable(FileJob& job, PreparedFile& prepared) {
    const QString table = tableName(job.options.namePattern, job.index);
    if (!tableCanBeCreated(job, table)) {
        return {};
    }
    if (job.guard.holdsOrFailed(steps::kNamesFromFirstLine,
                                [&] { return job.options.headerRule == HeaderRule::FirstLine; })) {
        return createFromFirstLine(job, prepared, table);
    }
    if (job.guard.holdsOrFailed(steps::kNamesTyped,
                                [&] { return job.options.headerRule == HeaderRule::Typed; })) {
        return createFromTypedNames(job, prepared, table);
    }
    return {};
}

// The number of fields of the first data record; a file without data lines counts as 0 fields. When
// the copy cannot be read, that was reported.
Guarded<qsizetype> firstRecordFields(FileJob& job, PreparedFile& prepared) {
    ErrorGuard& guard = job.guard;
    const QByteArray separator = job.options.separator.toUtf8();
    std::optional<CopyReader> reader;
    if (!guard.step(steps::kOpenFirstRecord, [&] {
            reader.emplace(prepared.copy->rewind(), prepared.copy->path(), separator, job.options.quotes,
                           prepared.lineEnd, prepared.firstDataLine);
        })) {
        return Guarded<qsizetype>::reported();
    }
    SourceRecord first;
    if (!guard.step(steps::kReadFirstRecord, [&] { reader->next(first); })) {
        return Guarded<qsizetype>::reported();
    }
    RecordSplitter splitter(separator, job.options.quotes);
    const qsizetype fieldCount = qsizetype(splitter.fields(first.text).size());
    guard.step(steps::kCloseFirstRecord, [&] { reader.reset(); });
    return fieldCount;
}

// Each field goes to the table's column of its name; a name the table lacks costs the whole file, before any
// row is sent.
FileOutcome appendByName(FileJob& job, PreparedFile& prepared, const QString& table) {
    QStringList columns;
    if (!job.guard.step(steps::kColumnCount, [&] { columns = job.connection.columnNames(table); })) {
        return {};
    }
    const ColumnMatch match = matchColumnNames(prepared.names, columns);
    if (!match.unknown.isEmpty()) {
        job.guard.report(steps::kFieldsMatch, unknownColumnsMessage(job.path, table, match.unknown));
        return {};
    }
    if (!job.guard.step(steps::kFieldsMatch,
                        [&] { job.connection.setInsertColumns(table, match.columns); })) {
        return {};
    }
    return sendRows(job, prepared, table, steps::kAppendedRows, match.columns.size());
}

FileOutcome appendToTable(FileJob& job, PreparedFile& prepared) {
    ErrorGuard& guard = job.guard;
    const QString table = job.options.appendTable.value_or(QString());
    if (table.contains(u']')) {
        guard.report(steps::kColumnCount, bracketInNameMessage(table));
        return {};
    }
    if (job.options.headerOnly) {
        return appendByName(job, prepared, table);
    }
    int columns = 0;
    // Without the column count nothing can be checked, so nothing is sent.
    if (!guard.step(steps::kColumnCount, [&] {
            columns = job.connection.columnCount(table);
            job.connection.setInsertColumns(table, {});
        })) {
        return {};
    }
    Guarded<qsizetype> fieldCount = firstRecordFields(job, prepared);
    if (fieldCount.wasReported()) {
        return {};
    }
    // A first row that is short fits too when short rows are padded.
    const auto fits = [&] {
        return columns == *fieldCount || (job.options.padShortRows && *fieldCount < columns);
    };
    if (guard.holdsOrFailed(steps::kFieldsMatch, fits)) {
        return sendRows(job, prepared, table, steps::kAppendedRows, columns);
    }
    job.run.skipFile(QStringLiteral("the file has %1 columns, the table %2 has %3")
                         .arg(*fieldCount)
                         .arg(table)
                         .arg(columns));
    guard.step(steps::kMismatchMessage, [&] {
        job.run.dialogs().message(
            mismatchMessage(job.path, job.options.separator, *fieldCount, table, columns));
    });
    return {};
}

// The file's rejected lines are written now, from the copy the run read, while it still stands: the source
// may have changed since.
void keepRejectedLines(FileJob& job, PreparedFile& prepared, const FileOutcome& outcome) {
    if (outcome.refused.empty() && outcome.rowsNotStored == 0) {
        return;
    }
    CopyReader reader(prepared.copy->rewind(), prepared.copy->path(), job.options.separator.toUtf8(),
                      job.options.quotes, prepared.lineEnd, prepared.firstDataLine);
    job.run.keepRejects(outcome, reader, prepared.form);
}

FileOutcome tableAction(FileJob& job, PreparedFile& prepared) {
    if (job.guard.holdsOrFailed(steps::kCreateMode, [&] { return job.options.mode == TableMode::Create; })) {
        return createTable(job, prepared);
    }
    if (job.guard.holdsOrFailed(steps::kAppendMode, [&] { return job.options.mode == TableMode::Append; })) {
        return appendToTable(job, prepared);
    }
    return {};
}

}  // namespace

FileOutcome importFile(FileJob& job) {
    qint64 linesRead = 0;
    Guarded<PreparedFile> prepared = prepareWorkingCopy(job, linesRead);
    FileOutcome outcome;
    if (!prepared.wasReported() && !job.run.cancelled()) {
        outcome = tableAction(job, *prepared);
        keepRejectedLines(job, *prepared, outcome);
    }
    outcome.linesRead = linesRead;
    return outcome;
}

}  // namespace lodestave
