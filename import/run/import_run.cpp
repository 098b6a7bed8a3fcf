#include "import/run/import_run.h"

#include "import/run/rejects.h"

#include "import/read/text_encoding.h"
#include "import/read/text_functions.h"
#include "import/read/working_copy.h"
#include "import/write/start_importing_steps.h"
#include "import/write/statements.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace lodestave {

namespace steps = start_importing;

namespace {

const QString kNoFiles = QStringLiteral("No files added.");
const QString kSelectTable = QStringLiteral("Please select a table.");
const QString kNameExists = QStringLiteral("Table name already exists.");
const QString kDone = QStringLiteral("Done.");
const QString kTablesExist = QStringLiteral("Table(s) already exist.");
const QString kCancelled = QStringLiteral("Import cancelled.");
// Files named one by one in the cancel message; the rest are counted.
constexpr int kNotStartedListed = 10;

}  // namespace

QString cancelledMessage(const CancelSummary& summary) {
    const QString nl = QStringLiteral("\r\n");
    QString text = kCancelled;
    if (!summary.table.isEmpty()) {
        text += nl;
        text += summary.appended ? QStringLiteral("%1 was cut short: %L2 rows of %3 were added to it.")
                                       .arg(summary.table)
                                       .arg(summary.rowsStored)
                                       .arg(summary.path)
                                 : QStringLiteral("%1 was cut short: it holds the first %L2 rows of %3.")
                                       .arg(summary.table)
                                       .arg(summary.rowsStored)
                                       .arg(summary.path);
    }
    if (!summary.notStarted.isEmpty()) {
        text += nl + QStringLiteral("Not started:");
        for (const QString& path :
             summary.notStarted.first(qMin(summary.notStarted.size(), kNotStartedListed))) {
            text += nl + path;
        }
        if (summary.notStarted.size() > kNotStartedListed) {
            text += nl + QStringLiteral("and %1 more.").arg(summary.notStarted.size() - kNotStartedListed);
        }
    }
    return text;
}

ImportRun::ImportRun(Dialogs& dialogs, TableList& tables, ImportHooks hooks, ConnectionFactory openConnection,
                     RunSetup setup)
    : dialogs_(dialogs),
      errors_(dialogs),
      tables_(tables),
      hooks_(std::move(hooks)),
      connections_(std::move(openConnection)),
      setup_(std::move(setup)),
      yielder_(
          [this] {
              if (hooks_.progress) {
                  if (device_) {
                      progress_.bytesRead = device_->pos();
                      progress_.bytesTotal = device_->isSequential() ? -1 : device_->size();
                  }
                  hooks_.progress(progress_);
              }
              if (hooks_.yield) {
                  hooks_.yield();
              }
          },
          hooks_.yieldEveryMs) {
    errors_.setShownPerGroup(setup_.errorsShownPerFile);
}

// The file under way counts as started once its rows began to go to a table.
ImportRun::Stage ImportRun::stage() const {
    if (filling_) {
        return Stage::Filling;
    }
    return progress_.table.isEmpty() ? Stage::NotStarted : Stage::Done;
}

void ImportRun::summarise(const QStringList& files, int stoppedAt, const ImportOptions& options,
                          qint64 rowsStored) {
    const Stage reached = stage();
    if (reached == Stage::Filling) {
        summary_.table = progress_.table;
        summary_.appended = options.mode == TableMode::Append;
        summary_.rowsStored = rowsStored;
        summary_.path = files.at(stoppedAt - 1);
    }
    const int firstNotStarted = reached == Stage::NotStarted ? stoppedAt : stoppedAt + 1;
    summary_.notStarted = files.mid(firstNotStarted - 1);
}

void ImportRun::setPointer(Pointer pointer) {
    if (hooks_.pointer) {
        hooks_.pointer(pointer);
    }
}

// The end message, with the number of errors the user chose not to see on a line of its own, and the run
// report's summary as its details.
void ImportRun::endMessage(const QString& text) {
    const qsizetype notShown = errors_.notShown();
    QString shown = text;
    if (notShown == 1) {
        shown += QStringLiteral("\r\n1 more error was not shown.");
    } else if (notShown > 1) {
        shown += QStringLiteral("\r\n%L1 more errors were not shown.").arg(notShown);
    }
    report_.message = shown;
    writeRunReport(report_, setup_.rejectsFolder);
    dialogs_.messageWithDetails(shown, report_.details());
}

