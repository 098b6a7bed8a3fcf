/*
 * Runs this build's lodestave-import binary as a child process with TEMP pointed at a test folder.
 * isolateCommand sets the environment, startImportCommand applies it before starting, and
 * runImportCommand feeds standard input, waits, and collects the exit code and both output
 * streams.
 */
#include "support/import_command.h"

namespace lodestave::testing {

void isolateCommand(QProcess& process, const QString& tempFolder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEMP"), tempFolder);
    process.setProcessEnvironment(env);
}

void startImportCommand(QProcess& process, const QStringList& arguments, const QString& tempFolder) {
    isolateCommand(process, tempFolder);
    process.start(QStringLiteral(LODESTAVE_BINARY_DIR "/lodestave-import"), arguments);
}

CommandResult runImportCommand(const QStringList& arguments, const QString& tempFolder,
                               const QByteArray& input) {
    QProcess process;
    startImportCommand(process, arguments, tempFolder);
    // When the binary cannot start, the default CommandResult is returned: exit code -1 and empty
    // texts.
    if (!process.waitForStarted()) {
        return {};
    }
    process.write(input);
    // Closing the write channel gives the child end-of-file, so a command that reads standard
    // input to its end stops waiting.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // A crash exit gives -1 in place of an exit code, which has no meaning then.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace lodestave::testing
