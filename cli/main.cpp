// lodestave-import: the import run of the import window, without windows, for scripts and schedulers.

#include "cli/command_line.h"
#include "cli/console_dialogs.h"
#include "cli/signals.h"
#include "cli/terminal.h"
#include "core/failure.h"
#include "core/version.h"
#include "db/connection_probe.h"
#include "db/table_catalogue.h"
#include "files/native_names.h"
#include "import/read/preview.h"
#include "import/read/records.h"
#include "import/read/text_functions.h"
#include "import/run/import_run.h"
#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace lodestave {
namespace {

constexpr int kExitReported = 1;
constexpr int kExitSignalBase = 128;  // plus the signal's number, as a shell reports a program a signal ended
constexpr qsizetype kErrorsShownPerFile = 100;

QString withoutLineEnd(QByteArray bytes) {
    if (bytes.endsWith('\n')) {
        bytes.chop(1);
    }
    if (bytes.endsWith('\r')) {
        bytes.chop(1);
    }
    return QString::fromUtf8(bytes);
}

// The connection window's stored values; an unreadable store is said, and gives the defaults. The stored
// password is read only when the command was given none.
ConnectionSettings readStoredConnection(const Request& request) {
    if (const Result<void> readable = settingsReadable(kSettingsApplication); !readable) {
        writeLine(stderr,
                  QStringLiteral("lodestave-import: the stored connection values cannot be read from %1: %2.")
                      .arg(settingsFilePath(kSettingsApplication), readable.error()));
    }
    return storedConnection(request.passwordStdin || request.passwordFile ? StoredPassword::Skipped
                                                                          : StoredPassword::Read);
}

// The password never comes from the command line itself, where other users could read it.
Result<QString> readPassword(const Request& request, const QString& stored) {
    if (!request.passwordStdin && !request.passwordFile) {
        return stored;
    }
    QFile in;
    bool opened = false;
    if (request.passwordStdin) {
        opened = in.open(stdin, QIODevice::ReadOnly);
    } else {
        in.setFileName(*request.passwordFile);
        opened = in.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        return Result<QString>::failed(QStringLiteral("cannot read the password."));
    }
    return withoutLineEnd(in.readLine());
}

// A value given on the command line wins over the stored one.
ConnectionSettings connectionValues(const Request& request, const ConnectionSettings& stored,
                                    const QString& password) {
    return {request.server.value_or(stored.server), request.port.value_or(stored.port),
            request.user.value_or(stored.user), password, request.database.value_or(stored.database)};
}

bool embedded(const ConnectionSettings& settings) {
    return settings.server.compare(QStringLiteral("sqlite"), Qt::CaseInsensitive) == 0;
}

// The database a script names, as it would name it.
QString databaseNamed(const ConnectionSettings& settings) {
    return embedded(settings) ? QStringLiteral("the database %1").arg(settings.database)
                              : QStringLiteral("the database %1 on %2 port %3 as %4")
                                    .arg(settings.database, settings.server, settings.port, settings.user);
}

// The table list, read as the import window reads it when it loads; a database that cannot be opened fails
// with its name, said before anything else is done.
Result<QStringList> readTableList(const ConnectionSettings& settings) {
    QStringList names;
    try {
        FillTableList(names, settings);
    } catch (const Failure& failure) {
        return Result<QStringList>::failed(QStringLiteral("%1 cannot be opened: %2")
                                               .arg(databaseNamed(settings), oneLine(failure.description())));
    }
    return names;
}

// As in the window, only a table of the list can be chosen, and it is taken as the list spells it.
std::optional<QString> tableAsListed(const QStringList& tableNames, const QString& wanted) {
    const auto entry = std::find_if(tableNames.cbegin(), tableNames.cend(),
                                    [&](const QString& name) { return ListContains({name}, wanted); });
    return entry != tableNames.cend() ? std::optional(*entry) : std::nullopt;
}

// True when both names lead to one file: by what the system says when both exist, else by their full paths.
bool sameFile(const QString& a, const QString& b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists()) {
        return first.canonicalFilePath() == second.canonicalFilePath();
    }
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

// A file this program wrote as a run report: a JSON object with the report's own fields.
bool isRunReport(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    return root.contains(QStringLiteral("started")) && root.contains(QStringLiteral("outcome")) &&
           root.value(QStringLiteral("files")).isArray();
}

// What --report would replace that is not its own to replace: the database, a source of the run, or a
// file that is not a report of this program: fails with what it is.
Result<void> checkReportPath(const Request& request, const ConnectionSettings& settings) {
    if (!request.report || request.reportToStdout()) {
        return {};
    }
    const QString& report = *request.report;
    if (embedded(settings) && sameFile(report, settings.database)) {
        return Result<void>::failed(
            QStringLiteral("--report %1 is the database; it is not replaced.").arg(report));
    }
    for (const QString& source : request.files) {
        if (sameFile(report, source)) {
            return Result<void>::failed(
                QStringLiteral("--report %1 is a file to import; it is not replaced.").arg(report));
        }
    }
    if (QFileInfo(report).isDir()) {
        return Result<void>::failed(QStringLiteral("--report %1 is a folder.").arg(report));
    }
    if (QFileInfo::exists(report) && !isRunReport(report)) {
        return Result<void>::failed(
            QStringLiteral("--report %1 exists and is not a run report; it is not replaced.").arg(report));
    }
    return {};
}

// Says the run's problems and writes its report where --report asks, whole or not at all; false when the
// report could not be written.
bool reportRun(const RunReport& runReport, const Request& request) {
    for (const QString& problem : runReport.problems) {
        writeLine(stderr, QStringLiteral("lodestave-import: ") + problem);
    }
    if (!request.report) {
        return true;
    }
    const QByteArray json = runReport.toJson();
    if (request.reportToStdout()) {
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
        return std::fflush(stdout) == 0;
    }
    // Written beside it and put in its place only when whole: a full disk leaves the file as it was.
    QSaveFile out(*request.report);
    if (out.open(QIODevice::WriteOnly) && out.write(json) == json.size() && out.commit()) {
        return true;
    }
    writeLine(stderr, QStringLiteral("lodestave-import: the report cannot be written to %1: %2")
                          .arg(out.fileName(), out.errorString()));
    return false;
}

// A field of the preview: a tab, line feed, carriage return or backslash escaped, so that each row is one
// line and each tab a boundary; NULL as \N.
QString previewField(const SqlValue& value) {
    if (!value) {
        return QStringLiteral("\\N");
    }
    QString text;
    text.reserve(value->size());
    for (const QChar c : *value) {
        switch (c.unicode()) {
            case u'\\':
                text += QStringLiteral("\\\\");
                break;
            case u'\t':
                text += QStringLiteral("\\t");
                break;
            case u'\n':
                text += QStringLiteral("\\n");
                break;
            case u'\r':
                text += QStringLiteral("\\r");
                break;
            default:
                text += c;
        }
    }
    return text;
}

QString previewLine(const QStringList& names) {
    QStringList fields;
    for (const QString& name : names) {
        fields << previewField(name);
    }
    return fields.join(u'\t');
}

// Prints each file's first rows as the table would get them, the column names first, without connecting,
// each row as it is read. A file that cannot be read, or a record the import would refuse for its open
// quote, is said on standard error.
int previewFiles(const Request& request) {
    bool allRead = true;
    for (const QString& path : request.files) {
        if (request.files.size() > 1) {
            writeLine(stdout, QStringLiteral("==> %1 <==").arg(path));
        }
        bool named = false;
        const FilePreview preview =
            previewFile(path, request.options, *request.preview,
                        [&](const QStringList& columns, const PreviewRecord& record) {
                            if (!std::exchange(named, true)) {
                                writeLine(stdout, previewLine(columns));
                            }
                            if (record.quoteOpen) {
                                std::fflush(stdout);
                                writeLine(stderr, QStringLiteral("lodestave-import: ") +
                                                      openQuoteMessage(record.line, path));
                                allRead = false;
                                return;
                            }
                            QStringList fields;
                            for (const SqlValue& value : record.values) {
                                fields << previewField(value);
                            }
                            writeLine(stdout, fields.join(u'\t'));
                        });
        if (!named) {
            writeLine(stdout, previewLine(preview.columns));
        }
        if (preview.problem) {
            std::fflush(stdout);
            writeLine(stderr, QStringLiteral("lodestave-import: ") + *preview.problem);
            allRead = false;
        }
    }
    return allRead ? 0 : kExitReported;
}

// The lines of a file that no rejects file holds, said in full so that none is named nowhere: "3, 5, 9-12".
void sayUnwrittenRejects(const RunReport& report) {
    for (const FileReport& file : report.files) {
        if (!file.rejectsFile.isEmpty() ||
            (file.outcome.refused.empty() && file.outcome.rowsNotStored == 0)) {
            continue;
        }
        std::vector<qint64> lines = file.outcome.refused.lines();
        std::sort(lines.begin(), lines.end());
        QStringList ranges;
        for (size_t i = 0; i < lines.size();) {
            size_t last = i;
            while (last + 1 < lines.size() && lines[last + 1] == lines[last] + 1) {
                ++last;
            }
            ranges << (last == i ? QString::number(lines[i])
                                 : QStringLiteral("%1-%2").arg(lines[i]).arg(lines[last]));
            i = last + 1;
        }
        if (file.outcome.rowsNotStored > 0) {
            ranges << (file.outcome.notStoredTo > 0
                           ? QStringLiteral("%1-%2")
                                 .arg(file.outcome.notStoredFrom)
                                 .arg(file.outcome.notStoredTo)
                           : QStringLiteral("%1 to the end").arg(file.outcome.notStoredFrom));
        }
        writeLine(stderr, QStringLiteral("%1: no rejects file holds the lines refused or not stored: %2")
                              .arg(file.path, ranges.join(QStringLiteral(", "))));
    }
}

// "2 of 3 files imported, 1,204 rows stored, 3 refused, 0 not stored; report: ...; rejects: ...": what the
// run did, the command's last line.
QString summary(const RunReport& report, qsizetype reportsNotShown) {
    qsizetype imported = 0;
    qint64 stored = 0;
    qint64 notStored = 0;
    qint64 inDoubt = 0;
    bool anyRejects = false;
    for (const FileReport& file : report.files) {
        imported += file.state == FileReport::State::Imported ? 1 : 0;
        stored += file.rowsStored();
        notStored += file.outcome.rowsNotStored;
        inDoubt += qint64(file.outcome.inDoubt.size());
        anyRejects = anyRejects || !file.rejectsFile.isEmpty();
    }
    QString text =
        QStringLiteral("lodestave-import: %1 of %2 %3 imported, %4 %5 stored, %6 refused, %7 not stored")
            .arg(count(imported), count(qint64(report.files.size())),
                 report.files.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"), count(stored),
                 stored == 1 ? QStringLiteral("row") : QStringLiteral("rows"), count(report.refusedCount()),
                 count(notStored));
    // Rows whose commit was never confirmed: the server may hold them.
    if (inDoubt > 0) {
        text += QStringLiteral(", %1 in doubt").arg(count(inDoubt));
    }
    if (reportsNotShown > 0) {
        text += QStringLiteral(", %1 more %2 not shown")
                    .arg(count(reportsNotShown),
                         reportsNotShown == 1 ? QStringLiteral("problem") : QStringLiteral("problems"));
    }
    if (!report.folder.isEmpty()) {
        text += QStringLiteral("; report: %1/report.json").arg(report.folder);
    }
    if (anyRejects) {
        text += QStringLiteral("; rejects: %1").arg(report.rejectsFolder);
    }
    return text;
}

// The guard's reports of the run, said or held back.
qsizetype reportsMade(const RunReport& report) {
    qsizetype made = report.runErrors.size();
    for (const FileReport& file : report.files) {
        made += file.errors.size() + qsizetype(file.errorsNotListed);
    }
    return made;
}

// Imports the files as the import window's run does, says what happened, and gives the exit status.
int importFiles(const Request& request, const ConnectionSettings& settings, const QStringList& tableNames,
                ConsoleDialogs& dialogs) {
    ImportOptions options = request.options;
    if (options.mode == TableMode::Append) {
        options.appendTable = tableAsListed(tableNames, request.appendTable);
    }
    StringTableList tables(tableNames);
    ImportRun importRun(
        dialogs, tables,
        ImportHooks{.pointer =
                        [&](Pointer pointer) {
                            if (pointer == Pointer::Busy) {
                                dialogs.fileStarting();
                            }
                        },
                    .yield =
                        [&] {
                            if (stopSignal() != 0) {
                                importRun.cancel();
                            }
                        },
                    .progress = [&](const ImportProgress& p) { dialogs.progress(p); },
                    .finished =
                        [&] {
                            dialogs.endProgress();
                            dialogs.runFinished();
                        }},
        &Connection::open,
        // A file whose every row is refused would bury everything else on standard error.
        RunSetup{.rejectsFolder = request.rejects, .errorsShownPerFile = kErrorsShownPerFile});
    dialogs.follow(&importRun);
    const RunOutcome outcome = importRun.run(request.files, options, settings);
    dialogs.runFinished();
    dialogs.follow(nullptr);
    const bool reportWritten = reportRun(importRun.report(), request);
    sayUnwrittenRejects(importRun.report());
    writeLine(stderr, summary(importRun.report(), reportsMade(importRun.report()) - dialogs.reportsShown()));
    if (outcome == RunOutcome::Cancelled) {
        return kExitSignalBase + stopSignal();
    }
    return importRun.report().clean() && !dialogs.anyError() && reportWritten ? 0 : kExitReported;
}

// What the run is told to do that it cannot, said with its names before anything is done: a table to append
// to that the database lacks, a name for new tables that one of its tables has.
bool tablesFit(const Request& request, const ConnectionSettings& settings, const QStringList& tableNames) {
    if (request.options.mode == TableMode::Append && !tableAsListed(tableNames, request.appendTable)) {
        writeLine(stderr, QStringLiteral("lodestave-import: %1 has no table %2 to append to.")
                              .arg(databaseNamed(settings), request.appendTable));
        return false;
    }
    if (request.options.mode == TableMode::Create) {
        if (const std::optional<QString> taken = tableAsListed(tableNames, request.options.namePattern)) {
            writeLine(stderr, QStringLiteral("lodestave-import: %1 already has a table %2; --pattern needs "
                                             "another name.")
                                  .arg(databaseNamed(settings), *taken));
            return false;
        }
    }
    return true;
}

// With the connection values resolved: reads the table list, then lists the tables or imports the files.
int listOrImport(const Request& request, const ConnectionSettings& settings) {
    ConsoleDialogs dialogs(request.columnNames, isTerminal(stderr));
    if (request.reportToStdout()) {
        dialogs.messagesToStandardError();
    }
    if (const QString missing = missingDatabaseFile(settings); request.listTables && !missing.isEmpty()) {
        // Listing creates nothing: a name read from another folder than meant says so.
        writeLine(stderr,
                  QStringLiteral("lodestave-import: the database file %1 does not exist.").arg(missing));
        return kExitReported;
    }
    const Result<QStringList> tableNames = readTableList(settings);
    if (!tableNames) {
        writeLine(stderr, QStringLiteral("lodestave-import: ") + tableNames.error());
        return kExitReported;
    }
    if (request.listTables) {
        for (const QString& name : *tableNames) {
            writeLine(stdout, name);
        }
        return 0;
    }
    if (!tablesFit(request, settings, *tableNames)) {
        return kExitReported;
    }
    return importFiles(request, settings, *tableNames, dialogs);
}

// Parse the options, read the password, resolve the connection values, read the table list, then list the
// tables or import the files.
int run(const QStringList& arguments) {
    CommandLine commandLine;
    const Result<Request> parsed = commandLine.parse(arguments);
    if (!parsed) {
        return usageError(parsed.error());
    }
    const Request& request = parsed.value();
    if (request.help || request.version) {
        writeLine(stdout, request.help ? commandLine.helpText()
                                       : QStringLiteral("lodestave-import ") + QString::fromLatin1(kVersion));
        return 0;
    }
    if (request.preview) {
        return previewFiles(request);
    }
    const ConnectionSettings stored = readStoredConnection(request);
    const Result<QString> password = readPassword(request, stored.password);
    if (!password) {
        return usageError(password.error());
    }
    const ConnectionSettings settings = connectionValues(request, stored, password.value());
    if (const Result<void> reportPath = checkReportPath(request, settings); !reportPath) {
        return usageError(reportPath.error());
    }
    return listOrImport(request, settings);
}

}  // namespace
}  // namespace lodestave

int main(int argc, char** argv) {
    // Whatever the engine did not catch still ends the command with a word and a status a script can trust.
    try {
        lodestave::installSignalHandlers();
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("lodestave-import"));
        // Decoded here rather than by Qt, so that a file name that is not UTF-8 keeps its bytes.
        QStringList arguments;
        for (int i = 0; i < argc; ++i) {
            arguments.append(lodestave::nameFromNative(argv[i]));
        }
        return lodestave::run(arguments);
    } catch (const lodestave::Failure& failure) {
        lodestave::writeLine(stderr, QStringLiteral("lodestave-import: ") + failure.description());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lodestave-import: %s\n", e.what());
    } catch (...) {
        std::fputs("lodestave-import: an unexpected error ended the run.\n", stderr);
    }
    return lodestave::kExitReported;
}
