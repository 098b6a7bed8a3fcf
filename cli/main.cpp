// lodestave-import: the import run of the import window, without windows, for scripts and schedulers.

#include "cli/console_dialogs.h"
#include "cli/signals.h"
#include "cli/terminal.h"
#include "core/failure.h"
#include "core/version.h"
#include "db/connection_settings.h"
#include "db/table_catalogue.h"
#include "files/native_names.h"
#include "import/import_run.h"
#include "import/text_functions.h"
#include "settings/settings_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <variant>

namespace lodestave {
namespace {

constexpr int kExitReported = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;  // plus the signal's number, as a shell reports a program a signal ended

const char* const kDescription =
    "Loads delimited text files into tables, as the import window of Lodestave does: one new table per file\n"
    "(create mode, the default) or every file appended to one existing table (--append). The connection "
    "values\n"
    "default to the ones stored by the connection window. Messages are printed to standard output, error\n"
    "reports to standard error, with the texts the windows show.\n"
    "\n"
    "Ctrl-C (SIGINT), SIGTERM and SIGHUP stop the import as the window's Cancel does: the rows sent so far\n"
    "are kept, \"Import cancelled.\" is printed, and no further row is sent. A second signal ends the "
    "program\n"
    "at once.\n"
    "\n"
    "Every run leaves a report (report.json) and, when rows were not stored, a rejects file per source file\n"
    "holding those lines as they stand in the source, in a new folder under\n"
    "$XDG_STATE_HOME/Quenwick/Lodestave/runs (the newest 20 runs are kept).\n"
    "\n"
    "Exit status: 0 only when every listed file was imported whole; 1 when anything was reported, skipped,\n"
    "refused or not stored (a table that already exists, a column mismatch, a refused row, a report that\n"
    "--report could not write); 2 for wrong usage, an empty file list included; 128 plus the signal's\n"
    "number when a signal stopped the import (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).";

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = NativeName(text + u'\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

int usageError(const QString& text) {
    print(stderr, QStringLiteral("lodestave-import: ") + text);
    print(stderr, QStringLiteral("Try 'lodestave-import --help'."));
    return kExitUsage;
}

QString withoutLineEnd(QByteArray bytes) {
    if (bytes.endsWith('\n')) {
        bytes.chop(1);
    }
    if (bytes.endsWith('\r')) {
        bytes.chop(1);
    }
    return QString::fromUtf8(bytes);
}

// An option of the command line; a value name makes it take a value.
QCommandLineOption option(const char* name, const char* valueName, const char* description) {
    return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description),
                              valueName ? QString::fromLatin1(valueName) : QString());
}

// A --max-errors value: digits only, a whole number from 1 to 2147483647.
std::optional<int> refusedRowsLimit(const QString& value) {
    bool ok = !value.isEmpty() &&
              std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int n = ok ? value.toInt(&ok) : 0;
    return ok && n >= 1 ? std::optional(n) : std::nullopt;
}

// What the command line asks for, its use checked.
struct Request {
    QStringList files;
    // The connection values given on the command line; the others come from the store.
    std::optional<QString> server, port, user, database;
    std::optional<QString> passwordFile;
    bool passwordStdin = false;
    ImportOptions options;  // without the table to append to, which the table list spells
    QString appendTable;    // as typed
    QStringList columnNames;
    std::optional<QString> report;  // "-" for standard output
    std::optional<QString> rejects;
    bool listTables = false;

    bool reportToStdout() const { return report == QStringLiteral("-"); }
};

// The command's options, and the rules of their use.
class CommandLine {
  public:
    CommandLine();
    // The request, or the exit status when the command ends here: its help, its version, wrong usage.
    std::variant<Request, int> parse(const QStringList& arguments);

  private:
    // What is wrong with the way the options were used, or the empty text.
    QString usageProblem() const;
    Request request() const;
    std::optional<QString> valueIfSet(const QCommandLineOption& option) const {
        return parser_.isSet(option) ? std::optional(parser_.value(option)) : std::nullopt;
    }

