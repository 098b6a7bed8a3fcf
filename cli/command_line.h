/*
 * Declares the command line of lodestave-import. A Request carries the checked result of the
 * arguments. A CommandLine holds a QCommandLineParser and one const QCommandLineOption per option.
 * The options are members built before the constructor body runs, which then registers them with
 * the parser. parse must succeed before the request is built, while helpText needs no parse.
 */
#pragma once

#include "core/result.h"
#include "import/run/import_run.h"

#include <QCommandLineParser>
#include <QStringList>

#include <optional>

namespace lodestave {

// Returned by usageError; it is the status the help text names for wrong usage.
inline constexpr int kExitUsage = 2;

// Says a wrong use of the command on standard error; gives the exit status for it.
int usageError(const QString& text);

// What the command line asks for, its use checked.
struct Request {
    // --help or --version: the command shows it and ends; nothing else was checked.
    bool help = false;
    // Set only when help is not, so at most one of the two is true.
    bool version = false;
    // Positional arguments in the order given; empty only together with listTables.
    QStringList files;
    // The connection values given on the command line; the others come from the store.
    std::optional<QString> server, port, user, database;
    // checkExclusions keeps passwordFile and passwordStdin from both being given.
    std::optional<QString> passwordFile;
    bool passwordStdin = false;
    ImportOptions options;  // without the table to append to, which the table list spells
    QString appendTable;    // as typed
    // Filled only with --columns.
    QStringList columnNames;
    std::optional<QString> report;  // "-" for standard output
    // A folder name; when it is set it is never empty.
    std::optional<QString> rejects;
    bool listTables = false;
    std::optional<int> preview;  // records to print per file, without importing

    // False when report is unset, since an empty optional never equals "-".
    bool reportToStdout() const { return report == QStringLiteral("-"); }
};

// The command's options, and the rules of their use.
class CommandLine {
  public:
    // The option members are initialised before this body runs, so addOptions sees them fully
    // built.
    CommandLine();
    // The request, or why the options were used wrongly (for usageError): a missing value, an unknown
    // option, options that exclude each other. Nothing is read or written.
    Result<Request> parse(const QStringList& arguments);
    // Holds the description and the options in the order the constructor added them.
    QString helpText() const { return parser_.helpText(); }

  private:
    // An option of the command line; a value name makes it take a value.
    static QCommandLineOption option(const char* name, const char* valueName, const char* description);
    // The rules of use, each failing with what is wrong: options used together that exclude each other;
    // options of the other mode, names left empty, nothing to do; counts and encodings the command cannot
    // take.
    Result<void> checkExclusions() const;
    Result<void> checkMode() const;
    Result<void> checkValues() const;
    // Reads the parser's state; it is meaningful only after parse accepted the arguments and all
    // three checks passed.
    Request request() const;
    // Tells an absent option from one given empty: "--server=" gives an empty string, not nullopt.
    std::optional<QString> valueIfSet(const QCommandLineOption& option) const {
        return parser_.isSet(option) ? std::optional(parser_.value(option)) : std::nullopt;
    }

