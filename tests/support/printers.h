/*
 * Gives gtest PrintTo overloads so failing assertions show QString, QStringList and optional
 * QString values readably, with CR, LF and NUL written as escapes.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

// Readable failure messages for Qt texts: control characters shown escaped.
inline void PrintTo(const QString& text, std::ostream* os) {
    QString shown = text;
    shown.replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(QChar(0), QStringLiteral("\\0"));
    *os << '"' << shown.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i ? ", " : "");
        PrintTo(list[i], os);
    }
    *os << '}';
}
namespace std {
// This sits in namespace std so argument-dependent lookup finds it for std::optional. The global
// ::PrintTo is named explicitly for the contained text, and an empty optional prints as NULL.
inline void PrintTo(const optional<QString>& value, ostream* os) {
    if (value) {
        ::PrintTo(*value, os);
    } else {
        *os << "NULL";
    }
}
}  // namespace std
