/*
 * Runs one import of a list of files. It first checks the request, then waits for its turn at the
 * working copy through a lock file. For each file it opens a connection, hands a FileJob to the
 * file action and closes the connection, then ends with a message matching the outcome. Every step
 * runs inside an ErrorGuard under a numbered label, and the step's return value tells whether it
 * went through. One yielder passes progress_ to the hooks and lets the caller's loop run; it is
 * called after each sent row, while waiting and from the connection.
 */
#include "import/import_run.h"

#include "import/text_functions.h"
#include "import/working_copy.h"

#include <QElapsedTimer>
#include <QThread>

namespace lodestave {

namespace {

const QString kNoFiles = QStringLiteral("No files added.");
const QString kSelectTable = QStringLiteral("Please select a table.");
const QString kNameExists = QStringLiteral("Table name already exists.");
const QString kDone = QStringLiteral("Done.");
const QString kTablesExist = QStringLiteral("Table(s) already exist.");
const QString kCancelled = QStringLiteral("Import cancelled.");
// Often enough that a write the system holds back for a while between two yields still keeps the window's
// wait short; each yield with nothing to do costs a few microseconds.
constexpr int kYieldIntervalMs = 15;

}  // namespace

bool StringTableList::contains(const QString& name) const {
    return ListContains(entries_, name);
}

// fileAction_ starts as importFile, and the yielder reports progress_ as it stands at the moment
// it fires, so fields set just before yielder_.now() are what the progress hook sees.
ImportRun::ImportRun(Dialogs& dialogs, TableList& tables, ImportHooks hooks, ConnectionFactory openConnection)
    : dialogs_(dialogs),
      errors_(dialogs),
      tables_(tables),
      hooks_(std::move(hooks)),
      openConnection_(std::move(openConnection)),
      fileAction_(&importFile),
      yielder_(
          [this] {
              if (hooks_.progress) {
                  hooks_.progress(progress_);
              }
              if (hooks_.yield) {
                  hooks_.yield();
              }
          },
          kYieldIntervalMs) {}

void ImportRun::setPointer(Pointer pointer) {
    if (hooks_.pointer) {
        hooks_.pointer(pointer);
    }
}

// The end message, with the number of errors the user chose not to see on a line of its own.
void ImportRun::endMessage(const QString& text) {
    // Zero hidden errors adds nothing; one and several get their own wording, the count formatted
    // for the locale, e.g. "1,234 more errors".
    const qsizetype notShown = errors_.notShown();
    if (notShown == 0) {
        dialogs_.message(text);
    } else if (notShown == 1) {
        dialogs_.message(text + QStringLiteral("\r\n1 more error was not shown."));
    } else {
        dialogs_.message(text + QStringLiteral("\r\n%L1 more errors were not shown.").arg(notShown));
    }
}

void ImportRun::yield() {
    yielder_();
}

void ImportRun::rowSent() {
    ++progress_.linesSent;
    yielder_();
}

// The lock lives in the caller's optional, so it is held until run's scope ends.
void ImportRun::waitForTurn(std::optional<QLockFile>& turn) {
    const QString copy = WorkingCopyPath();
    turn.emplace(copy + QStringLiteral(".lock"));
    // A run may last long: only a lock whose process is gone (killed) counts as stale, and is taken over.
    turn->setStaleLockTime(0);
    QElapsedTimer waiting;
    waiting.start();
    // tryLock(0) only polls; the loop sleeps 20 ms between attempts and yields each time.
    while (!turn->tryLock(0)) {
        // LockFailedError means another process holds the lock; any other error cannot clear by
        // waiting, so the run fails at once.
        if (turn->error() != QLockFile::LockFailedError) {
            throw Failure(QStringLiteral("Cannot create the lock file %1 beside the working copy: %2")
                              .arg(turn->fileName(), turn->error() == QLockFile::PermissionError
                                                         ? QStringLiteral("permission denied")
                                                         : QStringLiteral("the folder cannot be written")));
        }
        // On cancel it returns without the lock; run's loop then sees cancelled_ and goes straight
        // to the cancel message.
        if (cancelled_) {
            return;
        }
        // turnWaitMs_ is in milliseconds and shown in whole seconds, e.g. 90500 shows as 90.
        if (waiting.elapsed() >= turnWaitMs_) {
            throw Failure(
                QStringLiteral("Another import has been using the working copy %1 for %2 seconds; "
                               "this import does not start. Try again when the other one has ended.")
                    .arg(copy)
                    .arg(turnWaitMs_ / 1000));
        }
        // The waiting status is set on the first failed attempt only, and now() pushes it out
        // without waiting for the interval.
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
}

ImportOutcome ImportRun::run(const QStringList& files, const ImportOptions& options,
                             const ConnectionSettings& settings) {
    // Cleared first, so the count of hidden errors in the end message covers this run only.
    errors_.clear();
    ErrorGuard guard(errors_, procedureLabel(QStringLiteral("Form2"), QStringLiteral("PushButton1_Click")));
    cancelled_ = false;
    // Connections are made per file; these two steps stand for the objects the run keeps.
    guard.step(100, [] {});
    guard.step(102, [] {});

    // Checked in this order, and the first that holds ends the run with its message before the
    // lock is ever sought.
    if (guard.test(106, [&] { return files.isEmpty(); })) {
        guard.step(380, [&] { dialogs_.message(kNoFiles); });
        return ImportOutcome::NoFiles;
    }
    if (guard.test(108, [&] { return options.mode == TableMode::Append && !options.appendTable; })) {
        guard.step(378, [&] { dialogs_.message(kSelectTable); });
        return ImportOutcome::NoTableSelected;
    }
    if (guard.test(110, [&] {
            return options.mode == TableMode::Create && tables_.contains(options.namePattern);
        })) {
        guard.step(376, [&] { dialogs_.message(kNameExists); });
        return ImportOutcome::TableNameExists;
    }

    // The run's turn at the working copy lasts until the run ends.
    std::optional<QLockFile> turn;
    if (!guard.step(100, [&] { waitForTurn(turn); })) {
        // The finished hook still runs, so the caller sees the run end even without a turn.
        if (hooks_.finished) {
            hooks_.finished();
        }
        return ImportOutcome::NoTurn;
    }

    const QString connectionString = BuildConnectionString(settings);
    bool anyTableTaken = false;
    int count = 0;
    guard.step(112, [&] { count = int(files.size()); });
    // i counts files from 1, and the file is files.at(i - 1); cancelling stops before the next
    // file.
    for (int i = 1; i <= count && !cancelled_; ++i) {
        bool tableFree = true;
        guard.step(114, [&] { tableFree = true; });
        guard.step(116, [&] { setPointer(Pointer::Busy); });
        guard.step(118, [] {});
        std::unique_ptr<Connection> connection;
        guard.step(120, [&] { connection = openConnection_(connectionString); });
        if (connection) {
            connection->setYield([this] { yielder_(); });
        }
        QString path;
        guard.step(122, [&] { path = files.at(i - 1); });
        // Progress restarts for each file: its index, the total, its path, no lines sent and no
        // status.
        progress_ = ImportProgress{i, count, path, 0, {}};
        yielder_.now();
        // A file whose connection did not open was reported once at 120; it gets no table action.
        if (connection && !cancelled_) {
            FileJob job{*this, guard, *connection, options, i, path};
            fileAction_(job);
            // Any file whose table was already taken turns the final message into the one that
            // tables exist.
            tableFree = job.tableFree;
        }
        if (connection) {
            guard.step(360, [&] { connection->close(); });
        }
        guard.step(362, [&] { setPointer(Pointer::Default); });
        anyTableTaken = anyTableTaken || !tableFree;
    }

    // Called before the end message, whichever outcome follows.
    if (hooks_.finished) {
        hooks_.finished();
    }
    if (cancelled_) {
        guard.step(372, [&] { endMessage(kCancelled); });
        return ImportOutcome::Cancelled;
    }
    // Done only when no file found its table taken.
    if (guard.test(366, [&] { return !anyTableTaken; })) {
        guard.step(372, [&] { endMessage(kDone); });
        return ImportOutcome::Done;
    }
    guard.step(374, [&] { endMessage(kTablesExist); });
    return ImportOutcome::TablesAlreadyExist;
}

}  // namespace lodestave
