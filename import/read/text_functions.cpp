#include "import/read/text_functions.h"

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

}  // namespace lodestave
