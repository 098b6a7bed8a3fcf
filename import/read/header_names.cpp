/*
 * Turns the fields of a header line into column names and matches such a line against an existing
 * table's columns. Cleaning keeps letters and digits of any script plus the marks that follow a
 * kept character. New names are made unique by case-folded keys: a first pass gathers every name
 * the fields give, and a second pass renames repeats with the first free numeric suffix. Matching
 * gives each table column to at most one field. Fields that keepLettersAndDigitsUtf8 empties are
 * found and reported.
 */
#include "import/read/header_names.h"

#include "import/read/text_functions.h"

#include <QSet>
#include <QStringView>

#include <vector>

namespace lodestave {

namespace {

// Case folding rather than lowering, so keys equal exactly when the names match ignoring case;
// every key in the sets below is made this way.
QString lowered(const QByteArray& name) {
    return QString::fromUtf8(name).toCaseFolded();
}

// The first of name_2, name_3, ... that is neither taken nor given by another field.
QByteArray uniqueName(const QByteArray& name, const QSet<QString>& taken, const QSet<QString>& given) {
    // Ends because only finitely many keys are taken or given. Example: for "Name" with "name_2"
    // given, the loop tries Name_2 (given) and returns Name_3.
    for (int n = 2;; ++n) {
        QByteArray candidate = name + '_' + QByteArray::number(n);
        const QString key = lowered(candidate);
        if (!taken.contains(key) && !given.contains(key)) {
            return candidate;
        }
    }
}

}  // namespace

QByteArray keepLettersAndDigitsAnyScript(QByteArrayView utf8) {
    const QString text = QString::fromUtf8(utf8);
    QString kept;
    bool afterKept = false;
    // Reading code points through toUcs4 keeps a surrogate pair whole, so a letter beyond the BMP
    // is tested and appended as one character.
    for (const char32_t c : QStringView(text).toUcs4()) {
        // A mark is kept only right after a kept character, and afterKept stays true after a kept
        // mark, so a run of marks follows its letter; a mark after a removed character is dropped.
        const bool keep = QChar::isLetter(c) || QChar::isDigit(c) || (afterKept && QChar::isMark(c));
        if (keep) {
            kept += QString::fromUcs4(&c, 1);
        }
        afterKept = keep;
    }
    return kept.toUtf8();
}

QList<QByteArray> headerColumnNames(std::span<const QByteArrayView> fields) {
    QList<QByteArray> names;
    QSet<QString> given;
    for (size_t k = 0; k < fields.size(); ++k) {
        QByteArray name = keepLettersAndDigitsAnyScript(fields[k]);
        if (name.isEmpty()) {
            // Example: an empty or symbol-only third field becomes Column3.
            name = "Column" + QByteArray::number(qsizetype(k) + 1);
        }
        given.insert(lowered(name));
        names << name;
    }
    // The first field with a key keeps its name; only later repeats are renamed. Example: "A",
    // "a", "A_2" give given = {a, a_2}; "a" is taken, skips a_2 and becomes a_3, and "A_2" stays.
    QSet<QString> taken;
    for (QByteArray& name : names) {
        const QString key = lowered(name);
        if (taken.contains(key)) {
            name = uniqueName(name, taken, given);
        }
        taken.insert(lowered(name));
    }
    return names;
}

namespace {

qsizetype columnNamed(const QString& name, const QStringList& tableColumns) {
    // An empty cleaned field must not match a table column whose name also cleans to nothing.
    if (name.isEmpty()) {
        return -1;
    }
    // A column named exactly (ignoring case) wins before any column that matches only after
    // clean-up.
    for (qsizetype k = 0; k < tableColumns.size(); ++k) {
        if (tableColumns[k].compare(name, Qt::CaseInsensitive) == 0) {
            return k;
        }
    }
    for (qsizetype k = 0; k < tableColumns.size(); ++k) {
        if (QString::fromUtf8(keepLettersAndDigitsAnyScript(tableColumns[k].toUtf8()))
                .compare(name, Qt::CaseInsensitive) == 0) {
            return k;
        }
    }
    return -1;
}

}  // namespace

// Each field is tried as written, then cleaned. columns gets one entry per field in order, empty
// for an unknown field and for a field whose column an earlier field already took.
ColumnMatch matchColumnNames(std::span<const QByteArray> fields, const QStringList& tableColumns) {
    ColumnMatch match;
    std::vector<bool> taken(size_t(tableColumns.size()), false);
    for (const QByteArray& field : fields) {
        const QString written = QString::fromUtf8(field);
        qsizetype k = columnNamed(written, tableColumns);
        if (k < 0) {
            k = columnNamed(QString::fromUtf8(keepLettersAndDigitsAnyScript(field)), tableColumns);
        }
        const QString quoted = u'"' + written + u'"';
        if (k < 0) {
            match.unknown.append(quoted);
        } else if (taken[size_t(k)]) {
            match.unknown.append(quoted + QStringLiteral(" twice"));
        }
        const bool known = k >= 0 && !taken[size_t(k)];
        match.columns.append(known ? tableColumns[k] : QString());
        if (known) {
            taken[size_t(k)] = true;
        }
    }
    return match;
}

qsizetype firstNameCleanedAway(std::span<const QByteArrayView> fields) {
    for (size_t k = 0; k < fields.size(); ++k) {
        if (!fields[k].isEmpty() && keepLettersAndDigitsUtf8(fields[k]).isEmpty()) {
            return qsizetype(k);
        }
    }
    return -1;
}

QString nameCleanedAwayMessage(const QString& path, qsizetype position, QByteArrayView field) {
    return QStringLiteral(
               "Field %1 of the first line of %2, \"%3\", has no letter A-Z or digit 0-9 to name a column.")
        .arg(position + 1)
        .arg(path, QString::fromUtf8(field));
}

}  // namespace lodestave
