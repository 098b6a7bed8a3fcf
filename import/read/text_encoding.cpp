#include "import/read/text_encoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>

namespace lodestave {

namespace {

void appendCodePoint(QByteArray& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// UTF-16 and UTF-32 read here rather than by Qt, whose decoders pass an unpaired surrogate or a value beyond
// U+10FFFF on without a word.
class UnicodeDecoder final : public TextDecoder {
  public:
    UnicodeDecoder(int unitBytes, bool bigEndian) : unitBytes_(unitBytes), bigEndian_(bigEndian) {}

    qsizetype decode(QByteArrayView bytes, QByteArray& out) override {
        qsizetype bad = -1;
        out.reserve(out.size() + bytes.size() * 2 + 4);
        for (const char c : bytes) {
            pending_[size_t(pendingSize_++)] = static_cast<unsigned char>(c);
            if (pendingSize_ < unitBytes_) {
                continue;
            }
            pendingSize_ = 0;
            const qsizetype at = out.size();
            if (!appendUnit(pendingUnit(), out) && bad < 0) {
                bad = at;
            }
        }
        return bad;
    }

    bool finish() override { return pendingSize_ == 0 && highSurrogate_ == 0; }

  private:
    char32_t pendingUnit() const {
        char32_t unit = 0;
        for (int i = 0; i < unitBytes_; ++i) {
            const char32_t byte = pending_[size_t(bigEndian_ ? i : unitBytes_ - 1 - i)];
            unit = (unit << 8) | byte;
        }
        return unit;
    }

    // Appends the character of one unit; false when it cannot be read: U+FFFD stands for it then (an
    // unpaired surrogate before it is one more).
    bool appendUnit(char32_t unit, QByteArray& out) {
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (unitBytes_ == 4) {
            const bool readable = !high && !low && unit <= 0x10FFFF;
            appendCodePoint(out, readable ? unit : 0xFFFD);
            return readable;
        }
        bool readable = true;
        if (highSurrogate_ != 0) {
            if (low) {
                appendCodePoint(out, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
                highSurrogate_ = 0;
                return true;
            }
            highSurrogate_ = 0;
            appendCodePoint(out, 0xFFFD);
            readable = false;
        }
        if (high) {
            highSurrogate_ = unit;
        } else if (low) {
            appendCodePoint(out, 0xFFFD);
            readable = false;
        } else {
            appendCodePoint(out, unit);
        }
        return readable;
    }

    int unitBytes_;
    bool bigEndian_;
    std::array<unsigned char, 4> pending_{};
    int pendingSize_ = 0;
    char32_t highSurrogate_ = 0;
};

// Any other encoding Qt reads, through its converters (ICU's for most names). Made in place and never moved:
// an ICU converter counts the bytes it cannot read into the state it was made with.
class QtDecoder final : public TextDecoder {
  public:
    explicit QtDecoder(const QByteArray& name)
        : decoder_(name.constData()),
          lineFeed_(QStringEncoder(name.constData()).encode(QStringLiteral("\n"))) {}
    bool isValid() const { return decoder_.isValid(); }

    qsizetype decode(QByteArrayView bytes, QByteArray& out) override {
        const bool before = decoder_.hasError();
        const QString text = decoder_.decode(bytes);
        qsizetype bad = -1;
        if (!before && decoder_.hasError()) {
            // Qt's own decoders put U+FFFD where they could not read, ICU's U+001A: the first of them in this
            // piece stands where the first fault was.
            const auto at = std::find_if(text.cbegin(), text.cend(), [](QChar c) {
                return c == QChar(QChar::ReplacementCharacter) || c == QChar(0x1A);
            });
            bad = out.size() + QStringView(text.cbegin(), at).toUtf8().size();
        }
        out += text.toUtf8();
        return bad;
    }

    // A line feed after the last byte makes a decoder that waits for the rest of a character say so.
    bool finish() override {
        const bool before = decoder_.hasError();
        (void)QString(decoder_.decode(lineFeed_));
        return before || !decoder_.hasError();
    }

  private:
    QStringDecoder decoder_;
    QByteArray lineFeed_;
};

}  // namespace

bool isAutomaticEncoding(const QString& name) {
    return name.isEmpty() || name.compare(kAutomaticEncoding, Qt::CaseInsensitive) == 0;
}

bool isKnownEncoding(const QString& name) {
    return isAutomaticEncoding(name) || QStringDecoder(name.toLatin1().constData()).isValid();
}

QStringList offeredEncodings() {
    // Qt 6.4 cannot list the encodings it reads, so these common names are offered, each when this Qt reads
    // it. Any other name Qt reads may still be given to the command.
    static const char* const kFirst[] = {"UTF-8",       "Windows-1252", "ISO-8859-1",
                                         "ISO-8859-15", "UTF-16LE",     "UTF-16BE"};
    static const char* const kOthers[] = {
        "Big5",         "Big5-HKSCS",   "EUC-JP",       "EUC-KR",       "GB18030",      "GBK",
        "IBM437",       "IBM850",       "IBM852",       "IBM866",       "ISO-2022-JP",  "ISO-8859-2",
        "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",
        "ISO-8859-9",   "ISO-8859-10",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-16",  "KOI8-R",
        "KOI8-U",       "macintosh",    "Shift_JIS",    "TIS-620",      "UTF-32LE",     "UTF-32BE",
        "Windows-874",  "Windows-1250", "Windows-1251", "Windows-1253", "Windows-1254", "Windows-1255",
        "Windows-1256", "Windows-1257", "Windows-1258"};
    QStringList names{kAutomaticEncoding};
    const auto offer = [&](const char* name) {
        if (QStringDecoder(name).isValid()) {
            names << QString::fromLatin1(name);
        }
    };
    std::for_each(std::begin(kFirst), std::end(kFirst), offer);
    std::for_each(std::begin(kOthers), std::end(kOthers), offer);
    return names;
}

bool lineEndsAreBytes(const QString& name) {
    const QByteArray latin = name.toLatin1();
    QStringEncoder encoder(latin.constData());
    QStringDecoder decoder(latin.constData());
    if (!encoder.isValid() || !decoder.isValid()) {
        return false;
    }
    // The encodings whose line ends are bytes of their own keep the ASCII letters too; UTF-16, UTF-32 and
    // EBCDIC write them otherwise.
    static const QString probe = QStringLiteral("\r\nAz09");
    return QByteArray(encoder.encode(probe)) == probe.toLatin1() &&
           QString(decoder.decode(probe.toLatin1())) == probe;
}

std::unique_ptr<TextDecoder> makeDecoder(const QString& name) {
    const QByteArray latin = name.toLatin1();
    if (const std::optional<QStringConverter::Encoding> builtIn =
            QStringConverter::encodingForName(latin.constData())) {
        switch (*builtIn) {
            case QStringConverter::Utf16LE:
                return std::make_unique<UnicodeDecoder>(2, false);
            case QStringConverter::Utf16BE:
                return std::make_unique<UnicodeDecoder>(2, true);
            case QStringConverter::Utf32LE:
                return std::make_unique<UnicodeDecoder>(4, false);
            case QStringConverter::Utf32BE:
                return std::make_unique<UnicodeDecoder>(4, true);
            default:
                break;
        }
    }
    auto decoder = std::make_unique<QtDecoder>(latin);
    return decoder->isValid() ? std::move(decoder) : nullptr;
}

QString unmarkedUtf16(QByteArrayView head) {
    qsizetype even = 0;
    qsizetype odd = 0;
    for (qsizetype i = 0; i < head.size(); ++i) {
        if (head[i] == '\0') {
            ++(i % 2 == 0 ? even : odd);
        }
    }
    const qsizetype half = head.size() / 2;
    if (odd > half / 3 && even * 4 < odd) {
        return QStringLiteral("UTF-16LE");
    }
    if (even > half / 3 && odd * 4 < even) {
        return QStringLiteral("UTF-16BE");
    }
    return {};
}

}  // namespace lodestave
