#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace lodestave::testing {

// What a run of the command gave: its exit status (-1 when it did not start or a signal ended it) and what it
// wrote.
struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Gives the process this test's environment with TEMP set to the folder, where the working copy goes.
void isolateCommand(QProcess& process, const QString& tempFolder);
// Starts the lodestave-import of this build, isolated so.
void startImportCommand(QProcess& process, const QStringList& arguments, const QString& tempFolder);
// Runs it to its end with the input on its standard input.
CommandResult runImportCommand(const QStringList& arguments, const QString& tempFolder,
                               const QByteArray& input = {});

}  // namespace lodestave::testing
