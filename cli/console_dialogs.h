#pragma once

#include "core/dialogs.h"
#include "import/import_run.h"

#include <QStringList>

#include <cstdio>

namespace lodestave {

// The dialogs of a run without windows: message boxes go to standard output and the guard's error boxes to
// standard error, with the same texts; typed column names come from a list given on the command line.
class ConsoleDialogs final : public Dialogs {
  public:
    ConsoleDialogs(QStringList columnNames, bool showProgress)
        : columnNames_(std::move(columnNames)), showProgress_(showProgress) {}

    void message(const QString& text) override;
    void error(const QString& text) override;
    // Answers column n with the n-th listed name (the empty text past the end, like a cancel), and echoes
    // question and answer.
    QString columnName(qsizetype column, const QString& prompt, const QString& title) override;
    // No one is there to type any other answer: echoes the question and answers as a cancel does.
    QString input(const QString& prompt, const QString& title, const QString& defaultAnswer) override;
    QString openFiles(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&) override { return {}; }

    // Rewrites the progress line on standard error, when that is a terminal; a status (a wait) is written
    // as a line of its own.
    void progress(const ImportProgress& progress);
    void endProgress();

    bool anyError() const { return anyError_; }
    // Sends the messages to standard error, leaving standard output to the run report.
    void messagesToStandardError() { messageStream_ = stderr; }

  private:
    void write(std::FILE* stream, const QString& text);

    QStringList columnNames_;
    bool showProgress_;
    bool progressShown_ = false;
    QString status_;
    bool anyError_ = false;
    std::FILE* messageStream_ = stdout;
};

}  // namespace lodestave