void ImportRun::skipFile(const QString& reason) {
    FileReport& file = fileReport();
    file.state = FileReport::State::Skipped;
    file.reason = reason;
}

void ImportRun::keepRejects(const FileOutcome& outcome, CopyReader& copy, const SourceForm& form) {
    FileReport& file = fileReport();
    try {
        const QString path = stagedRejectsPath(fileIndex_ + 1);
        stageRejects(outcome, file.firstLineIsHeader, copy, form, path, [&] { yield(); });
        file.rejectsStaged = path;
    } catch (const Failure& failure) {
        file.rejectsProblem = failure.description();
    }
}

void ImportRun::startReport(const QStringList& files, const ImportOptions& options,
                            const ConnectionSettings& settings) {
    report_ = RunReport{};
    report_.started = QDateTime::currentDateTime();
    report_.server = settings.server;
    report_.database = settings.database;
    for (qsizetype i = 0; i < files.size(); ++i) {
        FileReport file;
        file.path = files.at(i);
        file.separator = options.separator;
        file.quotes = options.quotes;
        file.firstLineNotData = SkipFirstLine(options);
        file.encoding = isAutomaticEncoding(options.encoding) ? kAutomaticEncoding : options.encoding;
        file.padShortRows = options.padShortRows;
        file.typesFromData = options.typesFromData && options.mode == TableMode::Create;
        file.columnsByName = options.headerOnly && options.mode == TableMode::Append;
        file.mode = options.mode;
        if (options.mode == TableMode::Create) {
            file.table = tableName(options.namePattern, int(i + 1));
            file.firstLineIsHeader = true;  // the column names, or a line left out
        } else {
            file.table = options.appendTable.value_or(QString());
            file.firstLineIsHeader = options.skipHeaderOnAppend;
        }
        report_.files.push_back(file);
    }
}

// A file that sent no row and was reported was skipped for the first reason given.
void ImportRun::endFile(FileReport& file, FileOutcome outcome, qsizetype firstError, qint64 microseconds) {
    // The sink keeps the first reports of each file and counts the rest.
    const std::vector<ErrorRecord>& records = errors_.records();
    for (size_t i = size_t(firstError); i < records.size(); ++i) {
        file.errors.append(records[i].description);
    }
    file.errorsNotListed = errors_.groupCount() - qMax(firstError, qsizetype(records.size()));
    errors_.startGroup();
    file.outcome = std::move(outcome);
    file.microseconds = microseconds;
    // A cancel leaves the file under way cut short once its rows began to go to a table; before that it
    // was not started.
    const Stage reached = stage();
    if (cancelled_ && reached == Stage::Filling) {
        file.state = FileReport::State::CutShort;
    } else if (cancelled_ && reached == Stage::NotStarted) {
        file.state = FileReport::State::NotStarted;
    } else if (file.state == FileReport::State::NotStarted) {
        const bool reported = !file.errors.isEmpty() && file.outcome.rowsSent == 0;
        file.state = reported ? FileReport::State::Skipped : FileReport::State::Imported;
        if (reported) {
            file.reason = file.errors.constFirst();
        }
    }
}

RunOutcome ImportRun::endReport(RunOutcome outcome, const QString& message) {
    report_.ended = QDateTime::currentDateTime();
    report_.outcome = outcome;
    // "Done." is still the end message, but a run in which the database itself failed did not end as one
    // that stored what it was given.
    if (outcome == RunOutcome::Done &&
        std::any_of(report_.files.begin(), report_.files.end(),
                    [](const FileReport& file) { return file.outcome.databaseFailure.has_value(); })) {
        report_.outcome = RunOutcome::DatabaseFailed;
    }
    if (report_.message.isEmpty()) {
        report_.message = message;
    }
    for (FileReport& file : report_.files) {
        if (file.state == FileReport::State::NotStarted && file.reason.isEmpty()) {
            file.reason = message;
        }
    }
    return report_.outcome;
}

