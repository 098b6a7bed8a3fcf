#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

#include <memory>
#include <optional>

namespace lodestave {

// Opens a file to import for reading. Only a regular file is opened: a folder, FIFO, socket or device is
// refused before any byte of it is read, and the open itself never waits (a FIFO put in the file's place
// between the check and the open would otherwise block it). Throws Failure with the system's own text.
void openRegularFile(QFile& file);

// A file to import as UTF-8 or 8-bit text. A UTF-16 or UTF-32 byte-order mark at its start (what spreadsheets
// write for "Unicode text") makes the whole file be decoded from that encoding, chunk by chunk; the mark is
// dropped. Any other file is passed on as it is, a UTF-8 mark included.
class SourceText {
  public:
    explicit SourceText(QFile& file);
    Q_DISABLE_COPY_MOVE(SourceText)
    // The text from its start (again). Throws Failure.
    QIODevice& rewind();
    // The encoding a byte-order mark named; none for UTF-8 and 8-bit text.
    std::optional<QStringConverter::Encoding> encoding() const { return encoding_; }

  private:
    QFile& file_;
    qint64 markLength_ = 0;
    std::optional<QStringConverter::Encoding> encoding_;
    std::unique_ptr<QIODevice> decoded_;
};

}  // namespace lodestave