    QCommandLineParser parser_;
    const QCommandLineOption help_{{QStringLiteral("h"), QStringLiteral("help")},
                                   QStringLiteral("Shows this help and ends.")};
    const QCommandLineOption server_ = option(
        "server", "name",
        "Database server (default: the stored Server). \"sqlite\" selects the embedded database, whose file "
        "--database names.");
    const QCommandLineOption port_ =
        option("port", "number", "Server port (default: the stored Port, else 5000).");
    const QCommandLineOption user_ = option("user", "name", "User name (default: the stored User).");
    const QCommandLineOption database_ =
        option("database", "name",
               "Database, or the database file with --server sqlite (default: the stored Database).");
    const QCommandLineOption passwordFile_ =
        option("password-file", "file",
               "Reads the password from the first line of this file. Without this option or --password-stdin "
               "the stored Password is used.");
    const QCommandLineOption passwordStdin_ =
        option("password-stdin", nullptr, "Reads the password from the first line of standard input.");
    const QCommandLineOption separator_ =
        option("separator", "text",
               "Field separator, taken literally, any length (default: \",\"). An empty separator keeps each "
               "line whole.");
    const QCommandLineOption create_ =
        option("create", nullptr, "Creates one new table per file (the default).");
    const QCommandLineOption append_ =
        option("append", "table", "Appends every file to this existing table instead.");
    const QCommandLineOption pattern_ =
        option("pattern", "text",
               "Name of the new tables; \"[counter]\" stands for the file's position in the list (default: "
               "\"NewTable[counter]\").");
    const QCommandLineOption headerNames_ =
        option("header-names", nullptr,
               "Create mode: column names come from each file's first line, which is also imported as a row "
               "(the default).");
    const QCommandLineOption columns_ = option(
        "columns", "names",
        "Create mode: these comma-separated column names instead; each file's first line is then not "
        "imported and only gives the number of columns. One name is taken per field of that line: an "
        "empty name, or fewer names than fields, cancels that file (no table, no rows, exit status 1); "
        "names beyond the number of fields are not used.");
    const QCommandLineOption skipHeader_ =
        option("skip-header", nullptr, "Append mode: the first line of each file is a header, not data.");
    const QCommandLineOption maxErrors_ =
        option("max-errors", "N",
               "Stops sending a file's lines after N of its rows were refused (N from 1 to 2147483647); the "
               "file is reported and the run goes on with the next file.");
    const QCommandLineOption report_ =
        option("report", "file",
               "Also writes the run report as JSON to this file, or to standard output for \"-\" (the "
               "messages then go to standard error).");
    const QCommandLineOption rejects_ =
        option("rejects", "folder",
               "Writes the rejects files (the lines not stored, as they stand in each source) into this "
               "existing folder instead of the run's report folder.");
    const QCommandLineOption listTables_ =
        option("list-tables", nullptr, "Prints the table list, one name a line, and ends.");
    const QCommandLineOption version_ = option("version", nullptr, "Shows the version and ends.");
};

CommandLine::CommandLine() {
    parser_.setApplicationDescription(QString::fromLatin1(kDescription));
    parser_.addOptions({help_, version_, server_, port_, user_, database_, passwordFile_, passwordStdin_,
                        separator_, create_, append_, pattern_, headerNames_, columns_, skipHeader_,
                        maxErrors_, report_, rejects_, listTables_});
    parser_.addPositionalArgument(QStringLiteral("files"),
                                  QStringLiteral("The files to import, in this order."),
                                  QStringLiteral("files..."));
}

std::variant<Request, int> CommandLine::parse(const QStringList& arguments) {
    if (!parser_.parse(arguments)) {
        return usageError(parser_.errorText());
    }
    if (parser_.isSet(help_)) {
        print(stdout, parser_.helpText());
        return 0;
    }
    if (parser_.isSet(version_)) {
        print(stdout, QStringLiteral("lodestave-import ") + QString::fromLatin1(kVersion));
        return 0;
    }
    if (const QString problem = usageProblem(); !problem.isEmpty()) {
        return usageError(problem);
    }
    return request();
}

QString CommandLine::usageProblem() const {
    const bool appending = parser_.isSet(append_);
    if (appending && parser_.isSet(create_)) {
        return QStringLiteral("--create and --append exclude each other.");
    }
    if (parser_.isSet(passwordFile_) && parser_.isSet(passwordStdin_)) {
        return QStringLiteral("--password-file and --password-stdin exclude each other.");
    }
    if (parser_.isSet(columns_) && parser_.isSet(headerNames_)) {
        return QStringLiteral("--columns and --header-names exclude each other.");
    }
    for (const QCommandLineOption* createOnly : {&pattern_, &headerNames_, &columns_}) {
        if (appending && parser_.isSet(*createOnly)) {
            return QStringLiteral("--%1 belongs to create mode, not to --append.")
                .arg(createOnly->names().constFirst());
        }
    }
    if (appending && parser_.value(append_).isEmpty()) {
        return QStringLiteral("--append needs the name of a table.");
    }
    for (const QCommandLineOption* named : {&report_, &rejects_}) {
        if (parser_.isSet(*named) && parser_.value(*named).isEmpty()) {
            return QStringLiteral("--%1 needs a name.").arg(named->names().constFirst());
        }
    }
    if (parser_.positionalArguments().isEmpty() && !parser_.isSet(listTables_)) {
        return QStringLiteral("no files to import.");
    }
    if (!appending && parser_.isSet(skipHeader_)) {
        return QStringLiteral("--skip-header belongs to --append.");
    }
    if (parser_.isSet(maxErrors_) && !refusedRowsLimit(parser_.value(maxErrors_))) {
        return QStringLiteral("--max-errors takes a whole number from 1 to 2147483647, not \"%1\".")
            .arg(parser_.value(maxErrors_));
    }
    return {};
}

Request CommandLine::request() const {
    Request request;
    request.files = parser_.positionalArguments();
    request.server = valueIfSet(server_);
    request.port = valueIfSet(port_);
    request.user = valueIfSet(user_);
    request.database = valueIfSet(database_);
    request.passwordFile = valueIfSet(passwordFile_);
    request.passwordStdin = parser_.isSet(passwordStdin_);
    request.options.separator = valueIfSet(separator_).value_or(kDefaultSeparator);
    request.options.mode = parser_.isSet(append_) ? TableMode::Append : TableMode::Create;
    request.options.headerRule = parser_.isSet(columns_) ? HeaderRule::Typed : HeaderRule::FirstLine;
    request.options.namePattern = valueIfSet(pattern_).value_or(kDefaultNamePattern);
    request.options.skipHeaderOnAppend = parser_.isSet(skipHeader_);
    if (parser_.isSet(maxErrors_)) {
        request.options.maxRefusedRows = refusedRowsLimit(parser_.value(maxErrors_));
    }
    request.appendTable = parser_.value(append_);
    if (parser_.isSet(columns_)) {
        request.columnNames = parser_.value(columns_).split(u',');
    }
    request.report = valueIfSet(report_);
    request.rejects = valueIfSet(rejects_);
    request.listTables = parser_.isSet(listTables_);
    return request;
}

// The connection window's stored values; an unreadable store is said, and gives the defaults.
StoredConnection readStoredConnection() {
    if (const QString why = SettingsReadProblem(kSettingsApplication); !why.isEmpty()) {
        print(stderr,
              QStringLiteral("lodestave-import: the stored connection values cannot be read from %1: %2.")
                  .arg(settingsFilePath(kSettingsApplication), why));
    }
    return storedConnection();
}

// The password never comes from the command line itself, where other users could read it.
std::optional<QString> readPassword(const Request& request, const QString& stored) {
    QFile in;
    if (request.passwordStdin) {
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            return std::nullopt;
        }
    } else if (request.passwordFile) {
        in.setFileName(*request.passwordFile);
        if (!in.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
    } else {
        return stored;
    }
    return withoutLineEnd(in.readLine());
}

// A value given on the command line wins over the stored one.
ConnectionSettings connectionValues(const Request& request, const StoredConnection& stored,
                                    const QString& password) {
    return {request.server.value_or(stored.server), request.port.value_or(stored.port),
            request.user.value_or(stored.user), password, request.database.value_or(stored.database)};
}

// The table list, read as the import window reads it when it loads.
std::optional<QStringList> readTableList(const ConnectionSettings& settings, Dialogs& dialogs) {
    QStringList names;
    try {
        FillTableList(names, settings);
    } catch (const Failure& failure) {
        dialogs.error(QStringLiteral("Cannot read the list of tables: ") + failure.description());
        return std::nullopt;
    }
    return names;
}

// As in the window, only a table of the list can be chosen, and it is taken as the list spells it.
std::optional<QString> tableAsListed(const QStringList& tableNames, const QString& wanted) {
    const auto entry = std::find_if(tableNames.cbegin(), tableNames.cend(),
                                    [&](const QString& name) { return ListContains({name}, wanted); });
    return entry != tableNames.cend() ? std::optional(*entry) : std::nullopt;
}

// Says the run's problems and writes its report where --report asks; false when the report could not be
// written.
bool reportRun(const RunReport& runReport, const Request& request) {
    for (const QString& problem : runReport.problems) {
        print(stderr, QStringLiteral("lodestave-import: ") + problem);
    }
    if (!request.report) {
        return true;
    }
    const QByteArray json = runReport.toJson();
    if (request.reportToStdout()) {
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
        return std::fflush(stdout) == 0;
    }
    QFile out(*request.report);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(json) == json.size() &&
        out.flush()) {
        return true;
    }
    print(stderr, QStringLiteral("lodestave-import: the report cannot be written to %1: %2")
                      .arg(out.fileName(), out.errorString()));
    return false;
}

