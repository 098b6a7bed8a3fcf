#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace lodestave {

// Deletes a file; every failure, a missing file included, is ignored. A symbolic link is removed itself.
void DeleteFileQuietly(const QString& path);

// Where the working copy of the file being imported lives: "upload.txt" in the folder named by TEMP when that
// is set, otherwise in a folder of this user's own (mode 0700) below the system's temporary folder. Throws
// Failure when that folder exists but is not private to the user.
QString workingCopyPath();

// The working copy of one file: a new file readable by its owner only, created without following a symbolic
// link that may stand at its path. It is written and then read back through the same open handle, so another
// run that replaces the file by its name meanwhile cannot change what this one reads. Lines are written as
// UTF-8, each followed by CR LF.
class WorkingCopy {
  public:
    // Removes whatever stands at the path, then creates the file. Throws Failure.
    explicit WorkingCopy(const QString& path);
    // A copy would write through the same handle with a buffer of its own.
    Q_DISABLE_COPY_MOVE(WorkingCopy)

    const QString& path() const { return path_; }
    // Throws Failure.
    void writeLine(QByteArrayView utf8);
    // Writes out what is buffered. Throws Failure.
    void finishWriting();
    // Drops every line written so far, to write the copy again from its start. Throws Failure.
    void startOver();
    // The copy, positioned at its start for reading. Throws Failure.
    QIODevice& rewind();

  private:
    void writeOut(QByteArrayView bytes);

    QString path_;
    QFile file_;
    QByteArray buffer_;
    qsizetype fill_ = 0;  // bytes of the buffer not yet written out
};

}  // namespace lodestave
