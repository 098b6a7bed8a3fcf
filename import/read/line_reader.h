#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

namespace lodestave {

enum class LineEnd {
    CarriageReturn,  // a line ends at CR or CR LF; a lone LF stays in the line
    LineFeed,        // a line ends at LF
    // A line ends at LF, CR or CR LF: for reading a file whose rule is not known yet, with each line end
    // told apart by lineEnd().
    Any,
};

// The longest line a file may hold: a longer one is reported and its file skipped, so that no file can make
// the program run out of memory.
constexpr qsizetype kMaxLineBytes = qsizetype(256) * 1024 * 1024;

// Reads a device line by line as bytes, holding only the current line and one read chunk in memory.
class LineReader {
  public:
    // The name stands for the device in the text of a failure.
    LineReader(QIODevice& device, LineEnd lineEnd, QString name = {}, qsizetype maxLine = kMaxLineBytes);
    // A copy would read on from the same device with a stale buffer.
    Q_DISABLE_COPY_MOVE(LineReader)

    // The next line without its terminator, valid until the next call; false at the end. The last line needs
    // no terminator. Throws Failure when the device cannot be read.
    bool next(QByteArrayView& line);
    // The line end of the line last returned, which follows it in memory: CR LF, CR or LF; empty for a last
    // line without one. Valid until the next call.
    QByteArrayView lineEnd() const { return lineEnd_; }
    // Where the line last returned begins, counted in bytes of the device from its position when the reader
    // was made.
    qint64 lineStart() const { return lineStart_; }
    // True once a carriage return has been read, at the latest with the chunk of the line last returned.
    bool sawCarriageReturn() const { return sawCarriageReturn_; }

  private:
    bool readMore();
    // Where the first line end at or after scan_ begins; -1 when none is in the buffer.
    qsizetype findLineEnd() const;
    void countLine();

    QIODevice& device_;
    LineEnd mode_;
    QString name_;
    qsizetype maxLine_;
    qint64 lines_ = 0;       // lines begun so far
    bool lineEnded_ = true;  // the line last returned ended a line, so the next one begins another
    QByteArray buffer_;
    qsizetype begin_ = 0;  // start of the current line
    qsizetype scan_ = 0;   // bytes before this hold no terminator of the current line
    qsizetype fill_ = 0;   // bytes read into the buffer
    bool atEnd_ = false;
    bool sawCarriageReturn_ = false;
    qint64 bufferStart_ = 0;  // bytes of the device before the buffer's first one
    qint64 lineStart_ = 0;
    QByteArrayView lineEnd_;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(QByteArrayView bytes);

// Appends the bytes read as Windows-1252, in UTF-8. The five bytes that code page leaves undefined map to the
// code points of the same value, so no byte is lost.
void appendWindows1252AsUtf8(QByteArrayView bytes, QByteArray& out);

}  // namespace lodestave
