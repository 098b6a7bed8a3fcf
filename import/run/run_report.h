#pragma once

#include "import/read/import_options.h"
#include "import/write/file_outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace lodestave {

// What became of one file of a run. Kept with counters only; its rejected lines are written, from what the
// run read, to a staged file that the end of the run moves to the rejects folder.
struct FileReport {
    enum class State { NotStarted, Imported, Skipped, CutShort };

    QString path;
    QString table;
    TableMode mode = TableMode::Create;
    State state = State::NotStarted;
    QString reason;              // why the file was skipped or not started
    FileOutcome outcome;         // what became of its rows
    QStringList errors;          // the first reports the guard made for this file
    qint64 errorsNotListed = 0;  // and how many more it made
    qint64 microseconds = 0;     // the file took, from its connection to its end
    // The first line goes to the rejects file too when the same options would take it for a header or for
    // the column names, so that re-importing the file reads it the same way.
    bool firstLineIsHeader = false;
    // How the file was read: its separator, quoted fields, whether its first line was left out of the rows,
    // its encoding ("Automatic" or a name); and how its rows met the table: short rows padded, a new table's
    // types learnt from the data, an append's fields sent to the columns the first line names.
    QString separator;
    bool quotes = false;
    bool firstLineNotData = false;
    QString encoding;
    bool padShortRows = false;
    bool typesFromData = false;
    bool columnsByName = false;
    QString rejectsFile;
    // The file's rejected lines, written while its working copy still stood, waiting to be moved to the
    // rejects folder; or why they could not be written.
    QString rejectsStaged;
    QString rejectsProblem;

    qint64 rowsStored() const {
        return outcome.rowsSent - qint64(outcome.refused.size()) - outcome.notStoredSent -
               qint64(outcome.inDoubt.size());
    }
    bool whole() const {
        return state == State::Imported && outcome.refused.empty() && outcome.rowsNotStored == 0 &&
               outcome.inDoubt.empty() && errors.isEmpty();
    }
};

// How a run ended: what ImportRun::run answers and its report says.
enum class RunOutcome {
    Done,             // "Done."
    DatabaseFailed,   // "Done." was the end message, but the database itself failed for a file
    NoFiles,          // "No files added."
    NoTableSelected,  // "Please select a table."
    TableNameExists,  // "Table name already exists."
    TablesExist,      // "Table(s) already exist."
    Cancelled,        // "Import cancelled."
    NoTurn,           // another run kept the working copy too long; reported
};

// The name the report gives the outcome: "done", "database failed", ...
QString outcomeName(RunOutcome outcome);
// "create" or "append".
QString modeName(TableMode mode);

struct RunReport {
    QDateTime started;
    QDateTime ended;
    QString server;
    QString database;
    RunOutcome outcome = RunOutcome::Done;
    QString message;  // the end message as shown
    std::vector<FileReport> files;
    QStringList runErrors;  // reports not tied to a file
    QString folder;         // where the report was written; empty when it could not be
    QString rejectsFolder;
    QStringList problems;  // what kept the report or a rejects file from being written, one line each

    qint64 refusedCount() const;
    // True when every listed file was imported whole and nothing was reported.
    bool clean() const;
    QByteArray toJson() const;
    // The end message's details: one line per file, the refused count, where the report is.
    QString details() const;
};

// $XDG_STATE_HOME/Quenwick/Lodestave/runs (the platform's local application data elsewhere).
QString runsFolder();
// How many runs are kept; older ones are removed when a run is written, except those that refused or lost
// rows, kept for kRejectsKeptDays from their start.
constexpr int kRunsKept = 20;
constexpr int kRejectsKeptDays = 30;

// Writes the report and the rejects files: a new private folder under runsFolder() named after the start
// time, the rejects there or in rejectsFolder. Never throws; every problem becomes one line of
// report.problems.
void writeRunReport(RunReport& report, const std::optional<QString>& rejectsFolder);

}  // namespace lodestave
