#include "import/read/records.h"

#include "core/failure.h"
#include "import/read/text_functions.h"

#include <algorithm>
#include <cstring>

namespace lodestave {

namespace {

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
                if (mark < 0) {
                    return true;
                }
                pos = mark + 1;
                if (pos < n && line[pos] == '"') {
                    ++pos;  // a doubled one stands for itself
                    continue;
                }
                break;
            }
            inQuotes = false;
        }
        const qsizetype at = separatorAt(line, separator, pos);
        if (at < 0) {
            return false;
        }
        pos = at + separator.size();
    }
}

RecordSplitter::RecordSplitter(QByteArray separator, bool quotes)
    : separator_(std::move(separator)), quotes_(quotes) {}

bool RecordSplitter::split(QByteArrayView record) {
    if (!quotes_ || !holdsQuote(record)) {
        splitFieldsInto(record, QByteArrayView(separator_), fields_);
        return false;
    }
    fields_.clear();
    quoted_.clear();
    // A rewritten field is shorter than its piece of the record, so the record's size is room enough and the
    // views into it never move.
    rewritten_.truncate(0);
    if (rewritten_.capacity() < record.size()) {
        rewritten_.reserve(record.size());
    }
    const QByteArrayView separator(separator_);
    const qsizetype n = record.size();
    qsizetype pos = 0;
    for (;;) {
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
        const qsizetype at = takeQuotedField(record, pos);
        if (at < 0) {
            return true;
        }
        pos = at + separator.size();
    }
}

// Its text runs to the closing mark (or the record's end, when none closes it), doubled marks each giving
// one; then the text after the mark, up to the separator, is appended.
qsizetype RecordSplitter::takeQuotedField(QByteArrayView record, qsizetype pos) {
    const qsizetype n = record.size();
    qsizetype from = pos + 1;
    qsizetype close = n;
    const qsizetype begin = rewritten_.size();
    bool rewrite = false;
    for (qsizetype scan = from;;) {
        const qsizetype mark = record.indexOf('"', scan);
        if (mark < 0) {
            break;
        }
        if (mark + 1 < n && record[mark + 1] == '"') {
            rewritten_.append(record.sliced(from, mark + 1 - from));
            rewrite = true;
            from = scan = mark + 2;
            continue;
        }
        close = mark;
        break;
    }
    const qsizetype after = std::min(close + 1, n);
    const qsizetype at = separatorAt(record, QByteArrayView(separator_), after);
    const qsizetype end = at < 0 ? n : at;
    if (rewrite || end > after) {
        rewritten_.append(record.sliced(from, close - from));
        rewritten_.append(record.sliced(after, end - after));
        fields_.push_back(QByteArrayView(rewritten_.constData() + begin, rewritten_.size() - begin));
    } else {
        fields_.push_back(record.sliced(from, close - from));
    }
    quoted_.push_back(true);
    return at;
}

const std::vector<QByteArrayView>& RecordSplitter::fields(QByteArrayView record) {
    split(record);
    return fields_;
}

const std::vector<Utf8Value>& RecordSplitter::values(QByteArrayView record) {
    const bool anyQuoted = split(record);
    values_.clear();
    // Read through locals, which the stores into values_ cannot change.
    const QByteArrayView* fields = fields_.data();
    const size_t count = fields_.size();
    if (!anyQuoted) {
        for (size_t k = 0; k < count; ++k) {
            values_.push_back(fieldValue(qsizetype(k), fields[k]));
        }
    } else {
        for (size_t k = 0; k < count; ++k) {
            values_.push_back(quoted_[k] ? Utf8Value(fields[k]) : fieldValue(qsizetype(k), fields[k]));
        }
    }
    if (emptyFirstIsNull_ && count > 0 && fields[0].isEmpty() && !(anyQuoted && quoted_[0])) {
        values_[0] = std::nullopt;
    }
    padded_ = count > 0 && count < padTo_;
    if (padded_) {
        values_.resize(padTo_);  // the missing fields are NULL
    }
    return values_;
}

SourceReader::SourceReader(SourceText& text, QByteArray separator, bool quotes, QString name)
    : text_(text),
      whole_(text.decodesWhole()),
      separator_(std::move(separator)),
      quotes_(quotes),
      name_(std::move(name)) {
    start();
}

void SourceReader::start() {
    reader_.reset();
    // With quotes, a carriage return may be data inside a quoted field: until one stands outside, lines
    // are read up to any line end, and those inside quotes joined into the record.
    const bool any = quotes_ && lineEnd_ == LineEnd::LineFeed;
    reader_.emplace(text_.rewind(), any ? LineEnd::Any : lineEnd_, name_);
    lines_ = 0;
    lastHadEnd_ = true;
}

void SourceReader::unreadable(qint64 line) const {
    throw Failure(QStringLiteral("Line %1 of %2 holds bytes that %3 cannot read; the file is not imported.")
                      .arg(line)
                      .arg(name_, text_.encodingName()));
}

SourceReader::Step SourceReader::noMoreLines() {
    if (!quotes_ && lineEnd_ == LineEnd::LineFeed && reader_->sawCarriageReturn()) {
        lineEnd_ = LineEnd::CarriageReturn;
        start();
        return Step::StartOver;
    }
    if (!text_.finish() || text_.firstUnreadable() >= 0) {
        // The bytes left over stand on a line of their own when the last line had its end.
        unreadable(lines_ + (lastHadEnd_ ? 1 : 0));
    }
    return Step::End;
}

