/*
 * Helpers for the import reader: a case-insensitive lookup in a list, filters that keep only ASCII
 * letters and digits (for UTF-16 text and for UTF-8 bytes), and a fast cut of a record at a
 * one-byte separator. The cut returns views into the record, not copies.
 */
#include "import/read/text_functions.h"

#include <bit>
#include <cstring>

namespace lodestave {

bool ListContains(const QStringList& list, const QString& text) {
    const QString wanted = text.toLower();
    for (const QString& entry : list) {
        if (entry.toLower() == wanted) {
            return true;
        }
    }
    return false;
}

QString FilterCharacters(const QString& text, const QString& set) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (set.contains(c)) {
            result += c;
        }
    }
    return result;
}

QString KeepLettersAndDigits(const QString& text) {
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return FilterCharacters(text, letters);
}

QByteArray keepLettersAndDigitsUtf8(QByteArrayView utf8) {
    QByteArray result;
    for (const char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            result += c;
        }
    }
    return result;
}

void splitAtByte(QByteArrayView record, char separator, std::vector<QByteArrayView>& fields) {
    fields.clear();
    // An empty record gives no field at all, not one empty field, as splitFieldsInto does for
    // longer separators.
    if (record.isEmpty()) {
        return;
    }
    const char* const data = record.data();
    const qsizetype n = record.size();
    qsizetype start = 0;
    qsizetype at = 0;
    // Only on a little-endian machine does the first byte in memory land in the lowest byte of
    // word, which makes countr_zero(hits) / 8 its offset. On other machines the byte loop below
    // does all the work.
    if constexpr (std::endian::native == std::endian::little) {
        constexpr quint64 kOnes = 0x0101010101010101U;
        constexpr quint64 kLow7 = 0x7F7F7F7F7F7F7F7FU;
        const quint64 pattern = kOnes * static_cast<unsigned char>(separator);
        for (; at + 8 <= n; at += 8) {
            quint64 word = 0;
            std::memcpy(&word, data + at, sizeof word);
            const quint64 x = word ^ pattern;  // a zero byte where the separator stands
            // The high bit of each zero byte, exactly: no carry crosses from one byte into the next.
            quint64 hits = ~(((x & kLow7) + kLow7) | x | kLow7);
            // Each set bit marks one separator, and the lowest comes first, so fields come out in
            // order. For example, in "ab,cd,ef" at offset 0 the hits lie in bytes 2 and 5, giving
            // "ab" and "cd" and leaving start at 6.
            for (; hits != 0; hits &= hits - 1) {
                const qsizetype end = at + std::countr_zero(hits) / 8;
                fields.emplace_back(data + start, end - start);
                start = end + 1;
            }
        }
    }
    // The fewer than eight bytes that remain, or every byte when the word loop was skipped.
    for (; at < n; ++at) {
        if (data[at] == separator) {
            fields.emplace_back(data + start, at - start);
            start = at + 1;
        }
    }
    // The last field is always added, so a trailing separator gives an empty last field: "a,"
    // gives "a" and "".
    fields.emplace_back(data + start, n - start);
}

}  // namespace lodestave
