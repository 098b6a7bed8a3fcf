#pragma once

#include "core/dialogs.h"
#include "core/error_guard.h"
#include "core/yielder.h"
#include "db/connection.h"
#include "db/run_connections.h"
#include "import/read/import_options.h"
#include "import/read/text_functions.h"
#include "import/run/run_report.h"
#include "import/write/file_job.h"

#include <QIODevice>
#include <QLockFile>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace lodestave {

// A table list held in memory (the command line's, and the tests').
class StringTableList final : public TableList {
  public:
    explicit StringTableList(QStringList entries = {}) : entries_(std::move(entries)), index_(entries_) {}
    bool contains(const QString& name) const override { return index_.contains(name); }
    void insertAtTop(const QString& name) override {
        entries_.prepend(name);
        index_.insert(name);
    }
    const QStringList& entries() const { return entries_; }

  private:
    QStringList entries_;
    ListIndex index_;
};

struct ImportProgress {
    int fileIndex = 0;  // 1-based position in the file list
    int fileCount = 0;
    QString path;
    qint64 linesSent = 0;    // rows sent for the current file
    qint64 bytesRead = 0;    // of the pass under way: the file while its working copy is made, then the copy
    qint64 bytesTotal = -1;  // the size read by that pass; -1 when it cannot be known
    QString table;           // the table being filled; empty until its rows are sent
    QString status;          // what the run waits for, when it waits; empty otherwise
};

// What a cancelled run leaves behind, for its end message.
struct CancelSummary {
    QString table;          // the table whose rows were being sent when the run stopped; empty when none
    bool appended = false;  // the table existed before; rowsStored are the rows added to it
    qint64 rowsStored = 0;
    QString path;  // the file those rows came from
    QStringList notStarted;
};

// "Import cancelled." and, on the lines that follow, the table cut short and the files not started.
QString cancelledMessage(const CancelSummary& summary);

struct ImportHooks {
    PointerHook pointer = {};          // the window's pointer: busy per file
    std::function<void()> yield = {};  // lets the window system run
    std::function<void(const ImportProgress&)> progress =
        {};                               // told at every yield and at the start of each file
    std::function<void()> finished = {};  // the last file is done; the end message follows
    // The least time between two yields: often enough that a write the system holds back for a while between
    // two yields still keeps the window's wait short; a yield with nothing to do costs a few microseconds.
    int yieldEveryMs = 15;
};

// What a run is given besides its dialogs, table list and hooks.
struct RunSetup {
    FileAction fileAction = &importFile;  // the table action of each file
    // Runs that share the working copy take turns; a run gives up when its turn has not come in this time.
    int turnWaitMs = 10 * 60 * 1000;
    std::optional<QString> rejectsFolder = {};  // the rejects files go there instead of the run's own folder
    // At most this many error reports of each file are shown (0: no limit); the rest are counted in the end
    // message.
    qsizetype errorsShownPerFile = 0;
};

// "Start Importing" (Form2.PushButton1_Click): the preconditions, one connection per file in list order,
// the table action of each file, and one end message. Every step runs under the error guard.
class ImportRun final : public RunServices {
  public:
    // A copy's yielder would still report to the original.
    Q_DISABLE_COPY_MOVE(ImportRun)
    ImportRun(Dialogs& dialogs, TableList& tables, ImportHooks hooks = {},
              ConnectionFactory openConnection = &Connection::open, RunSetup setup = {});

    // Runs over a snapshot of the file list, the options and the connection values. The outcome is the
    // report's: "Done." with a file whose database failed is DatabaseFailed.
    RunOutcome run(const QStringList& files, const ImportOptions& options,
                   const ConnectionSettings& settings);

    // Asks the run to stop after the statement under way; no further statement is sent.
    void cancel() { cancelled_ = true; }
    bool cancelled() const override { return cancelled_; }

    void yield() override;
    void rowSent() override;
    void reading(const QIODevice* device, const QString& table = {}) override;
    void tableFilled() override { filling_ = false; }

    Dialogs& dialogs() override { return dialogs_; }
    TableList& tables() override { return tables_; }

    // The last run's report; written when the run ends (not for a run refused before its first file).
    const RunReport& report() const { return report_; }
    // The report of the file under way.
    FileReport& fileReport() { return report_.files.at(size_t(fileIndex_)); }
    void keepRejects(const FileOutcome& outcome, CopyReader& copy, const SourceForm& form) override;
    void skipFile(const QString& reason) override;

  private:
    // How far the file under way got before the run ended.
    enum class Stage { NotStarted, Filling, Done };
    Stage stage() const;
    std::optional<RunOutcome> refusal(ErrorGuard& guard, const QStringList& files,
                                      const ImportOptions& options);
    RunOutcome endWithoutTurn();
    std::unique_ptr<Connection> openFor(ErrorGuard& guard, const ConnectionSettings& settings);
    void startProgress(int index, int count, const QString& path);
    bool importOne(ErrorGuard& guard, const QStringList& files, int index, int count,
                   const ImportOptions& options, const ConnectionSettings& settings);
    RunOutcome endRun(ErrorGuard& guard, bool anyTableTaken);
    void setPointer(Pointer pointer);
    void endMessage(const QString& text);
    void startReport(const QStringList& files, const ImportOptions& options,
                     const ConnectionSettings& settings);
    void endFile(FileReport& file, FileOutcome outcome, qsizetype firstError, qint64 microseconds);
    RunOutcome endReport(RunOutcome outcome, const QString& message);
    void waitForTurn(std::optional<QLockFile>& turn);
    void summarise(const QStringList& files, int stoppedAt, const ImportOptions& options, qint64 rowsStored);

    Dialogs& dialogs_;
    ErrorSink errors_;
    TableList& tables_;
    ImportHooks hooks_;
    RunConnections connections_;  // each file's, through the factory
    RunSetup setup_;
    Yielder yielder_;
    ImportProgress progress_;
    QPointer<const QIODevice> device_;
    bool filling_ = false;  // a table's rows are being sent
    CancelSummary summary_;
    bool cancelled_ = false;
    RunReport report_;
    int fileIndex_ = 0;
};

}  // namespace lodestave
