/*
 * Reads a device in chunks into one buffer and hands out lines as views into it. readMore moves
 * the unfinished line to the buffer's front before each read, so a view lasts only until the next
 * call. begin_, scan_ and fill_ index that buffer; scan_ spares bytes already searched from a
 * second search. Line numbers for failures are counted by line feeds. Strict UTF-8 checking and
 * Windows-1252 to UTF-8 conversion share the file.
 */
#include "import/read/line_reader.h"

#include "core/failure.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace lodestave {

namespace {

constexpr qsizetype kChunk = 256 * 1024;

}  // namespace

LineReader::LineReader(QIODevice& device, LineEnd lineEnd, QString name, qsizetype maxLine)
    : device_(device), mode_(lineEnd), name_(std::move(name)), maxLine_(maxLine) {
    buffer_.resize(kChunk);
}

bool LineReader::readMore() {
    if (atEnd_) {
        return false;
    }
    // memmove because source and target may overlap; every offset shifts by begin_ so scan_ keeps
    // its place, and bufferStart_ keeps lineStart() in device bytes.
    if (begin_ > 0) {
        // Keep only the unfinished line, at the front.
        std::memmove(buffer_.data(), buffer_.constData() + begin_, size_t(fill_ - begin_));
        bufferStart_ += begin_;
        fill_ -= begin_;
        scan_ -= begin_;
        begin_ = 0;
    }
    // After the move, a full buffer means the current line alone fills it with no terminator
    // found.
    if (fill_ == buffer_.size()) {
        // A line longer than the buffer. The buffer grows by half, so it stays within 1.5 times the line.
        if (fill_ > maxLine_) {
            // lines_ counts lines begun before the current one, so one is added when the last line
            // returned ended one.
            throw Failure(QStringLiteral("Line %1 of %2 is longer than %3 MiB, the longest line that can be "
                                         "imported; the file is not imported.")
                              .arg(lines_ + (lineEnded_ ? 1 : 0))
                              .arg(name_)
                              .arg(maxLine_ / (1024 * 1024)));
        }
        // Growth is capped at maxLine_ + 2, room for a line of maxLine_ bytes plus a CR LF; a line
        // filling that buffer is over the limit and throws on the next pass.
        buffer_.resize(std::min(buffer_.size() + buffer_.size() / 2, maxLine_ + 2));
    }
    const qint64 got = device_.read(buffer_.data() + fill_, buffer_.size() - fill_);
    if (got < 0) {
        throw Failure(device_.errorString());
    }
    if (got == 0) {
        atEnd_ = true;
        return false;
    }
    // Only the new bytes are searched; once set, the flag stays set.
    if (!sawCarriageReturn_ && std::memchr(buffer_.constData() + fill_, '\r', size_t(got))) {
        sawCarriageReturn_ = true;
    }
    fill_ += qsizetype(got);
    return true;
}

void LineReader::countLine() {
    if (lineEnded_) {
        ++lines_;
    }
    // Read up to any line end, lines are counted by line feeds, as in a file whose lines end at them.
    lineEnded_ = mode_ != LineEnd::Any || lineEnd_.endsWith('\n');
}

qsizetype LineReader::findLineEnd() const {
    const char* data = buffer_.constData();
    const auto find = [&](char c, qsizetype end) -> qsizetype {
        const void* hit = std::memchr(data + scan_, c, size_t(end - scan_));
        return hit ? static_cast<const char*>(hit) - data : -1;
    };
    if (mode_ != LineEnd::Any) {
        return find(mode_ == LineEnd::CarriageReturn ? '\r' : '\n', fill_);
    }
    const qsizetype lineFeed = find('\n', fill_);
    // Until a chunk brings a carriage return, there is none to look for.
    const qsizetype carriageReturn = sawCarriageReturn_ ? find('\r', lineFeed < 0 ? fill_ : lineFeed) : -1;
    return carriageReturn >= 0 ? carriageReturn : lineFeed;
}