// Imports the files as the import window's run does, says what happened, and gives the exit status.
int importFiles(const Request& request, const ConnectionSettings& settings, const QStringList& tableNames,
                ConsoleDialogs& dialogs) {
    ImportOptions options = request.options;
    if (options.mode == TableMode::Append) {
        options.appendTable = tableAsListed(tableNames, request.appendTable);
    }
    StringTableList tables(tableNames);
    ImportRun importRun(dialogs, tables,
                        ImportHooks{.yield =
                                        [&] {
                                            if (StopSignal() != 0) {
                                                importRun.cancel();
                                            }
                                        },
                                    .progress = [&](const ImportProgress& p) { dialogs.progress(p); },
                                    .finished = [&] { dialogs.endProgress(); }});
    if (request.rejects) {
        importRun.setRejectsFolder(*request.rejects);
    }
    const ImportOutcome outcome = importRun.run(request.files, options, settings);
    const bool reportWritten = reportRun(importRun.report(), request);
    if (outcome == ImportOutcome::Cancelled) {
        return kExitSignalBase + StopSignal();
    }
    return importRun.report().clean() && !dialogs.anyError() && reportWritten ? 0 : kExitReported;
}

// Parse the options, read the password, resolve the connection values, read the table list, then list the
// tables or import the files.
int run(const QStringList& arguments) {
    const std::variant<Request, int> parsed = CommandLine().parse(arguments);
    if (const int* exitStatus = std::get_if<int>(&parsed)) {
        return *exitStatus;
    }
    const Request& request = std::get<Request>(parsed);
    const StoredConnection stored = readStoredConnection();
    const std::optional<QString> password = readPassword(request, stored.password);
    if (!password) {
        return usageError(QStringLiteral("cannot read the password."));
    }
    const ConnectionSettings settings = connectionValues(request, stored, *password);
    ConsoleDialogs dialogs(request.columnNames, IsTerminal(stderr));
    if (request.reportToStdout()) {
        dialogs.messagesToStandardError();
    }
    const std::optional<QStringList> tableNames = readTableList(settings, dialogs);
    if (!tableNames) {
        return kExitReported;
    }
    if (request.listTables) {
        for (const QString& name : *tableNames) {
            print(stdout, name);
        }
        return 0;
    }
    return importFiles(request, settings, *tableNames, dialogs);
}

}  // namespace
}  // namespace lodestave

int main(int argc, char** argv) {
    lodestave::InstallSignalHandlers();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lodestave-import"));
    // Decoded here rather than by Qt, so that a file name that is not UTF-8 keeps its bytes.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(lodestave::NameFromNative(argv[i]));
    }
    return lodestave::run(arguments);
}
