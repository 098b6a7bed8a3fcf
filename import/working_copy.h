#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace lodestave {

// Where the working copy of the file being imported lives: "upload.txt" in the folder named by TEMP when that
// is set, otherwise in a folder of this user's own (mode 0700) below the system's temporary folder. Throws
// Failure when that folder exists but is not private to the user.
QString WorkingCopyPath();

// Writes the working copy: a new file readable by its owner only, created without following a symbolic link
// that may stand at its path. Lines are written as UTF-8, each followed by CR LF.
class WorkingCopyWriter {
  public:
    // Removes whatever stands at the path, then creates the file. Throws Failure.
    explicit WorkingCopyWriter(const QString& path);

    void writeLine(QByteArrayView utf8);
    // Writes what is buffered and closes the file. Throws Failure.
    void close();

  private:
    void writeOut(QByteArrayView bytes);

    QFile file_;
    QByteArray buffer_;
};

}  // namespace lodestave
