#pragma once

#include "db/connection.h"
#include "import/read/column_types.h"
#include "import/read/import_options.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace lodestave {

// A record of a file as a table would get it.
struct PreviewRecord {
    qint64 line = 0;               // the line it begins on
    std::vector<SqlValue> values;  // NULL as none
    bool quoteOpen = false;        // its quoted field is never closed, so the import refuses it
    bool padded = false;           // it had fewer fields than the columns, and NULL stands for the rest
};

// The first records of a file that give rows, split as the import splits them, under the column names the
// table gets.
struct FilePreview {
    QStringList columns;
    std::vector<PreviewRecord> records;
    // Appending by the names of the first line: for each field, whether it names no column of the table, or
    // one named before (its column name is then the field as written); and those fields as the run's report
    // names them, since the run would not import the file.
    std::vector<bool> unknown;
    QStringList unknownNames;
    // Creating with types from the data: what the records shown held in each column.
    ColumnTypes types;
    std::optional<QString> problem;  // why the file, or the rest of it, cannot be read, when something did
};

// The first count records of the file that give rows (an empty line gives none), read with the options as
// the import reads them, the first line left out when it is not data. The column names: in create mode the
// first line's fields cleaned (with the header-only choice, the names the table gets: one per field, none
// empty or repeated), or "Column #1", ... for names typed at the import; in append mode the table's columns
// (tableColumns, when known) in their order, or with the header-only choice the column each field of the
// first line goes to by its name; without the table's columns, "Column1", ... up to the first row's field
// count, or the first line's fields. With padShortRows a record of fewer fields than the columns gets NULL
// for the rest and is marked padded.
FilePreview previewFile(const QString& path, const ImportOptions& options, int count,
                        const std::optional<QStringList>& tableColumns = std::nullopt);

// Takes each record of a preview as it is read, with the column names known by then.
using PreviewSink = std::function<void(const QStringList& columns, const PreviewRecord& record)>;
// The same records handed to the sink as they are read, none kept, so that a long preview costs flat memory;
// the preview given back holds the column names and the problem.
FilePreview previewFile(const QString& path, const ImportOptions& options, int count, const PreviewSink& sink,
                        const std::optional<QStringList>& tableColumns = std::nullopt);

// How a file seems to be written, from its first 64 KiB.
struct TextFormatGuess {
    QString separator;
    bool quotes = false;
    bool header = false;  // the first line names the columns
    QString encoding;     // "Automatic" or a name
};

// The separator among ",", ";", tab, "|" and the current one that splits the records most evenly into more
// than one field; quotes when fields begin with quotation marks; a header when the first line's fields differ
// in kind from the rest (text above numbers or ISO dates, or another length above fields of one length), or
// when it has more fields than the usual record and no fewer than any of the first 50; the encoding:
// Automatic for what its rules read (byte-order marks, UTF-8, Windows-1252), UTF-16 without a mark by its
// zero bytes, KOI8-R or Windows-1251 when their reading gives words of one script and a usual case. Throws
// Failure when the file cannot be read.
TextFormatGuess detectTextFormat(const QString& path, const QString& currentSeparator);

}  // namespace lodestave
