#pragma once

#include <QString>

#include <optional>

namespace lodestave {

enum class TableMode { Create, Append };     // Option1 / Option2
enum class HeaderRule { FirstLine, Typed };  // Option3 / Option4

inline const QString kDefaultSeparator = QStringLiteral(",");
inline const QString kDefaultNamePattern = QStringLiteral("NewTable[counter]");
// Row statements sent to Sybase ASE in one request: each is still its own INSERT, but the round trip is paid
// once for them all.
inline constexpr int kDefaultRowsPerRequest = 100;

// The import window's options, taken once when a run starts.
struct ImportOptions {
    QString separator = kDefaultSeparator;          // Text3
    TableMode mode = TableMode::Create;             // Option1 / Option2
    HeaderRule headerRule = HeaderRule::FirstLine;  // Option3 / Option4
    QString namePattern = kDefaultNamePattern;      // Text2
    std::optional<QString> appendTable;             // selected entry of List1; none when nothing is selected
    bool skipHeaderOnAppend = false;                // Check2
    // The command line's --max-errors: a file stops sending its lines after this many refused rows. The
    // window has no control for it.
    std::optional<int> maxRefusedRows;
    // The command line's --rows-per-request: the row statements sent to Sybase ASE in one request.
    int rowsPerRequest = kDefaultRowsPerRequest;
    // The text format, each choice off by default so that the literal split and the first-line rules hold.
    bool quotes = false;  // fields in double quotes (RFC 4180): a record may span lines
    // The first line only names the columns, and is not also a row: in create mode with names from the first
    // line the columns it names are made; when appending, each field goes to the table's column of its name.
    bool headerOnly = false;
    QString encoding;  // empty or "Automatic": byte-order marks, else UTF-8 or Windows-1252 per line
    // A row with fewer fields than the table has columns gets NULL for the rest instead of being refused.
    bool padShortRows = false;
    // "Column types: from the data": a new table's columns get the types their values allow, learnt while the
    // working copy is written, instead of TEXT.
    bool typesFromData = false;
};

// True when the first line of a file is not data.
inline bool SkipFirstLine(const ImportOptions& options) {
    const bool namesFromFirstLine = options.mode == TableMode::Create &&
                                    options.headerRule == HeaderRule::FirstLine && !options.headerOnly;
    const bool appendWithData =
        options.mode == TableMode::Append && !options.skipHeaderOnAppend && !options.headerOnly;
    return !(namesFromFirstLine || appendWithData);
}

}  // namespace lodestave
