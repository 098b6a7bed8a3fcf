#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <span>

namespace lodestave {

// The name's letters and digits of any script, in UTF-8, with the marks that belong to them (an accent
// written apart, a vowel sign); everything else removed, letter case kept.
QByteArray keepLettersAndDigitsAnyScript(QByteArrayView utf8);

// The names a new table's columns get from a line that only names them (fields in UTF-8): each field cleaned
// as above; one the clean-up leaves empty becomes ColumnN (N its 1-based position); a name met before
// (ignoring case) gets _2, _3, ..., never one that another field gives.
QList<QByteArray> headerColumnNames(std::span<const QByteArrayView> fields);

// Where the first line also is data and its names are cleaned to ASCII letters and digits: the 0-based
// position of the first field that is not empty but is left empty by that clean-up, or -1.
qsizetype firstNameCleanedAway(std::span<const QByteArrayView> fields);

// The report of such a field: its position, its text and the file.
QString nameCleanedAwayMessage(const QString& path, qsizetype position, QByteArrayView field);

// Where each field of a line that names the columns of an existing table goes.
struct ColumnMatch {
    QStringList columns;  // the table's column of each field, as the table names it; empty where none
    QStringList unknown;  // the fields that name none, quoted as written; "twice" after one named before
};

// Matches each field (UTF-8) to the table column of its name, ignoring case: the column named so exactly,
// else the one whose name the clean-up above makes the field's cleaned name.
ColumnMatch matchColumnNames(std::span<const QByteArray> fields, const QStringList& tableColumns);

}  // namespace lodestave
