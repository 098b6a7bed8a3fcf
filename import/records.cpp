/*
 * Reads delimited records from UTF-8 text, in which a field that begins with a double quote may
 * hold separators, doubled quotes and line ends. SourceReader takes decoded lines from the source
 * and joins them while quoteOpenAfter reports a quoted field still open. It starts the whole read
 * over once if lines turn out to end at CR. CopyReader does the same joining over the working copy
 * and counts how many source lines each record covered. RecordSplitter then cuts a record into
 * fields, which view either the record or its own buffer, and the next call reuses both.
 */
#include "import/records.h"

#include "core/failure.h"
#include "import/statements.h"
#include "import/text_functions.h"

#include <algorithm>
#include <cstring>

namespace lodestave {

namespace {

// A single memchr pass, so that records without a quote mark can skip the quote-aware scans below.
bool holdsQuote(QByteArrayView text) {
    return !text.isEmpty() && std::memchr(text.data(), '"', size_t(text.size())) != nullptr;
}

// Where the next separator begins at or after from; -1 when none does (an empty separator never matches).
qsizetype separatorAt(QByteArrayView text, QByteArrayView separator, qsizetype from) {
    return separator.isEmpty() ? -1 : text.indexOf(separator, from);
}

qint64 lineFeeds(QByteArrayView text) {
    return std::count(text.begin(), text.end(), '\n');
}

}  // namespace

QString openQuoteMessage(qint64 line, const QString& path) {
    return QStringLiteral("Line %1 of %2 opens a quoted field that is not closed before the end of the file.")
        .arg(line)
        .arg(path);
}

// Tells whether a quoted field is still open at the end of the line, given whether one was open at
// its start. A mark opens quoting only as the first byte of a field. After the closing mark, the
// rest of the field is skipped up to the next separator, so marks there open nothing. With ',' the
// line a,"b""c",d gives false, and "x,y gives true.
bool quoteOpenAfter(QByteArrayView line, QByteArrayView separator, bool inQuotes) {
    if (!inQuotes && !holdsQuote(line)) {
        return false;
    }
    const qsizetype n = line.size();
    qsizetype pos = 0;
    for (;;) {
        if (!inQuotes && pos < n && line[pos] == '"') {
            inQuotes = true;
            ++pos;
        }
        if (inQuotes) {
            for (;;) {
                const qsizetype mark = line.indexOf('"', pos);
                // No closing mark on this line: the field runs on into the next line.
                if (mark < 0) {
                    return true;
                }
                pos = mark + 1;
                // A mark that is the line's last byte closes the field, because its possible pair
                // is not on this line.
                if (pos < n && line[pos] == '"') {
                    ++pos;  // a doubled one stands for itself
                    continue;
                }
                break;
            }
            inQuotes = false;
        }
        const qsizetype at = separatorAt(line, separator, pos);
        // With no further separator (or an empty separator), the last field has been passed and is
        // closed.
        if (at < 0) {
            return false;
        }
        pos = at + separator.size();
    }
}

RecordSplitter::RecordSplitter(QByteArray separator, bool quotes)
    : separator_(std::move(separator)), quotes_(quotes) {}

// Returns true only when the quote-aware path ran. Only that path fills quoted_; the plain path
// leaves quoted_ as an earlier record left it.
bool RecordSplitter::split(QByteArrayView record) {
    if (!quotes_ || !holdsQuote(record)) {
        splitFieldsInto(record, QByteArrayView(separator_), fields_);
        return false;
    }
    fields_.clear();
    quoted_.clear();
    // A rewritten field is shorter than its piece of the record, so the record's size is room enough and the
    // views into it never move.
    rewritten_.resize(0);
    // reserve is only called to grow, so the buffer keeps its largest size from record to record.
    if (rewritten_.capacity() < record.size()) {
        rewritten_.reserve(record.size());
    }
    const QByteArrayView separator(separator_);
    const qsizetype n = record.size();
    qsizetype pos = 0;
    for (;;) {
        // A mark opens a quoted field only as the field's first byte. pos equal to n means the
        // record ended in a separator, which gives an empty last field.
        if (pos >= n || record[pos] != '"') {
            const qsizetype at = separatorAt(record, separator, pos);
            fields_.push_back(at < 0 ? record.sliced(pos) : record.sliced(pos, at - pos));
            quoted_.push_back(false);
            if (at < 0) {
                return true;
            }
            pos = at + separator.size();
            continue;
        }
        // A quoted field: its text runs to the closing mark (or the record's end, when none closes it),
        // doubled marks each giving one; then the text after the mark, up to the separator, is appended.
        qsizetype from = pos + 1;
        // close stays at n when no mark closes the field, so the rest of the record, separators
        // included, becomes its text.
        qsizetype close = n;
        const qsizetype begin = rewritten_.size();
        bool rewrite = false;
        for (qsizetype scan = from;;) {
            const qsizetype mark = record.indexOf('"', scan);
            if (mark < 0) {
                break;
            }
            if (mark + 1 < n && record[mark + 1] == '"') {
                // Copies the text up to and including the first of the two marks, then resumes
                // after the second.
                rewritten_.append(record.sliced(from, mark + 1 - from));
                rewrite = true;
                from = scan = mark + 2;
                continue;
            }
            close = mark;
            break;
        }
        // after is never beyond n, so an unclosed field finds no separator and ends the record.
        const qsizetype after = std::min(close + 1, n);
        const qsizetype at = separatorAt(record, separator, after);
        const qsizetype end = at < 0 ? n : at;
        // Traced for "a""b"x,c: the doubled marks give a", then b and the trailing x are appended,
        // so the first field is a"bx in rewritten_. The second field, c, views the record.
        if (rewrite || end > after) {
            rewritten_.append(record.sliced(from, close - from));
            rewritten_.append(record.sliced(after, end - after));
            fields_.push_back(QByteArrayView(rewritten_.constData() + begin, rewritten_.size() - begin));
        } else {
            // A quoted field with nothing to rewrite views the record without a copy.
            fields_.push_back(record.sliced(from, close - from));
        }
        quoted_.push_back(true);
        if (at < 0) {
            return true;
        }
        pos = at + separator.size();
    }
}

const std::vector<QByteArrayView>& RecordSplitter::fields(QByteArrayView record) {
    split(record);
    return fields_;
}

const std::vector<Utf8Value>& RecordSplitter::values(QByteArrayView record) {
    // quoted_ is read only when this record took the quote-aware path; otherwise its flags belong
    // to an earlier record.
    const bool anyQuoted = split(record);
    values_.clear();
    for (size_t k = 0; k < fields_.size(); ++k) {
        // Quoted fields bypass fieldValue and are taken as they stand; the others go through it
        // with their column index.
        values_.push_back(anyQuoted && quoted_[k] ? Utf8Value(fields_[k])
                                                  : fieldValue(qsizetype(k), fields_[k]));
    }
    return values_;
}

SourceReader::SourceReader(SourceText& text, QByteArray separator, bool quotes, QString name)
    : text_(text), separator_(std::move(separator)), quotes_(quotes), name_(std::move(name)) {
    start();
}

void SourceReader::start() {
    // Resetting first destroys the old line reader before text_.rewind() runs. emplace alone would
    // evaluate its arguments while the old reader still exists.
    reader_.reset();
    reader_.emplace(text_.rewind(), lineEnd_, name_);
    lines_ = 0;
    lastHadEnd_ = false;
}

void SourceReader::unreadable(qint64 line) const {
    throw Failure(QStringLiteral("Line %1 of %2 holds bytes that %3 cannot read; the file is not imported.")
                      .arg(line)
                      .arg(name_, text_.encodingName()));
}

// Gathers one record. A single line is returned as it stands. Lines whose quoted field stays open
// are joined in joined_ with their line ends between them, and their raw bytes, line ends
// included, are joined in joinedRaw_.
SourceReader::Step SourceReader::next(SourceRecord& record) {
    joined_.resize(0);
    joinedRaw_.resize(0);
    bool inQuotes = false;
    qint64 count = 0;
    for (;;) {
        QByteArrayView line;
        const bool more = reader_->next(line);
        // Lines are read as ending at line feeds until the reader sees a carriage return. Then the
        // whole source is read again from its start with CR endings, and the caller gets
        // StartOver.
        if (lineEnd_ == LineEnd::LineFeed && reader_->sawCarriageReturn()) {
            lineEnd_ = LineEnd::CarriageReturn;
            start();
            return Step::StartOver;
        }
        if (!more) {
            // Bytes that end inside a character, or an unreadable spot that no line reached, stop
            // the import here.
            if (!text_.finish() || text_.firstUnreadable() >= 0) {
                // The bytes left over stand on a line of their own when the last line had its end.
                unreadable(lines_ + (lastHadEnd_ || lines_ == 0 ? 1 : 0));
            }
            if (count == 0) {
                return Step::End;
            }
            // A quoted field still open at the end of the file: the lines gathered so far form the
            // record, and its final member is true.
            record = {joined_, joinedRaw_, lines_ - count + 1, count, true};
            return Step::Record;
        }
        ++lines_;
        const QByteArrayView end = reader_->lineEnd();
        lastHadEnd_ = !end.isEmpty();
        const qint64 unread = text_.firstUnreadable();
        QByteArrayView utf8;
        // The first unreadable byte lies on this line when it comes before the end of the line's
        // end bytes. For example, with lineStart 100, a line of 10 bytes and CR LF, a byte at 105
        // counts, while one at 112 belongs to a later line.
        if ((unread >= 0 && unread < reader_->lineStart() + line.size() + end.size()) ||
            !text_.lineToUtf8(line, end, utf8)) {
            unreadable(lines_);
        }
        // Relies on the line end following the line's bytes directly in memory.
        const QByteArrayView raw(line.data(), line.size() + end.size());
        ++count;
        // Carries the open-quote state over from the previous line of this record.
        inQuotes = quotes_ && quoteOpenAfter(utf8, QByteArrayView(separator_), inQuotes);
        // The common one-line record is returned as views of this line, without copying.
        if (count == 1 && !inQuotes) {
            record = {utf8, raw, lines_, 1, false};
            return Step::Record;
        }
        // Checked before appending, so joined_ never grows past kMaxRecordBytes.
        if (joined_.size() + utf8.size() + end.size() > kMaxRecordBytes) {
            throw Failure(
                QStringLiteral("The record on line %1 of %2 is longer than %3 MiB, the longest that "
                               "can be imported; the file is not imported.")
                    .arg(lines_ - count + 1)
                    .arg(name_)
                    .arg(kMaxRecordBytes / (1024 * 1024)));
        }
        joined_.append(utf8);
        joinedRaw_.append(raw);
        if (inQuotes) {
            // Only the line ends inside the record join joined_. The last line's end stays out of
            // joined_ but is in joinedRaw_.
            joined_.append(end);
            continue;
        }
        record = {joined_, joinedRaw_, lines_ - count + 1, count, false};
        return Step::Record;
    }
}

CopyReader::CopyReader(QIODevice& copy, QString name, QByteArray separator, bool quotes,
                       LineEnd sourceLineEnd, qint64 firstLine)
    : reader_(copy, LineEnd::CarriageReturn, std::move(name), kMaxRecordBytes),
      separator_(std::move(separator)),
      quotes_(quotes),
      sourceLineEnd_(sourceLineEnd),
      nextLine_(firstLine) {}

// Reads one record of the working copy, whose lines end at CR LF. nextLine_ carries the source
// line number forward by each record's line count.
bool CopyReader::next(SourceRecord& record) {
    QByteArrayView line;
    if (!reader_.next(line)) {
        return false;
    }
    start_ = reader_.lineStart();
    record = {line, {}, nextLine_, 1, false};
    if (quotes_ && holdsQuote(line)) {
        // In the copy, a record's line ends are those of the source, its own end CR LF. Where the source's
        // lines end at CR, each CR or CR LF inside a record is one of its lines; where they end at line
        // feeds, each line feed is.
        qint64 joins = 0;
        bool inQuotes = quoteOpenAfter(line, QByteArrayView(separator_), false);
        if (inQuotes) {
            joined_.resize(0);
            joined_.append(line);
            while (inQuotes) {
                // The copy line's own end is kept inside the joined record, so the joined text
                // keeps its inner line ends.
                joined_.append(reader_.lineEnd());
                if (!reader_.next(line)) {
                    // The copy ended inside a quoted field.
                    record.quoteOpen = true;
                    break;
                }
                ++joins;
                if (joined_.size() + line.size() > kMaxRecordBytes) {
                    throw Failure(QStringLiteral("A record of the working copy is longer than %1 MiB.")
                                      .arg(kMaxRecordBytes / (1024 * 1024)));
                }
                joined_.append(line);
                inQuotes = quoteOpenAfter(line, QByteArrayView(separator_), true);
            }
            record.text = joined_;
        }
        // For a source with line-feed ends, a record whose text holds two line feeds covered 1 + 2
        // = 3 source lines. With CR ends, each joined copy line adds one.
        record.lines = 1 + (sourceLineEnd_ == LineEnd::CarriageReturn ? joins : lineFeeds(record.text));
    }
    nextLine_ += record.lines;
    return true;
}

}  // namespace lodestave
