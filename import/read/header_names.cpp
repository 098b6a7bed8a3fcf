#include "import/read/header_names.h"

#include "import/read/text_functions.h"

#include <QSet>
#include <QStringView>

namespace lodestave {

namespace {

QString lowered(const QByteArray& name) {
    return QString::fromUtf8(name).toCaseFolded();
}

// The first of name_2, name_3, ... that is neither taken nor given by another field.
QByteArray uniqueName(const QByteArray& name, const QSet<QString>& taken, const QSet<QString>& given) {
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
    for (const char32_t c : QStringView(text).toUcs4()) {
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
            name = "Column" + QByteArray::number(qsizetype(k) + 1);
        }
        given.insert(lowered(name));
        names << name;
    }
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
               "Field %1 of the first line of %2, \"%3\", has no letter or digit to name a column.")
        .arg(position + 1)
        .arg(path, QString::fromUtf8(field));
}

}  // namespace lodestave
