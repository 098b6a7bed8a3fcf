/*
 * Maps a server's character set name to a pair of Qt string converters, and uses them to measure a
 * UTF-8 text's length in that set and to name the first character the set cannot hold. The
 * constructor chooses the converters once. holds, length and refusal each treat plain ASCII as
 * held, and reset the converters after every use so nothing carries from one call to the next. An
 * empty name or utf8 holds everything. An unlisted name, or one whose codec Qt cannot load, leaves
 * no converter: length then counts UTF-8 bytes, and refusal turns down any non-ASCII character.
 */
#include "db/server_charset.h"

#include <QList>
#include <QStringView>

#include <algorithm>

namespace lodestave {

namespace {

// The server's names of its character sets, with the names the converters know them by.
struct KnownSet {
    const char* server;
    const char* codec;
};
// Matched case-insensitively against the trimmed server name; cp950 and big5 both map to Big5.
constexpr KnownSet kKnownSets[] = {
    {"iso_1", "ISO-8859-1"},    {"iso15", "ISO-8859-15"},   {"iso88592", "ISO-8859-2"},
    {"iso88595", "ISO-8859-5"}, {"iso88596", "ISO-8859-6"}, {"iso88597", "ISO-8859-7"},
    {"iso88598", "ISO-8859-8"}, {"iso88599", "ISO-8859-9"}, {"roman8", "hp-roman8"},
    {"mac", "macintosh"},       {"koi8", "KOI8-R"},         {"cp437", "IBM437"},
    {"cp850", "IBM850"},        {"cp852", "IBM852"},        {"cp855", "IBM855"},
    {"cp857", "IBM857"},        {"cp858", "IBM00858"},      {"cp860", "IBM860"},
    {"cp864", "IBM864"},        {"cp866", "IBM866"},        {"cp869", "IBM869"},
    {"cp874", "windows-874"},   {"cp932", "windows-31j"},   {"cp936", "GBK"},
    {"cp949", "windows-949"},   {"cp950", "Big5"},          {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"cp1252", "windows-1252"}, {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"cp1255", "windows-1255"}, {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"cp1258", "windows-1258"}, {"sjis", "Shift_JIS"},
    {"eucjis", "EUC-JP"},       {"eucksc", "EUC-KR"},       {"eucgb", "GB2312"},
    {"gb18030", "GB18030"},     {"big5", "Big5"},           {"tis620", "TIS-620"},
};

}  // namespace

// An empty view counts as plain; holds, length and refusal all return early on plain text.
bool isPlainAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

ServerCharset::ServerCharset(const QString& name) : name_(name.trimmed()) {
    if (name_.isEmpty() || name_.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0) {
        holdsAll_ = true;
        return;
    }
    for (const KnownSet& set : kKnownSets) {
        if (name_.compare(QLatin1String(set.server), Qt::CaseInsensitive) == 0) {
            // Both directions are kept because holds and refusal encode, then decode, to see
            // whether the text survives.
            encoder_.emplace(set.codec, QStringConverter::Flag::Stateless);
            decoder_.emplace(set.codec, QStringConverter::Flag::Stateless);
            // Both converters are dropped together, so they are always both set or both empty, and
            // the set then behaves like an unknown one.
            if (!encoder_->isValid() || !decoder_->isValid()) {
                encoder_.reset();
                decoder_.reset();
            }
            return;
        }
    }
}

// For example, U+00E9 under iso_1 encodes to one byte and decodes back to itself, so it is held.
bool ServerCharset::holds(char32_t c) {
    if (c < 0x80) {
        return true;
    }
    if (!encoder_) {
        return false;
    }
    // A converter puts a substitute (such as "?") for what the set lacks: only a character that comes back
    // the same is held.
    const QString one = QString::fromUcs4(&c, 1);
    const QByteArray encoded = encoder_->encode(one);
    const QString back = decoder_->decode(encoded);
    encoder_->resetState();
    decoder_->resetState();
    return back == one;
}

// For example, "héllo" is 6 UTF-8 bytes; under iso_1 it encodes to 5, so 5 is returned, and 6 when
// there is no converter.
qint64 ServerCharset::length(QByteArrayView utf8) {
    if (holdsAll_ || !encoder_ || isPlainAscii(utf8)) {
        return utf8.size();
    }
    const QByteArray encoded = encoder_->encode(QString::fromUtf8(utf8));
    const qint64 bytes = encoded.size();
    encoder_->resetState();
    return bytes;
}

// Empty when the text may be sent; otherwise a message naming its first character that cannot be.
QString ServerCharset::refusal(QByteArrayView utf8) {
    if (holdsAll_ || isPlainAscii(utf8)) {
        return {};
    }
    const QString text = QString::fromUtf8(utf8);
    if (encoder_) {
        // Most texts are held whole: one round trip says so; only a text that is not is read by character.
        const QByteArray encoded = encoder_->encode(text);
        const bool whole = decoder_->decode(encoded) == text;
        encoder_->resetState();
        decoder_->resetState();
        if (whole) {
            return {};
        }
    }
    // toUcs4 joins surrogate pairs, so a character beyond U+FFFF is tested and named as one code
    // point.
    const QList<uint> characters = QStringView(text).toUcs4();
    for (const char32_t c : characters) {
        if (holds(c)) {
            continue;
        }
        const QString character = QString::fromUcs4(&c, 1);
        // Padded to at least four hex digits and uppercased, so U+00E9 reads "U+00E9".
        const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        if (!encoder_) {
            return QStringLiteral(
                       "The server's character set %1 is not one Lodestave knows, so the character "
                       "\"%2\" (%3) cannot be sent safely.")
                .arg(name_, character, code);
        }
        return QStringLiteral("The server's character set %1 cannot hold the character \"%2\" (%3).")
            .arg(name_, character, code);
    }
    // Reached only when every character survives alone although the whole text did not; the text
    // is then let through.
    return {};
}

}  // namespace lodestave
