#pragma once

#include "core/dialogs.h"
#include "core/error_sink.h"
#include "import/run/import_run.h"

#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <vector>

namespace lodestave {

// The dialogs of a run without windows. A command speaks as a command: each problem is one line on standard
// error, "PATH:LINE: text [step N]" when it belongs to a line of a file, "PATH: text [step N]" when it
// belongs to a file, "lodestave-import: text" otherwise; the step is kept for support. Typed column names
// come from a list given on the command line.
class ConsoleDialogs final : public Dialogs {
  public:
    ConsoleDialogs(QStringList columnNames, bool showProgress)
        : columnNames_(std::move(columnNames)), showProgress_(showProgress) {}

    void message(const QString& text) override;
    // The end message: the command's last line says what the run did instead, but a cancel is said here.
    void messageWithDetails(const QString& text, const QString& details) override;
    void error(const QString& text) override;
    bool guardReport(const ErrorRecord& record, const QString& text) override;
    // Answers column n with the n-th listed name (the empty text past the end, like a cancel), and echoes
    // question and answer.
    QString columnName(qsizetype column, const QString& prompt, const QString& title) override;
    // No one is there to type any other answer: echoes the question and answers as a cancel does.
    QString input(const QString& prompt, const QString& title, const QString& defaultAnswer) override;
    QString openFiles(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&) override { return {}; }

    // Follows the run: a file's problems are held until the file ends, when its report gives the lines of
    // its refused rows. fileStarting() is told as each file starts (the run's busy pointer), runFinished()
    // after the last.
    void follow(ImportRun* run) { run_ = run; }
    void fileStarting();
    void runFinished();

    // Rewrites the progress line on standard error, when that is a terminal: the file, the share of it done,
    // the rows, their rate and the time left. A status (a wait) is written as a line of its own.
    void progress(const ImportProgress& progress);
    void endProgress();

    bool anyError() const { return anyError_; }
    // The guard's reports said, so that those the run held back can be counted.
    qsizetype reportsShown() const { return reportsShown_; }
    // Sends the messages to standard error, leaving standard output to the run report.
    void messagesToStandardError() { messageStream_ = stderr; }

  private:
    // A problem of the file under way, said when it ends. step 0: a message rather than a guard's report.
    struct Held {
        int step = 0;
        QString text;
    };
    void write(std::FILE* stream, const QString& text);
    void sayFileProblems();
    // Starts the clocks of a new pass over a file; false when the line was written too recently to write
    // again.
    bool progressLineDue(const ImportProgress& progress);

    QStringList columnNames_;
    bool showProgress_;
    bool progressShown_ = false;
    QString status_;
    bool anyError_ = false;
    qsizetype reportsShown_ = 0;
    std::FILE* messageStream_ = stdout;
    ImportRun* run_ = nullptr;
    qsizetype file_ = -1;  // the file under way, by its place in the run's report
    std::vector<Held> held_;
    // The progress line's clocks: the run's, and the current pass over a file's.
    QElapsedTimer age_;
    QElapsedTimer pass_;
    QElapsedTimer drawn_;  // since the progress line was last written
    int passFile_ = 0;
    QString passTable_;
};

// The text on one line: its line breaks become spaces, each part trimmed, the empty ones dropped.
QString oneLine(const QString& text);
// A count with its thousands separated, whatever the locale's habit.
QString count(qint64 n);

}  // namespace lodestave
