/*
 * Small text helpers for the import: a lookup that ignores case, keeping or dropping characters of
 * a set, taking only ASCII letters and digits from text or UTF-8, removing a file without
 * reporting, deciding whether the first line is left out of the rows, and splitting a line into
 * owned fields.
 */
#include "import/text_functions.h"

#include <QFile>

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

// keep true keeps only the characters of set; false keeps only those outside it.
QString FilterCharacters(const QString& text, const QString& set, bool keep) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (set.contains(c) == keep) {
            result += c;
        }
    }
    return result;
}

// Only ASCII letters and digits remain: "Größe 1" gives "Gre1".
QString KeepLettersAndDigits(const QString& text) {
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return FilterCharacters(text, letters, true);
}

// Works on bytes; every byte of a multi-byte UTF-8 character lies outside the ranges tested, so
// the result matches KeepLettersAndDigits on the decoded text.
QByteArray KeepLettersAndDigitsUtf8(QByteArrayView utf8) {
    QByteArray result;
    for (const char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            result += c;
        }
    }
    return result;
}

// The result of the removal is dropped: a missing file or a failure both go unnoticed.
void DeleteFileQuietly(const QString& path) {
    QFile::remove(path);
}

// The first line stays a row only when it names the columns of a new table, or when appending with
// skipHeaderOnAppend off; Append with it on, or Create with another header rule, leaves the line
// out.
bool SkipFirstLine(const ImportOptions& options) {
    const bool namesFromFirstLine =
        options.mode == TableMode::Create && options.headerRule == HeaderRule::FirstLine;
    const bool appendWithData = options.mode == TableMode::Append && !options.skipHeaderOnAppend;
    return !(namesFromFirstLine || appendWithData);
}

// The views point into line, so each is copied into its own QString before it is returned.
QStringList SplitFields(const QString& line, const QString& separator) {
    std::vector<QStringView> views;
    SplitFieldsInto(QStringView(line), QStringView(separator), views);
    QStringList fields;
    fields.reserve(qsizetype(views.size()));
    for (QStringView view : views) {
        fields.append(view.toString());
    }
    return fields;
}

}  // namespace lodestave
