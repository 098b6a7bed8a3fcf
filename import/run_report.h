#pragma once

#include "import/import_options.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace lodestave {

class CopyReader;

// A row the database refused: its line in the source file and the provider's text.
struct RefusedLine {
    qint64 line = 0;
    QString text;
};

// The rows the database refused in one file. Every line is kept (8 bytes a row) for the rejects file, but the
// texts of the first kListed only: a file whose every row is refused must not fill the memory or the report.
class RefusedRows {
  public:
    static constexpr qsizetype kListed = 1000;

    void push_back(RefusedLine row);
    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    // The first kListed refused rows with their texts, in the order they were refused.
    const std::vector<RefusedLine>& listed() const { return listed_; }
    qint64 notListed() const { return qint64(lines_.size() - listed_.size()); }
    // The line of every refused row, in the order they were refused.
    const std::vector<qint64>& lines() const { return lines_; }

  private:
    std::vector<RefusedLine> listed_;
    std::vector<qint64> lines_;
};

// What became of the rows of one file, as its import leaves them.
struct FileOutcome {
    qint64 rowsSent = 0;    // rows given to the database, or refused before they could be
    qint64 rowsStored = 0;  // rows the database said it holds
    RefusedRows refused;
    // Rows not stored without being refused one by one: the database itself failed (its text in
    // databaseFailure), or the file reached the refused-row limit. The lines from notStoredFrom to
    // notStoredTo went unstored (empty ones sent nothing); notStoredSent of them had been sent.
    qint64 rowsNotStored = 0;
    qint64 notStoredSent = 0;
    qint64 notStoredFrom = 0;
    qint64 notStoredTo = 0;  // 0: to the end of the file
    // Rows whose commit was sent but never confirmed (the connection was lost meanwhile): the server may
    // hold them or not. Neither stored nor not stored, and not in the rejects: importing them again could
    // store them twice.
    std::vector<qint64> inDoubt;
    QString databaseFailure;
};

// What became of one file of a run. Kept with counters only; its rejected lines are written, from what the
// run read, to a staged file that the end of the run moves to the rejects folder.
struct FileReport {
    enum class State { NotStarted, Imported, Skipped, CutShort };

    QString path;
    QString table;
    TableMode mode = TableMode::Create;
    State state = State::NotStarted;
    QString reason;  // why the file was skipped or not started
    qint64 linesRead = 0;
    qint64 rowsSent = 0;
    RefusedRows refused;
    // Rows not stored without being refused one by one: the database itself failed, or the file reached the
    // refused-row limit. The lines from notStoredFrom to notStoredTo went unstored (empty ones sent nothing).
    qint64 rowsNotStored = 0;
    qint64 notStoredSent = 0;  // of those, rows that had been sent
    qint64 notStoredFrom = 0;
    qint64 notStoredTo = 0;       // 0: to the end of the file
    std::vector<qint64> inDoubt;  // the lines of the rows that may or may not have been stored
    // The database's own failure (disk or log full, connection lost, no answer) that ended the file's rows;
    // empty when it did not fail.
    QString databaseFailure;
    QStringList errors;          // the first reports the guard made for this file
    qint64 errorsNotListed = 0;  // and how many more it made
    qint64 microseconds = 0;     // the file took, from its connection to its end
    // The first line goes to the rejects file too when the same options would take it for a header or for
    // the column names, so that re-importing the file reads it the same way.
    bool firstLineIsHeader = false;
    // How the file was read: its separator, quoted fields, whether its first line was left out of the rows,
    // its encoding ("Automatic" or a name).
    QString separator;
    bool quotes = false;
    bool firstLineNotData = false;
    QString encoding;
    QString rejectsFile;
    // The file's rejected lines, written while its working copy still stood, waiting to be moved to the
    // rejects folder; or why they could not be written.
    QString rejectsStaged;
    QString rejectsProblem;

    qint64 rowsStored() const {
        return rowsSent - qint64(refused.size()) - notStoredSent - qint64(inDoubt.size());
    }
    bool whole() const {
        return state == State::Imported && refused.empty() && rowsNotStored == 0 && inDoubt.empty() &&
               errors.isEmpty();
    }
};

// How a run ended, as its report says.
enum class RunOutcome {
    Done,
    DatabaseFailed,  // "Done." was the end message, but the database itself failed for a file
    NoFiles,
    NoTableSelected,
    TableNameExists,
    TablesExist,
    Cancelled,
    NoTurn,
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

// How the records of a source stood in it, for writing them back from the working copy, which holds each as
// UTF-8 followed by CR LF: the source's byte-order mark and encoding, its first line when the copy does not
// hold it, and each record's own line end and, read by the automatic rules, whether it was Windows-1252.
// Kept as the lines where that changes, so that a uniform file costs one entry.
class SourceForm {
  public:
    enum class End : quint8 { None, LineFeed, CarriageReturn, CarriageReturnLineFeed };
    struct Form {
        qint64 line = 1;  // from this line of the source on
        End end = End::CarriageReturnLineFeed;
        bool windows1252 = false;
    };

    // mark, whole: the byte-order mark the source began with, the encoding it is decoded from as a whole
    // (empty when its lines are); chosen: the encoding chosen for it (empty or "Automatic" for the
    // automatic rules).
    void start(QByteArray mark, QString whole, const QString& chosen);
    // A record as the source reader gave it (its raw bytes those of the source, or their UTF-8 when the
    // source is decoded whole); quoteOpen: a quoted field runs to the end of the file, its line ends all in
    // its text. Called for every record, in order.
    void note(QByteArrayView text, QByteArrayView raw, qint64 line, bool quoteOpen);
    // The reading started over from the first line.
    void clear() {
        forms_.clear();
        firstLine_.reset();
    }
    // The first line, kept as it was read when the copy does not hold it.
    void keepFirstLine(QByteArrayView raw) { firstLine_ = raw.toByteArray(); }

    Form formOf(qint64 line) const;
    const QByteArray& mark() const { return mark_; }
    const QString& wholeEncoding() const { return whole_; }
    const QString& lineEncoding() const { return lines_; }
    bool automatic() const { return automatic_; }
    const std::optional<QByteArray>& firstLine() const { return firstLine_; }

  private:
    QByteArray mark_;
    QString whole_;
    QString lines_;  // the chosen encoding the lines were decoded from one by one; empty for UTF-8
    bool automatic_ = true;
    std::optional<QByteArray> firstLine_;
    std::vector<Form> forms_;
};

// The staged rejects file of the file at this 1-based place in the run: beside the working copy, so that
// the next run's turn at it removes what a run that ended abruptly left.
QString stagedRejectsPath(int index);
// Removes the staged rejects files a run that did not end left beside the working copy. Called with the
// turn at the working copy held.
void removeStagedRejects();

// Writes the file's rejected records (the first line when firstLineIsHeader, the refused rows, the rows not
// stored) from the working copy, as the source held them (see SourceForm), into a new private file at path,
// removing whatever stood there first. copy yields the copy's records with their lines in the source;
// yield is called per record. Throws Failure, having removed the file.
void stageRejects(const FileOutcome& file, bool firstLineIsHeader, CopyReader& copy, const SourceForm& form,
                  const QString& path, const std::function<void()>& yield);

}  // namespace lodestave
