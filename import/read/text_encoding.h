#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>

namespace lodestave {

// The encoding choice that keeps the reading rules of old: a byte-order mark decides (UTF-16 without one is
// told by its zero bytes), otherwise each line is UTF-8, or Windows-1252 when it is not valid UTF-8.
inline const QString kAutomaticEncoding = QStringLiteral("Automatic");

// True for the automatic choice: the empty text or "Automatic" in any letter case.
bool isAutomaticEncoding(const QString& name);

// True when the name is the automatic choice or an encoding Qt can read.
bool isKnownEncoding(const QString& name);

// The encodings offered for choosing: Automatic and the common ones first, then the others this Qt reads.
QStringList offeredEncodings();

// True when the encoding writes a carriage return and a line feed as those single bytes and uses the two
// bytes for nothing else, so that lines can be found before decoding (not so for UTF-16, UTF-32 or EBCDIC).
bool lineEndsAreBytes(const QString& name);

// UTF-16 without a byte-order mark, told by the zero bytes of its ASCII characters in the head of a file: at
// odd places "UTF-16LE", at even ones "UTF-16BE"; otherwise the empty text.
QString unmarkedUtf16(QByteArrayView head);

// Turns the bytes of one encoding into UTF-8, piece after piece; a character may straddle two pieces.
class TextDecoder {
  public:
    virtual ~TextDecoder() = default;
    // Appends the UTF-8 of the bytes to out. Returns the position in out of the first character that could
    // not be read (it stands replaced there), or -1.
    virtual qsizetype decode(QByteArrayView bytes, QByteArray& out) = 0;
    // False when the bytes given so far end inside a character.
    virtual bool finish() = 0;
};

// A decoder for the named encoding; null when Qt cannot read it. UTF-16 and UTF-32 of either byte order are
// decoded here, strictly: an unpaired surrogate, a value beyond U+10FFFF or a unit cut off by the end cannot
// be read.
std::unique_ptr<TextDecoder> makeDecoder(const QString& name);

}  // namespace lodestave