    // isSet and value are asked with the member options below, which the parser matches by their
    // names.
    QCommandLineParser parser_;
    // The only option with a short name, -h; every other one is built by option() with a single
    // name.
    const QCommandLineOption help_{{QStringLiteral("h"), QStringLiteral("help")},
                                   QStringLiteral("Shows this help and ends.")};
    const QCommandLineOption server_ = option(
        "server", "name",
        "Database server (default: the stored Server). \"sqlite\" selects the embedded database, whose file "
        "--database names.");
    // Kept as text; checkValues does not check it.
    const QCommandLineOption port_ =
        option("port", "number", "Server port (default: the stored Port, else 5000).");
    const QCommandLineOption user_ = option("user", "name", "User name (default: the stored User).");
    const QCommandLineOption database_ =
        option("database", "name",
               "Database, or the database file with --server sqlite (default: the stored Database).");
    // Excludes --password-stdin.
    const QCommandLineOption passwordFile_ =
        option("password-file", "file",
               "Reads the password from the first line of this file. Without this option or --password-stdin "
               "the stored Password is used.");
    const QCommandLineOption passwordStdin_ =
        option("password-stdin", nullptr, "Reads the password from the first line of standard input.");
    // "--separator=" keeps an empty separator, unlike leaving the option out.
    const QCommandLineOption separator_ =
        option("separator", "text",
               "Field separator, taken literally, any length (default: \",\"). An empty separator keeps each "
               "line whole.");
    // request() derives the mode from --append alone, so --create matters only for its exclusion
    // with --append.
    const QCommandLineOption create_ =
        option("create", nullptr, "Creates one new table per file (the default).");
    // Needs a non-empty table name and excludes --create, --types, --pattern, --header-names and
    // --columns.
    const QCommandLineOption append_ =
        option("append", "table", "Appends every file to this existing table instead.");
    const QCommandLineOption pattern_ =
        option("pattern", "text",
               "Name of the new tables; \"[counter]\" stands for the file's position in the list (default: "
               "\"NewTable[counter]\").");
    // Read nowhere in request(); it counts only for its exclusions with --columns and --append.
    const QCommandLineOption headerNames_ =
        option("header-names", nullptr,
               "Create mode: column names come from each file's first line, which is also imported as a row "
               "(the default).");
    // The only option that sets headerRule to Typed; it excludes --header-names, --header and
    // --append.
    const QCommandLineOption columns_ = option(
        "columns", "names",
        "Create mode: these comma-separated column names instead; each file's first line is then not "
        "imported and only gives the number of columns. One name is taken per field of that line: an "
        "empty name, or fewer names than fields, cancels that file (no table, no rows, exit status 1); "
        "names beyond the number of fields are not used.");
    // Refused without --append.
    const QCommandLineOption skipHeader_ =
        option("skip-header", nullptr, "Append mode: the first line of each file is a header, not data.");
    const QCommandLineOption quotes_ = option(
        "quotes", nullptr,
        "Fields may be written in double quotes (RFC 4180, with the separator given): a field that begins "
        "with \" holds everything up to the next \" that is not doubled, separators and line ends included, "
        "\"\" standing for one \", so a record may span lines; text after the closing \" up to the "
        "separator is appended to the field. \"\" is an empty text, an unquoted empty field NULL as without "
        "quotes. A field that does not begin with \" is read literally. Records are numbered by their first "
        "line.");
    // Sets headerOnly and excludes --columns.
    const QCommandLineOption header_ = option(
        "header", nullptr,
        "The first line of each file only names the columns and is not imported as a row: in create mode "
        "the column names come from it; with --append each field goes to the table's column of its name "
        "(ignoring case, names cleaned as for new tables), and a file naming a column the table lacks is "
        "not imported.");
    const QCommandLineOption padShortRows_ =
        option("pad-short-rows", nullptr,
               "Fills the missing fields of a short row (fewer fields than the table has columns) with NULL "
               "and stores it, instead of refusing it; the report counts such rows per file. A row with more "
               "fields is still refused.");
    // Must pass isKnownEncoding; when it is not given, options.encoding stays an empty string.
    const QCommandLineOption encoding_ = option(
        "encoding", "name",
        "Reads the files in this encoding: UTF-8, Windows-1252, ISO-8859-1, ISO-8859-15, UTF-16LE, UTF-16BE, "
        "KOI8-R, Shift_JIS or any other name Qt reads. A byte it cannot read is reported at its line and "
        "the file is not imported. Default: Automatic (a UTF-16 or UTF-32 byte-order mark decides, and "
        "UTF-16 without one is told by its zero bytes; otherwise each line is UTF-8, or Windows-1252 when it "
        "is not valid UTF-8).");
    // Only the exact words text and data are taken, and the option is refused with --append.
    const QCommandLineOption types_ = option(
        "types", "text|data",
        "The column types of a new table: text, the default, makes every column TEXT; data gives each column "
        "the type its values allow (whole numbers, decimals, other numbers, ISO dates; otherwise text of its "
        "longest length), learnt from the whole file while it is read. A number written with a leading zero "
        "or a plus sign keeps its column text.");
    // Excludes --list-tables and goes through the same 1 to 2147483647 check as the other counts.
    const QCommandLineOption preview_ = option(
        "preview", "N",
        "Prints the column names, then the first N rows of each file as the table would get them, one a "
        "line, the fields separated by tabs, and ends without connecting. In the fields a tab, line feed, "
        "carriage return and backslash are written \\t, \\n, \\r and \\\\, NULL as \\N.");
    // Stored as maxRefusedRows only when given; otherwise that option keeps its default.
    const QCommandLineOption maxErrors_ =
        option("max-errors", "N",
               "Stops sending a file's lines after N of its rows were refused (N from 1 to 2147483647); the "
               "file is reported and the run goes on with the next file.");
    // When not given, rowsPerRequest keeps the ImportOptions default.
    const QCommandLineOption rowsPerRequest_ = option(
        "rows-per-request", "N",
        "Sends up to N rows to a Sybase ASE server in one request (default: 100; N from 1 to 2147483647), "
        "each still its own INSERT, so a refused row costs that row only; 1 sends each row alone. With "
        "--max-errors, the rows sent in the request that reached the limit are stored. The embedded "
        "database ignores it.");
    const QCommandLineOption report_ =
        option("report", "file",
               "Also writes the run report as JSON to this file, or to standard output for \"-\" (the "
               "messages then go to standard error).");
    // Must not be empty when given.
    const QCommandLineOption rejects_ =
        option("rejects", "folder",
               "Writes the rejects files (the lines not stored, as they stand in each source) into this "
               "existing folder instead of the run's report folder.");
    // Allows an empty file list.
    const QCommandLineOption listTables_ =
        option("list-tables", nullptr, "Prints the table list, one name a line, and ends.");
    // Declared last but registered second, so the help lists it right after --help.
    const QCommandLineOption version_ = option("version", nullptr, "Shows the version and ends.");
};

}  // namespace lodestave
