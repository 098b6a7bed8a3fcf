// lodestave-import: the import run of the import window, without windows, for scripts and schedulers.

#include "core/failure.h"
#include "core/version.h"
#include "cli/console_dialogs.h"
#include "cli/signals.h"
#include "cli/terminal.h"
#include "db/connection_string.h"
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
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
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

// The password never comes from the command line itself, where other users could read it.
std::optional<QString> readPassword(const QString& file, bool fromStdin) {
    if (fromStdin) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return withoutLineEnd(in.readLine());
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return withoutLineEnd(in.readLine());
}

// An option of the command line; a value name makes it take a value.
QCommandLineOption option(const char* name, const char* valueName, const char* description) {
    return QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description),
                              valueName ? QString::fromLatin1(valueName) : QString());
}

int run(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and ends."));
    const QCommandLineOption server = option(
        "server", "name",
        "Database server (default: the stored Server). \"sqlite\" selects the embedded database, whose file "
        "--database names.");
    const QCommandLineOption port =
        option("port", "number", "Server port (default: the stored Port, else 5000).");
    const QCommandLineOption user = option("user", "name", "User name (default: the stored User).");
    const QCommandLineOption database =
        option("database", "name",
               "Database, or the database file with --server sqlite (default: the stored Database).");
    const QCommandLineOption passwordFile =
        option("password-file", "file",
               "Reads the password from the first line of this file. Without this option or --password-stdin "
               "the stored Password is used.");
    const QCommandLineOption passwordStdin =
        option("password-stdin", nullptr, "Reads the password from the first line of standard input.");
    const QCommandLineOption separator =
        option("separator", "text",
               "Field separator, taken literally, any length (default: \",\"). An empty separator keeps each "
               "line whole.");
    const QCommandLineOption create =
        option("create", nullptr, "Creates one new table per file (the default).");
    const QCommandLineOption append =
        option("append", "table", "Appends every file to this existing table instead.");
    const QCommandLineOption pattern =
        option("pattern", "text",
               "Name of the new tables; \"[counter]\" stands for the file's position in the list (default: "
               "\"NewTable[counter]\").");
    const QCommandLineOption headerNames =
        option("header-names", nullptr,
               "Create mode: column names come from each file's first line, which is also imported as a row "
               "(the default).");
    const QCommandLineOption columns = option(
        "columns", "names",
        "Create mode: these comma-separated column names instead; each file's first line is then not "
        "imported and only gives the number of columns. One name is taken per field of that line: an "
        "empty name, or fewer names than fields, cancels that file (no table, no rows, exit status 1); "
        "names beyond the number of fields are not used.");
    const QCommandLineOption skipHeader =
        option("skip-header", nullptr, "Append mode: the first line of each file is a header, not data.");
    const QCommandLineOption maxErrors =
        option("max-errors", "N",
               "Stops sending a file's lines after N of its rows were refused (N from 1 to 2147483647); the "
               "file is reported and the run goes on with the next file.");
    const QCommandLineOption report =
        option("report", "file",
               "Also writes the run report as JSON to this file, or to standard output for \"-\" (the "
               "messages then go to standard error).");
    const QCommandLineOption rejects =
        option("rejects", "folder",
               "Writes the rejects files (the lines not stored, as they stand in each source) into this "
               "existing folder instead of the run's report folder.");
    const QCommandLineOption listTables =
        option("list-tables", nullptr, "Prints the table list, one name a line, and ends.");
    const QCommandLineOption version = option("version", nullptr, "Shows the version and ends.");
    parser.addOptions({help, version, server, port, user, database, passwordFile, passwordStdin, separator,
                       create, append, pattern, headerNames, columns, skipHeader, maxErrors, report, rejects,
                       listTables});
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("The files to import, in this order."),
                                 QStringLiteral("files..."));

    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("lodestave-import ") + QString::fromLatin1(kVersion));
        return 0;
    }
    const bool appending = parser.isSet(append);
    if (appending && parser.isSet(create)) {
        return usageError(QStringLiteral("--create and --append exclude each other."));
    }
    if (parser.isSet(passwordFile) && parser.isSet(passwordStdin)) {
        return usageError(QStringLiteral("--password-file and --password-stdin exclude each other."));
    }
    if (parser.isSet(columns) && parser.isSet(headerNames)) {
        return usageError(QStringLiteral("--columns and --header-names exclude each other."));
    }
    for (const QCommandLineOption* option : {&pattern, &headerNames, &columns}) {
        if (appending && parser.isSet(*option)) {
            return usageError(QStringLiteral("--%1 belongs to create mode, not to --append.")
                                  .arg(option->names().constFirst()));
        }
    }
    if (appending && parser.value(append).isEmpty()) {
        return usageError(QStringLiteral("--append needs the name of a table."));
    }
    for (const QCommandLineOption* option : {&report, &rejects}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty()) {
            return usageError(QStringLiteral("--%1 needs a name.").arg(option->names().constFirst()));
        }
    }
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty() && !parser.isSet(listTables)) {
        return usageError(QStringLiteral("no files to import."));
    }
    if (!appending && parser.isSet(skipHeader)) {
        return usageError(QStringLiteral("--skip-header belongs to --append."));
    }
    std::optional<int> maxRefusedRows;
    if (parser.isSet(maxErrors)) {
        const QString value = parser.value(maxErrors);
        bool ok = !value.isEmpty() &&
                  std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int n = ok ? value.toInt(&ok) : 0;
        if (!ok || n < 1) {
            return usageError(
                QStringLiteral("--max-errors takes a whole number from 1 to 2147483647, not \"%1\".")
                    .arg(value));
        }
        maxRefusedRows = n;
    }

    if (const QString why = SettingsReadProblem(kSettingsApplication); !why.isEmpty()) {
        print(stderr,
              QStringLiteral("lodestave-import: the stored connection values cannot be read from %1: %2.")
                  .arg(settingsFilePath(kSettingsApplication), why));
    }
    const auto stored = [](const QString& key, const QString& fallback = {}) {
        return GetSetting(kSettingsApplication, kSettingsSection, key, fallback);
    };
    const auto valueOr = [&](const QCommandLineOption& option, const QString& fallback) {
        return parser.isSet(option) ? parser.value(option) : fallback;
    };
    ConnectionSettings settings{
        valueOr(server, stored(key::Server)), valueOr(port, stored(key::Port, kDefaultPort)),
        valueOr(user, stored(key::User)), QString(), valueOr(database, stored(key::Database))};
    if (parser.isSet(passwordFile) || parser.isSet(passwordStdin)) {
        const std::optional<QString> password =
            readPassword(parser.value(passwordFile), parser.isSet(passwordStdin));
        if (!password) {
            return usageError(QStringLiteral("cannot read the password."));
        }
        settings.password = *password;
    } else {
        settings.password = stored(key::Password);
    }

    ImportOptions options;
    options.separator = valueOr(separator, kDefaultSeparator);
    options.mode = appending ? TableMode::Append : TableMode::Create;
    options.headerRule = parser.isSet(columns) ? HeaderRule::Typed : HeaderRule::FirstLine;
    options.namePattern = valueOr(pattern, kDefaultNamePattern);

    options.skipHeaderOnAppend = parser.isSet(skipHeader);
    options.maxRefusedRows = maxRefusedRows;

    ConsoleDialogs dialogs(parser.isSet(columns) ? parser.value(columns).split(u',') : QStringList(),
                           IsTerminal(stderr));
    const bool reportToStdout = parser.value(report) == QStringLiteral("-");
    if (reportToStdout) {
        dialogs.messagesToStandardError();
    }
    // The table list, read as the import window reads it when it loads.
    QStringList tableNames;
    try {
        FillTableList(tableNames, settings);
    } catch (const Failure& failure) {
        dialogs.error(QStringLiteral("Cannot read the list of tables: ") + failure.description());
        return kExitReported;
    }
    if (parser.isSet(listTables)) {
        for (const QString& name : tableNames) {
            print(stdout, name);
        }
        return 0;
    }
    // As in the window, only a table of the list can be chosen, and it is taken as the list spells it.
    if (appending) {
        const QString wanted = parser.value(append);
        const auto entry = std::find_if(tableNames.cbegin(), tableNames.cend(),
                                        [&](const QString& name) { return ListContains({name}, wanted); });
        if (entry != tableNames.cend()) {
            options.appendTable = *entry;
        }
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
    if (parser.isSet(rejects)) {
        importRun.setRejectsFolder(parser.value(rejects));
    }
    const ImportOutcome outcome = importRun.run(files, options, settings);
    const RunReport& runReport = importRun.report();
    for (const QString& problem : runReport.problems) {
        print(stderr, QStringLiteral("lodestave-import: ") + problem);
    }
    bool reportWritten = true;
    if (reportToStdout) {
        const QByteArray json = runReport.toJson();
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        reportWritten = std::fflush(stdout) == 0;
    } else if (parser.isSet(report)) {
        QFile out(parser.value(report));
        const QByteArray json = runReport.toJson();
        reportWritten = out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                        out.write(json) == json.size() && out.flush();
        if (!reportWritten) {
            print(stderr, QStringLiteral("lodestave-import: the report cannot be written to %1: %2")
                              .arg(out.fileName(), out.errorString()));
        }
    }
    if (outcome == ImportOutcome::Cancelled) {
        return kExitSignalBase + StopSignal();
    }
    return runReport.clean() && !dialogs.anyError() && reportWritten ? 0 : kExitReported;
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
