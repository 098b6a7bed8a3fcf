#pragma once

#include "db/connection.h"
#include "import/read/line_reader.h"
#include "import/read/source_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <optional>
#include <vector>

namespace lodestave {

// The value sent for field k of a line: an empty first field is the empty text, an empty later field NULL,
// anything else the text itself. Works on any text or byte view.
template <typename View>
std::optional<View> fieldValue(qsizetype k, View field) {
    if (field.isEmpty() && k > 0) {
        return std::nullopt;
    }
    return field;
}

// The longest record, in the bytes of its source: as long as the longest line. A longer one is reported and
// its file skipped, so that a quote left open cannot make the program run out of memory.
constexpr qsizetype kMaxRecordBytes = kMaxLineBytes;
// The same in the working copy, as UTF-8: up to three bytes for each byte read.
constexpr qsizetype kMaxCopyRecordBytes = 3 * kMaxRecordBytes + 2;

// True when a record is still inside a quoted field at the end of this line of it, so that the next line
// belongs to it too; inQuotes tells whether it was inside one when the line began. With quotes, a field that
// begins with a quotation mark ends at the next one that is not doubled; after that, the text up to the
// separator is read literally and belongs to the field as well.
bool quoteOpenAfter(QByteArrayView line, QByteArrayView separator, bool inQuotes);

// What is said of a record whose quoted field the file never closes.
QString openQuoteMessage(qint64 line, const QString& path);

// Splits records into fields, and gives the values a row gets from them. Without quotes, a record is cut at
// every occurrence of the separator, taken literally. With quotes (RFC 4180 with the separator given): a
// field that begins with a quotation mark holds what stands up to the next one that is not doubled, ""
// standing for one, separators and line ends included; text after that closing mark, up to the separator, is
// appended to the field; a field that does not begin with a quotation mark is read literally, as without
// quotes.
class RecordSplitter {
  public:
    RecordSplitter(QByteArray separator, bool quotes);
    Q_DISABLE_COPY_MOVE(RecordSplitter)

    // The fields of a record; an empty record has none. They view the record or the splitter, until the next
    // call.
    const std::vector<QByteArrayView>& fields(QByteArrayView record);
    // The values a row gets from the fields: each field's text, except that an empty field written without
    // quotes is NULL unless it is the first. A field written in quotes is never NULL. None for an empty
    // record, which sends nothing.
    const std::vector<Utf8Value>& values(QByteArrayView record);
    // From now on a record of fewer fields than columns (and at least one) gets NULL for the missing ones;
    // 0 pads nothing.
    void padTo(size_t columns) { padTo_ = columns; }
    // The last record given to values() was padded.
    bool padded() const { return padded_; }
    // From now on an empty first field written without quotes is NULL too: a column typed by its data (a
    // number, a date) has no empty text.
    void emptyFirstFieldIsNull() { emptyFirstIsNull_ = true; }

  private:
    // True when some field was written in quotes.
    bool split(QByteArrayView record);
    // Takes the quoted field that begins at pos; where the separator after it stands, or -1 at the end.
    qsizetype takeQuotedField(QByteArrayView record, qsizetype pos);

    QByteArray separator_;
    bool quotes_;
    std::vector<QByteArrayView> fields_;
    std::vector<bool> quoted_;
    std::vector<Utf8Value> values_;
    QByteArray rewritten_;  // quoted fields whose text is not one piece of the record
    size_t padTo_ = 0;
    bool padded_ = false;
    bool emptyFirstIsNull_ = false;
};

// One record of a source file or of its working copy.
struct SourceRecord {
    QByteArrayView text;  // UTF-8; its inner line ends as they stood, its own one left out
    // Of a source: the bytes read for it, its line end included: the file's own bytes, or the UTF-8 they
    // were decoded into when the whole file is decoded.
    QByteArrayView raw;
    qint64 line = 0;         // its first line in the source
    qint64 lines = 0;        // the lines of the source it spans
    bool quoteOpen = false;  // a quoted field that the file does not close: the record runs to its end
};

// Reads a source file record by record. Its lines end at line feeds until a carriage return is read; from
// then on they end at CR or CR LF, and the reading starts over from the first line. With quotes, only a
// carriage return outside quoted fields counts: one inside is data, as any line end there is. Without
// quotes, a record is one line.
class SourceReader {
  public:
    enum class Step { Record, End, StartOver };

    // Throws Failure.
    SourceReader(SourceText& text, QByteArray separator, bool quotes, QString name);
    Q_DISABLE_COPY_MOVE(SourceReader)

    // The next record, valid until the next call; End after the last one; StartOver when the lines turned out
    // to end at carriage returns and the reading starts over, so that the caller drops what it took. Throws
    // Failure when the file cannot be read, holds bytes its encoding cannot read, or a record that is too
    // long.
    Step next(SourceRecord& record);
    qint64 linesRead() const { return lines_; }
    LineEnd lineEnd() const { return lineEnd_; }

  private:
    struct Line {
        QByteArrayView utf8;  // without its line end
        QByteArrayView raw;   // the bytes read, its line end included
        QByteArrayView end;
    };
    void start();
    // The next line; Record when there is one. Throws Failure as next() does.
    Step nextLine(Line& line);
    // With quotes, while lines end at line feeds: true when the line ends at a carriage return outside
    // quotes, so that the file's lines end at carriage returns; the reading then starts over.
    bool startsOverAt(const Line& line, bool quoteOpen);
    // The lines turned out to end at carriage returns (StartOver), or there are no more (End).
    Step noMoreLines();
    // The record whose first line opens a quoted field: its lines up to the one that closes it, or to the
    // end of the file.
    Step joinLines(SourceRecord& record, Line line);
    [[noreturn]] void unreadable(qint64 line) const;

    SourceText& text_;
    bool whole_;  // the whole file is decoded: what could not be read is found by its place
    QByteArray separator_;
    bool quotes_;
    QString name_;
    LineEnd lineEnd_ = LineEnd::LineFeed;
    std::optional<LineReader> reader_;
    qint64 lines_ = 0;
    bool lastHadEnd_ = false;  // the last line read ended a line of the file's rule
    QByteArray joined_;        // a record of several lines
    QByteArray joinedRaw_;     // its bytes
};

// Reads the working copy record by record: each record followed by CR LF, a record of several lines holding
// the line ends it had in the source. Gives each the line of the source it began on.
class CopyReader {
  public:
    // sourceLineEnd: how the source ended its lines; firstLine: the line the copy's first record began on.
    CopyReader(QIODevice& copy, QString name, QByteArray separator, bool quotes, LineEnd sourceLineEnd,
               qint64 firstLine);
    Q_DISABLE_COPY_MOVE(CopyReader)

    // The next record, valid until the next call; false at the end. Throws Failure.
    bool next(SourceRecord& record);
    // Where the record last returned begins in the copy.
    qint64 recordStart() const { return start_; }

  private:
    LineReader reader_;
    QByteArray separator_;
    bool quotes_;
    LineEnd sourceLineEnd_;
    qint64 nextLine_;
    qint64 start_ = 0;
    QByteArray joined_;
};

}  // namespace lodestave