SourceReader::Step SourceReader::nextLine(Line& line) {
    QByteArrayView bytes;
    if (!reader_->next(bytes) ||
        (!quotes_ && lineEnd_ == LineEnd::LineFeed && reader_->sawCarriageReturn())) {
        return noMoreLines();
    }
    // A carriage return read while lines end at line feeds is inside quotes: the line of the file goes on.
    if (lastHadEnd_) {
        ++lines_;
    }
    line.end = reader_->lineEnd();
    lastHadEnd_ = !line.end.isEmpty() && (lineEnd_ == LineEnd::CarriageReturn || line.end.endsWith('\n'));
    line.raw = QByteArrayView(bytes.data(), bytes.size() + line.end.size());
    if (!text_.lineToUtf8(bytes, line.end, line.utf8) ||
        (whole_ && text_.firstUnreadable() >= 0 &&
         text_.firstUnreadable() < reader_->lineStart() + line.raw.size())) {
        unreadable(lines_);
    }
    return Step::Record;
}

bool SourceReader::startsOverAt(const Line& line, bool quoteOpen) {
    if (quoteOpen || lineEnd_ == LineEnd::CarriageReturn || !line.end.startsWith('\r')) {
        return false;
    }
    lineEnd_ = LineEnd::CarriageReturn;
    start();
    return true;
}

SourceReader::Step SourceReader::next(SourceRecord& record) {
    Line line;
    const Step step = nextLine(line);
    if (step != Step::Record) {
        return step;
    }
    const bool open = quotes_ && quoteOpenAfter(line.utf8, QByteArrayView(separator_), false);
    if (quotes_ && startsOverAt(line, open)) {
        return Step::StartOver;
    }
    if (open) {
        return joinLines(record, line);
    }
    record.text = line.utf8;
    record.raw = line.raw;
    record.line = lines_;
    record.lines = 1;
    record.quoteOpen = false;
    return Step::Record;
}

SourceReader::Step SourceReader::joinLines(SourceRecord& record, Line line) {
    const qint64 first = lines_;
    joined_.truncate(0);
    joinedRaw_.truncate(0);
    bool open = true;
    for (;;) {
        if (joinedRaw_.size() + line.raw.size() > kMaxRecordBytes) {
            throw Failure(
                QStringLiteral("The record on line %1 of %2 is longer than %3 MiB, the longest that "
                               "can be imported; the file is not imported.")
                    .arg(first)
                    .arg(name_)
                    .arg(kMaxRecordBytes / (1024 * 1024)));
        }
        joined_.append(line.utf8);
        joinedRaw_.append(line.raw);
        if (!open) {
            break;
        }
        joined_.append(line.end);
        const Step step = nextLine(line);
        if (step == Step::StartOver) {
            return step;
        }
        if (step == Step::End) {
            break;
        }
        open = quoteOpenAfter(line.utf8, QByteArrayView(separator_), true);
        if (startsOverAt(line, open)) {
            return Step::StartOver;
        }
    }
    record = {joined_, joinedRaw_, first, lines_ - first + 1, open};
    return Step::Record;
}

CopyReader::CopyReader(QIODevice& copy, QString name, QByteArray separator, bool quotes,
                       LineEnd sourceLineEnd, qint64 firstLine)
    : reader_(copy, LineEnd::CarriageReturn, std::move(name), kMaxCopyRecordBytes),
      separator_(std::move(separator)),
      quotes_(quotes),
      sourceLineEnd_(sourceLineEnd),
      nextLine_(firstLine) {}

bool CopyReader::next(SourceRecord& record) {
    QByteArrayView line;
    if (!reader_.next(line)) {
        return false;
    }
    start_ = reader_.lineStart();
    record.text = line;
    record.line = nextLine_;
    record.lines = 1;
    record.quoteOpen = false;
    if (quotes_ && holdsQuote(line)) {
        // In the copy, a record's line ends are those of the source, its own end CR LF. Where the source's
        // lines end at CR, each CR or CR LF inside a record is one of its lines; where they end at line
        // feeds, each line feed is.
        qint64 joins = 0;
        bool inQuotes = quoteOpenAfter(line, QByteArrayView(separator_), false);
        if (inQuotes) {
            joined_.truncate(0);
            joined_.append(line);
            while (inQuotes) {
                joined_.append(reader_.lineEnd());
                if (!reader_.next(line)) {
                    record.quoteOpen = true;
                    break;
                }
                ++joins;
                if (joined_.size() + line.size() > kMaxCopyRecordBytes) {
                    throw Failure(QStringLiteral("A record of the working copy is longer than %1 MiB.")
                                      .arg(kMaxCopyRecordBytes / (1024 * 1024)));
                }
                joined_.append(line);
                inQuotes = quoteOpenAfter(line, QByteArrayView(separator_), true);
            }
            record.text = joined_;
        }
        record.lines = 1 + (sourceLineEnd_ == LineEnd::CarriageReturn ? joins : lineFeeds(record.text));
    }
    nextLine_ += record.lines;
    return true;
}

}  // namespace lodestave
