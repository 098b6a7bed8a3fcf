#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>

#include <optional>

namespace lodestave {

// True when every byte is below 0x80: a text every character set here holds.
bool isPlainAscii(QByteArrayView bytes);

// The character set a Sybase ASE connection's text travels in, by the server's own name for it (iso_1,
// roman8, cp1252, utf8, ...). The driver converts the program's UTF-8 into it; a character it cannot hold
// would cut the statement short there, so such a text is refused before it is sent.
class ServerCharset {
  public:
    // An empty name, or utf8, holds every character.
    explicit ServerCharset(const QString& name);

    // Empty when the set holds every character of the UTF-8 text; otherwise the refusal, naming the set and
    // the first character it cannot hold.
    QString refusal(QByteArrayView utf8);
    const QString& name() const { return name_; }
    // The bytes the UTF-8 text takes in the set, as the server counts a char or varchar column's length.
    qint64 length(QByteArrayView utf8);

  private:
    bool holds(char32_t c);

    QString name_;
    bool holdsAll_ = false;
    std::optional<QStringEncoder> encoder_;  // none: a set not known here, which holds plain ASCII only
    std::optional<QStringDecoder> decoder_;
};

}  // namespace lodestave