bool LineReader::next(QByteArrayView& line) {
    for (;;) {
        const qsizetype at = findLineEnd();
        if (at >= 0) {
            const char* data = buffer_.constData();
            const bool carriageReturn = data[at] == '\r';
            // A CR at the last buffered byte may be the first half of CR LF; without waiting, the
            // LF would end a second, empty line. scan_ = at makes the search find the CR again.
            if (carriageReturn && at + 1 == fill_ && !atEnd_) {
                // Whether a line feed follows is in the next chunk.
                scan_ = at;
                readMore();
                continue;
            }
            line = QByteArrayView(data + begin_, at - begin_);
            lineStart_ = bufferStart_ + begin_;
            qsizetype after = at + 1;
            // CR LF is one terminator; in LineFeed mode at is an LF and this never applies.
            if (carriageReturn && after < fill_ && data[after] == '\n') {
                ++after;
            }
            lineEnd_ = QByteArrayView(data + at, after - at);
            begin_ = scan_ = after;
            countLine();
            return true;
        }
        // Everything buffered has been searched, so the next search starts at the new bytes.
        scan_ = fill_;
        if (!readMore()) {
            // The last line needs no terminator, but a file ending with one gets no empty line
            // after it.
            if (begin_ < fill_) {
                line = QByteArrayView(buffer_.constData() + begin_, fill_ - begin_);
                lineEnd_ = {};
                lineStart_ = bufferStart_ + begin_;
                begin_ = scan_ = fill_;
                countLine();
                return true;
            }
            return false;
        }
    }
}

namespace {

// What a lead byte of strict UTF-8 announces: the number of continuation bytes, and the range the first of
// them must lie in (which rules out overlong forms, surrogates and code points above U+10FFFF).
struct LeadByte {
    int follow;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

std::optional<LeadByte> leadByte(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) {
        return LeadByte{1};
    }
    if (c >= 0xE0 && c <= 0xEF) {
        // The narrowed ranges after E0, ED, F0 and F4 carry the rules of the LeadByte comment; C0,
        // C1 and F5 to FF are never leads.
        return c == 0xE0 ? LeadByte{2, 0xA0} : c == 0xED ? LeadByte{2, 0x80, 0x9F} : LeadByte{2};
    }
    if (c >= 0xF0 && c <= 0xF4) {
        return c == 0xF0 ? LeadByte{3, 0x90} : c == 0xF4 ? LeadByte{3, 0x80, 0x8F} : LeadByte{3};
    }
    return std::nullopt;
}

}  // namespace

bool isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        if (end - p >= 8) {
            quint64 word;
            // memcpy avoids an unaligned load; the mask tests the high bit of all eight bytes at
            // once.
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::optional<LeadByte> lead = leadByte(*p);
        // A sequence needs follow + 1 bytes, so end - p <= follow means it is cut short.
        if (!lead || end - p <= lead->follow || p[1] < lead->low || p[1] > lead->high) {
            return false;
        }
        for (int i = 2; i <= lead->follow; ++i) {
            // Only the first continuation byte has a narrowed range; the rest need the form
            // 10xxxxxx.
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += lead->follow + 1;
    }
    return true;
}

void appendWindows1252AsUtf8(QByteArrayView bytes, QByteArray& out) {
    static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Reserving twice the size is a hint: a byte mapped to a code point of 0x800 or more takes
    // three bytes, and the array grows past it.
    out.reserve(out.size() + bytes.size() * 2);
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        // Bytes below 0x80 stay, 0x80 to 0x9F go through the table, and 0xA0 to 0xFF keep their
        // value. Every code point is below 0x10000, so at most three bytes are written; for
        // example, 0xE9 becomes C3 A9.
        const char16_t cp = b < 0x80 ? b : (b < 0xA0 ? high[b - 0x80] : b);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
}

}  // namespace lodestave