void ImportRun::yield() {
    yielder_();
}

void ImportRun::rowSent() {
    ++progress_.linesSent;
    yielder_();
}

void ImportRun::waitForTurn(std::optional<QLockFile>& turn) {
    const QString copy = workingCopyPath();
    turn.emplace(copy + QStringLiteral(".lock"));
    // A run may last long: only a lock whose process is gone (killed) counts as stale, and is taken over.
    turn->setStaleLockTime(0);
    QElapsedTimer waiting;
    waiting.start();
    while (!turn->tryLock(0)) {
        if (turn->error() != QLockFile::LockFailedError) {
            throw Failure(QStringLiteral("Cannot create the lock file %1 beside the working copy: %2")
                              .arg(turn->fileName(), turn->error() == QLockFile::PermissionError
                                                         ? QStringLiteral("permission denied")
                                                         : QStringLiteral("the folder cannot be written")));
        }
        if (cancelled_) {
            return;
        }
        if (waiting.elapsed() >= setup_.turnWaitMs) {
            throw Failure(
                QStringLiteral("Another import has been using the working copy %1 for %2 seconds; "
                               "this import does not start. Try again when the other one has ended.")
                    .arg(copy)
                    .arg(setup_.turnWaitMs / 1000));
        }
        if (progress_.status.isEmpty()) {
            progress_.status =
                QStringLiteral("Waiting for another import to end: it is using the working copy %1.")
                    .arg(copy);
            yielder_.now();
        }
        yielder_();
        QThread::msleep(20);
    }
    progress_.status.clear();
    // A run that ended abruptly may have left its rejects staged beside the working copy.
    removeStagedRejects();
}

void ImportRun::reading(const QIODevice* device, const QString& table) {
    device_ = device;
    progress_.bytesRead = 0;
    progress_.bytesTotal = -1;
    if (!table.isEmpty()) {
        progress_.table = table;
        filling_ = true;
    }
}

// The file list, the selected table and the name pattern are checked before anything else is done; a run
// that fails one ends with its message.
std::optional<RunOutcome> ImportRun::refusal(ErrorGuard& guard, const QStringList& files,
                                             const ImportOptions& options) {
    const auto refuse = [&](int label, RunOutcome outcome, const QString& message) {
        guard.step(label, [&] { dialogs_.message(message); });
        return endReport(outcome, message);
    };
    if (guard.holdsOrFailed(steps::kNoFiles, [&] { return files.isEmpty(); })) {
        return refuse(steps::kNoFilesMessage, RunOutcome::NoFiles, kNoFiles);
    }
    if (guard.holdsOrFailed(steps::kNoTableSelected,
                            [&] { return options.mode == TableMode::Append && !options.appendTable; })) {
        return refuse(steps::kSelectTableMessage, RunOutcome::NoTableSelected, kSelectTable);
    }
    if (guard.holdsOrFailed(steps::kNameExists, [&] {
            return options.mode == TableMode::Create && tables_.contains(options.namePattern);
        })) {
        return refuse(steps::kNameExistsMessage, RunOutcome::TableNameExists, kNameExists);
    }
    return std::nullopt;
}

// Another run kept the working copy: nothing was imported, and the report says why.
RunOutcome ImportRun::endWithoutTurn() {
    if (hooks_.finished) {
        hooks_.finished();
    }
    for (const ErrorRecord& record : errors_.records()) {
        report_.runErrors.append(record.description);
    }
    const RunOutcome outcome =
        endReport(RunOutcome::NoTurn, QStringLiteral("not started: another import kept the working copy"));
    writeRunReport(report_, setup_.rejectsFolder);
    return outcome;
}

std::unique_ptr<Connection> ImportRun::openFor(ErrorGuard& guard, const ConnectionSettings& settings) {
    guard.step(steps::kNewConnection, [] {});
    std::unique_ptr<Connection> connection;
    guard.step(steps::kOpenConnection, [&] { connection = connections_.open(settings); });
    if (connection) {
        connection->setYield([this] { yielder_(); });
        if (ServerRequests* requests = connection->serverRequests()) {
            requests->setStopCheck([this] { return cancelled_; });
        }
    }
    return connection;
}

