/*
 * Writes the five connection values as a provider string and reads such a string back into key and
 * value pairs, so that a round trip can be checked. element quotes only the values that would
 * otherwise split or be misread, and parse undoes that quoting. The accessors look keys up
 * ignoring case, and the last occurrence wins.
 */
#include "db/connection_string.h"

#include "core/failure.h"

namespace lodestave {

namespace {

bool beginsWithQuote(const QString& value) {
    return value.startsWith(u'"') || value.startsWith(u'\'');
}

// Inserts a value unchanged unless it would change the meaning of the string.
QString element(const QString& value) {
    // A value with no semicolon and no leading quote reads back whole as it is. For example, abc
    // stays abc, and a"b stays unchanged too, since only a leading quote opens a quoted value.
    if (!value.contains(u';') && !beginsWithQuote(value)) {
        return value;
    }
    QString quoted = value;
    // Doubling the inner double quotes lets quotedValue tell them from the closing quote: a;"b is
    // written as "a;""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

QString BuildConnectionString(const ConnectionSettings& s) {
    // Server and port are joined with a colon into Data Source; server() and port() split it again
    // at the last colon.
    return QStringLiteral("Provider=ASEOLEDB;Data Source=") + element(s.server + u':' + s.port) +
           QStringLiteral(";User Id=") + element(s.user) + QStringLiteral(";Password=") +
           element(s.password) + QStringLiteral(";") + QStringLiteral(";Catalog=") + element(s.database);
}

namespace {

// The value enclosed in the quote at pos, the enclosing quote doubled inside it; pos ends after the closing
// quote. Throws Failure when the value is not closed.
QString quotedValue(const QString& text, qsizetype& pos, const QString& key) {
    // pos starts on the opening quote, and that quote also closes the value, so a single-quoted
    // value may hold double quotes undoubled.
    const QChar quote = text[pos++];
    QString value;
    while (pos < text.size()) {
        if (text[pos] != quote) {
            value += text[pos++];
        } else if (pos + 1 < text.size() && text[pos + 1] == quote) {
            value += quote;
            pos += 2;
        } else {
            ++pos;
            return value;
        }
    }
    throw Failure(
        QStringLiteral("The connection string has an unterminated quoted value for \"%1\".").arg(key));
}

}  // namespace

ConnectionString ConnectionString::parse(const QString& text) {
    ConnectionString result;
    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size) {
        if (text[pos] == u';') {
            ++pos;  // an empty element
            continue;
        }
        const qsizetype equals = text.indexOf(u'=', pos);
        const qsizetype nextSemicolon = text.indexOf(u';', pos);
        // An element needs an equals sign before its next semicolon. In abc;x=1 the semicolon at 3
        // comes before the equals sign at 5, so abc is reported as having no value.
        if (equals < 0 || (nextSemicolon >= 0 && nextSemicolon < equals)) {
            throw Failure(QStringLiteral("The connection string element \"%1\" has no value.")
                              .arg(text.mid(pos, nextSemicolon < 0 ? -1 : nextSemicolon - pos)));
        }
        // Only the key is trimmed; an unquoted value keeps its surrounding spaces.
        const QString key = text.mid(pos, equals - pos).trimmed();
        pos = equals + 1;
        QString value;
        if (pos < size && (text[pos] == u'"' || text[pos] == u'\'')) {
            value = quotedValue(text, pos, key);
            // Anything between the closing quote and the next ";" belongs to no value.
            const qsizetype end = text.indexOf(u';', pos);
            pos = end < 0 ? size : end + 1;
        } else {
            const qsizetype end = text.indexOf(u';', pos);
            value = text.mid(pos, end < 0 ? -1 : end - pos);
            pos = end < 0 ? size : end + 1;
        }
        result.elements_.append({key, value});
    }
    return result;
}

std::optional<QString> ConnectionString::value(const QString& key) const {
    // The last occurrence of a key wins, as with ADO.
    for (auto it = elements_.crbegin(); it != elements_.crend(); ++it) {
        if (it->first.compare(key, Qt::CaseInsensitive) == 0) {
            return it->second;
        }
    }
    return std::nullopt;
}

QString ConnectionString::server() const {
    const QString source = value(QStringLiteral("Data Source")).value_or(QString());
    // For host:5000 the colon at 4 gives server host and port 5000. With no colon the whole source
    // is the server and the port is empty.
    const qsizetype colon = source.lastIndexOf(u':');
    return colon < 0 ? source : source.left(colon);
}

QString ConnectionString::port() const {
    const QString source = value(QStringLiteral("Data Source")).value_or(QString());
    const qsizetype colon = source.lastIndexOf(u':');
    return colon < 0 ? QString() : source.mid(colon + 1);
}

QString ConnectionString::user() const {
    return value(QStringLiteral("User Id")).value_or(QString());
}
QString ConnectionString::password() const {
    return value(QStringLiteral("Password")).value_or(QString());
}
QString ConnectionString::database() const {
    return value(QStringLiteral("Catalog")).value_or(QString());
}

}  // namespace lodestave
