#pragma once

#include "import/read/line_reader.h"
#include "import/read/text_encoding.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <memory>

namespace lodestave {

// Opens a file to import for reading. Only a regular file is opened: a folder, FIFO, socket or device is
// refused before any byte of it is read, and the open itself never waits (a FIFO put in the file's place
// between the check and the open would otherwise block it). Throws Failure with the system's own text.
void openRegularFile(QFile& file);

// A file's size, modification time and identity when taken. A file that differs from what was taken before
// was written to meanwhile (a file still being exported), or another was put at its path.
struct FileState {
    qint64 size = -1;     // -1 when it could not be taken
    qint64 modified = 0;  // nanoseconds where the system keeps them
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileState&) const = default;
};
// Of an open file; of the file at its path now.
FileState openFileState(const QFile& file);
FileState pathFileState(const QString& path);

// A file to import, read as UTF-8 text. With the automatic choice, a UTF-16 or UTF-32 byte-order mark at its
// start (what spreadsheets write for "Unicode text") makes the whole file be decoded from that encoding;
// otherwise its lines are taken as UTF-8, each line that is not valid UTF-8 as Windows-1252. With a named
// encoding the file is decoded from that one: line by line when its line ends are bytes of their own,
// otherwise as a whole. Whatever chose the decoding, bytes it cannot read are found, never dropped or
// replaced silently. A byte-order mark of the encoding read is dropped; one of another encoding than the
// named one refuses the file.
class SourceText {
  public:
    // The path names the file in the text of a failure. Throws Failure when the file cannot be read or Qt
    // does not know the encoding.
    SourceText(QIODevice& file, QString path, const QString& encoding = {});
    Q_DISABLE_COPY_MOVE(SourceText)
    ~SourceText();

    // The bytes to find the lines in, from the start (again): the file after its mark, or its decoded UTF-8.
    // Throws Failure.
    QIODevice& rewind();
    // True when rewind() gives the decoded UTF-8 of the whole file.
    bool decodesWhole() const { return !wholeEncoding_.isEmpty(); }
    // The UTF-8 of a line found in the bytes, its line end following it; valid until the next call. False
    // when the line holds bytes the encoding cannot read.
    bool lineToUtf8(QByteArrayView line, QByteArrayView lineEnd, QByteArrayView& utf8) {
        if (lines_ != Lines::Decoded && !decodesWhole() && isValidUtf8(line)) {
            utf8 = line;
            return true;
        }
        return convertLine(line, lineEnd, utf8);
    }
    // After the last line: false when the file ends inside a character.
    bool finish();
    // When the whole file is decoded: where in its UTF-8 the first character that could not be read stands,
    // or -1.
    qint64 firstUnreadable() const;
    // The byte-order mark the file began with, as it stood; empty when none.
    QByteArray mark() const { return mark_; }
    // The encoding the whole file is decoded from, for writing its bytes back; empty when lines are read.
    const QString& wholeEncoding() const { return wholeEncoding_; }
    // The encoding read, for messages: the named one, or the one the automatic choice took.
    QString encodingName() const { return encodingName_; }

  private:
    enum class Lines { Automatic, Utf8, Decoded };
    bool convertLine(QByteArrayView line, QByteArrayView lineEnd, QByteArrayView& utf8);

    QIODevice& file_;
    QString path_;
    QString encodingName_;
    QString chosen_;          // the encoding decoded from; empty for the automatic reading of lines
    bool automatic_ = false;  // the automatic choice: any mark decides, and lines are UTF-8 or Windows-1252
    Lines lines_ = Lines::Automatic;
    QString wholeEncoding_;
    QByteArray mark_;
    std::unique_ptr<TextDecoder> decoder_;
    std::unique_ptr<QIODevice> decoded_;
    QByteArray converted_;
};

}  // namespace lodestave