void ImportRun::startProgress(int index, int count, const QString& path) {
    progress_ = {};
    progress_.fileIndex = index;
    progress_.fileCount = count;
    progress_.path = path;
    device_ = nullptr;
    filling_ = false;
    yielder_.now();
}

// One file: its own connection, its table action, its part of the report. False when its table name was
// taken already.
bool ImportRun::importOne(ErrorGuard& guard, const QStringList& files, int index, int count,
                          const ImportOptions& options, const ConnectionSettings& settings) {
    fileIndex_ = index - 1;
    QElapsedTimer fileTime;
    fileTime.start();
    const qsizetype firstError = qsizetype(errors_.records().size());
    bool tableFree = true;
    guard.step(steps::kTableFree, [&] { tableFree = true; });
    guard.step(steps::kBusyPointer, [&] { setPointer(Pointer::Busy); });
    std::unique_ptr<Connection> connection = openFor(guard, settings);
    QString path;
    guard.step(steps::kFilePath, [&] { path = files.at(index - 1); });
    startProgress(index, count, path);
    // A file whose connection did not open was reported once at 120; it gets no table action.
    FileOutcome outcome;
    if (connection && !cancelled_) {
        FileJob job{*this, guard, *connection, options, index, path};
        outcome = setup_.fileAction(job);
        tableFree = job.tableFree;
    }
    if (connection) {
        guard.step(steps::kCloseConnection, [&] { connection->close(); });
    }
    guard.step(steps::kDefaultPointer, [&] { setPointer(Pointer::Default); });
    if (cancelled_) {
        summarise(files, index, options, outcome.rowsStored);
    }
    endFile(fileReport(), std::move(outcome), firstError, fileTime.nsecsElapsed() / 1000);
    return tableFree;
}

// The end message: cancelled, done, or done with tables that existed already.
RunOutcome ImportRun::endRun(ErrorGuard& guard, bool anyTableTaken) {
    if (hooks_.finished) {
        hooks_.finished();
    }
    if (cancelled_) {
        const RunOutcome outcome =
            endReport(RunOutcome::Cancelled, QStringLiteral("the import was cancelled"));
        guard.step(steps::kEndMessage, [&] { endMessage(cancelledMessage(summary_)); });
        return outcome;
    }
    if (guard.holdsOrFailed(steps::kAnyTableTaken, [&] { return !anyTableTaken; })) {
        const RunOutcome outcome = endReport(RunOutcome::Done, kDone);
        guard.step(steps::kEndMessage, [&] { endMessage(kDone); });
        return outcome;
    }
    const RunOutcome outcome = endReport(RunOutcome::TablesExist, kTablesExist);
    guard.step(steps::kTablesExistMessage, [&] { endMessage(kTablesExist); });
    return outcome;
}

RunOutcome ImportRun::run(const QStringList& files, const ImportOptions& options,
                          const ConnectionSettings& settings) {
    errors_.clear();
    startReport(files, options, settings);
    ErrorGuard guard(errors_, procedureLabel(QStringLiteral("Form2"), QStringLiteral("PushButton1_Click")));
    cancelled_ = false;
    summary_ = {};
    // Connections are made per file; these two steps stand for the objects the run keeps.
    guard.step(steps::kRunObjects, [] {});
    guard.step(steps::kConnectionObject, [] {});
    if (const std::optional<RunOutcome> refused = refusal(guard, files, options)) {
        return *refused;
    }
    // The run's turn at the working copy lasts until the run ends.
    std::optional<QLockFile> turn;
    if (!guard.step(steps::kRunObjects, [&] { waitForTurn(turn); })) {
        return endWithoutTurn();
    }
    bool anyTableTaken = false;
    int count = 0;
    guard.step(steps::kFileCount, [&] { count = int(files.size()); });
    for (int i = 1; i <= count && !cancelled_; ++i) {
        const bool tableFree = importOne(guard, files, i, count, options, settings);
        anyTableTaken = anyTableTaken || !tableFree;
    }
    // Before the end message: the database file holds every row of the run once its last connection closed.
    connections_.close();
    return endRun(guard, anyTableTaken);
}

}  // namespace lodestave
