/*
 * Turns a finished run's RunReport into files on disk and into text. writeRunReport does this in
 * order: it makes a new private run folder under the user's state folder, places each file's
 * staged rejects in the rejects folder, removes whatever was staged, writes report.json and prunes
 * older run folders. toJson renders the report for report.json, and details renders it for the end
 * message. Making the folder, placing the rejects and writing the JSON each catch Failure and add
 * it to report.problems, so one failing step does not stop the steps after it.
 */
#include "import/run/run_report.h"

#include "core/failure.h"
#include "import/read/working_copy.h"
#include "import/run/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace lodestave {

namespace {

// Owner read, write and search only; both the run folders and any missing parents that makeFolders
// creates get no group or other access.
constexpr QFileDevice::Permissions kPrivateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString stateName(FileReport::State state) {
    switch (state) {
        case FileReport::State::NotStarted:
            return QStringLiteral("not started");
        case FileReport::State::Imported:
            return QStringLiteral("imported");
        case FileReport::State::Skipped:
            return QStringLiteral("skipped");
        case FileReport::State::CutShort:
            return QStringLiteral("cut short");
    }
    // Reached only for a value outside the enumerators, which then shows as an empty string.
    return {};
}

QString isoTime(const QDateTime& time) {
    // Re-expresses the time at its own UTC offset as an offset-from-UTC time, so the ISO text
    // names that offset; milliseconds are kept.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString plural(qint64 n, const char* one, const char* many) {
    // %L1 groups digits by the default locale: plural(1, ...) gives "1 line read", and
    // plural(1200, ...) gives "1,200 lines read" in an English locale.
    return QStringLiteral("%L1 ").arg(n) + QString::fromLatin1(n == 1 ? one : many);
}

// A folder of this user's alone, not reached through a link.
bool isPrivateFolder(const QString& path) {
#ifdef Q_OS_UNIX
    // lstat is used instead of stat, so a symbolic link fails S_ISDIR. The folder must also belong
    // to the real user id and have no group or other permission bits.
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 077) == 0;
#else
    // On other systems only being a folder is checked.
    return QFileInfo(path).isDir();
#endif
}

// Makes each missing folder of the path private to the user.
void makeFolders(const QString& path) {
    const QFileInfo info(path);
    // A path that exists, or a link even if dangling, ends the recursion. An existing non-folder
    // is left for the child's mkdir or for isPrivateFolder to reject.
    if (info.exists() || info.isSymLink()) {
        return;
    }
    // Parents are made first, so each mkdir finds its parent in place; the recursion stops at a
    // root that exists.
    makeFolders(info.absolutePath());
    // A mkdir lost to another process that made the same folder meanwhile is accepted, because a
    // folder now stands there.
    if (!QDir().mkdir(path, kPrivateFolder) && !QFileInfo(path).isDir()) {
        throw Failure(QStringLiteral("the folder %1 cannot be made").arg(path));
    }
}

// A new folder named after the start time; a second run in the same second gets a suffix.
QString makeRunFolder(const QString& runs, const QDateTime& started) {
    makeFolders(runs);
    // Checked after makeFolders because the runs folder may already exist with looser permissions
    // or as a link; no run folder is made inside such a folder.
    if (!isPrivateFolder(runs)) {
        throw Failure(QStringLiteral("the folder %1 is not private to this user").arg(runs));
    }
    // The 19-character time name is what runOrder and keptForItsRejects later cut back out with
    // left(19).
    const QString base = runs + u'/' + started.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    // Tries the base name, then _2 through _99. mkdir refuses an existing name, so each run gets a
    // folder of its own.
    for (int n = 1; n < 100; ++n) {
        QString folder = n == 1 ? base : base + QStringLiteral("_%1").arg(n);
        if (QDir().mkdir(folder, kPrivateFolder)) {
            return folder;
        }
        // A failure with nothing at the name is not a clash, so further suffixes cannot help.
        if (!QFileInfo::exists(folder)) {
            break;
        }
    }
    throw Failure(QStringLiteral("no folder can be made in %1").arg(runs));
}

// A run folder's place among the others: its start time, then its number within that second (1 for the
// folder without a suffix), as a number, so that "_10" comes after "_9".
std::pair<QString, int> runOrder(const QString& name) {
    constexpr qsizetype kTimeLength = 19;  // yyyy-MM-dd_HH-mm-ss
    // The fixed-width time text sorts chronologically as a string. Example: "<time>_10" gives
    // {time, 10} and the bare "<time>" gives {time, 1}, so _10 follows _9 and the unsuffixed
    // folder comes first.
    return {name.left(kTimeLength), name.size() > kTimeLength ? name.mid(kTimeLength + 1).toInt() : 1};
}

// A run that refused or lost rows, started less than kRejectsKeptDays ago: its rejects are what its user
// has to correct, maybe days later, however many runs came after it.
bool keptForItsRejects(const QString& folder, const QString& name) {
    // The start time comes from the folder's name, not from file times. A name that does not
    // parse, or a run older than kRejectsKeptDays, is not kept for this reason.
    const QDateTime started = QDateTime::fromString(name.left(19), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!started.isValid() || started < QDateTime::currentDateTime().addDays(-kRejectsKeptDays)) {
        return false;
    }
    QFile file(folder + QStringLiteral("/report.json"));
    // A run folder without a readable report.json is not kept for its rejects.
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Text that is not a JSON object gives an empty object, whose missing values read as 0, so
    // such a run is not kept.
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
    // Either refused rows or any file's rowsNotStored keeps the run, matching anyRowRejected,
    // which decides whether rejects files are written at all.
    if (report.value(QStringLiteral("rowsRefused")).toInteger() > 0) {
        return true;
    }
    const QJsonArray files = report.value(QStringLiteral("files")).toArray();
    return std::any_of(files.begin(), files.end(), [](const QJsonValue& f) {
        return f.toObject().value(QStringLiteral("rowsNotStored")).toInteger() > 0;
    });
}

// Keeps the run being written and the newest of the others by name (their start time and number), so that a
// clock set back never removes the run's own folder; older runs whose rejects still matter stay too.
void pruneRuns(const QString& runs, const QString& own) {
    // Only folders named the way makeRunFolder names them are considered, so nothing else in the
    // runs folder is ever removed; a suffix of at most nine digits always fits runOrder's int.
    static const QRegularExpression runName(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_\\d{1,9})?$"));
    const QString ownName = QFileInfo(own).fileName();
    QStringList names = QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The run's own folder is dropped before sorting, so it survives wherever its name would sort.
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [&](const QString& n) { return n == ownName || !runName.match(n).hasMatch(); }),
        names.end());
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return runOrder(a) < runOrder(b); });
    // Removes from the oldest end and leaves the newest kRunsKept - 1 others. With kRunsKept at 3
    // and five other folders, i runs 0 to 2: the three oldest are candidates and the two newest
    // stay.
    for (qsizetype i = 0; i + kRunsKept - 1 < names.size(); ++i) {
        const QString folder = runs + u'/' + names.at(i);
        if (!keptForItsRejects(folder, names.at(i))) {
            QDir(folder).removeRecursively();
        }
    }
}

QString rejectsName(int index, const QString& path) {
    // Example: index 2 and /data/in/sales.csv give "2-sales.csv"; the index keeps apart two
    // sources that share a file name.
    return QStringLiteral("%1-%2").arg(index).arg(QFileInfo(path).fileName());
}

// The n-th name tried for a file: the name itself, then "<stem> (n).<extension>".
QString numberedName(const QString& name, int n) {
    if (n == 1) {
        return name;
    }
    // Example: "2-sales.csv" with n = 3 gives "2-sales (3).csv". A name with no dot, or whose last
    // dot is its first character (dot == 0), gets the suffix at its end.
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype stemEnd = dot > 0 ? dot : name.size();
    return name.left(stemEnd) + QStringLiteral(" (%1)").arg(n) + name.mid(stemEnd);
}

// Makes a new private file in folder named after name, never opening one that is there already.
void createNew(QFile& file, const QString& folder, const QString& name) {
    constexpr int kNamesTried = 1000;
    for (int n = 1; n <= kNamesTried; ++n) {
        file.setFileName(folder + u'/' + numberedName(name, n));
        // NewOnly refuses anything present at the name, so an existing file is never opened or
        // truncated.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
            return;
        }
        // Only a name already taken, even by a dangling link, moves on to the next number; any
        // other open failure is reported at once.
        if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink()) {
            throw Failure(
                QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
        }
    }
    throw Failure(
        QStringLiteral("%1 holds %2 files named like %3 already").arg(folder).arg(kNamesTried).arg(name));
}

}  // namespace

// The words written as report.json's outcome.
QString outcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Done:
            return QStringLiteral("done");
        case RunOutcome::DatabaseFailed:
            return QStringLiteral("database failed");
        case RunOutcome::NoFiles:
            return QStringLiteral("no files");
        case RunOutcome::NoTableSelected:
            return QStringLiteral("no table selected");
        case RunOutcome::TableNameExists:
            return QStringLiteral("table name exists");
        case RunOutcome::TablesExist:
            return QStringLiteral("tables exist");
        case RunOutcome::Cancelled:
            return QStringLiteral("cancelled");
        case RunOutcome::NoTurn:
            return QStringLiteral("no turn");
    }
    return {};
}

QString modeName(TableMode mode) {
    return mode == TableMode::Append ? QStringLiteral("append") : QStringLiteral("create");
}

// Sums refused.size() over all files; report.json stores this as rowsRefused, which
// keptForItsRejects later reads back.
qint64 RunReport::refusedCount() const {
    qint64 n = 0;
    for (const FileReport& f : files) {
        n += qint64(f.outcome.refused.size());
    }
    return n;
}

// Clean only when the run ended Done, has no run-level errors and every file report is whole(); a
// Cancelled or refused outcome is never clean.
bool RunReport::clean() const {
    return outcome == RunOutcome::Done && runErrors.isEmpty() &&
           std::all_of(files.begin(), files.end(), [](const FileReport& f) { return f.whole(); });
}

namespace {

QJsonObject fileJson(const FileReport& f) {
    QJsonArray refusedArray;
    for (const RefusedLine& r : f.outcome.refused.listed()) {
        // The listed refused rows carry their line and text; the rest appear here only as the
        // refusedNotListed count.
        refusedArray.append(QJsonObject{{"line", r.line}, {"text", r.text}});
    }
    QJsonArray inDoubtArray;
    for (const qint64 line : f.outcome.inDoubt) {
        inDoubtArray.append(line);
    }
    // reason and rejects become JSON null instead of an empty string. seconds is microseconds
    // divided by a million, so 2500000 gives 2.5. types is "data" when the types came from the
    // data and "text" otherwise.
    return QJsonObject{
        {"path", f.path},
        {"table", f.table},
        {"mode", modeName(f.mode)},
        {"state", stateName(f.state)},
        {"reason", f.reason.isEmpty() ? QJsonValue() : QJsonValue(f.reason)},
        {"linesRead", f.outcome.linesRead},
        {"rowsSent", f.outcome.rowsSent},
        {"rowsStored", f.rowsStored()},
        {"rowsRefused", qint64(f.outcome.refused.size())},
        {"refused", refusedArray},
        {"refusedNotListed", f.outcome.refused.notListed()},
        {"rowsNotStored", f.outcome.rowsNotStored},
        {"rowsInDoubt", qint64(f.outcome.inDoubt.size())},
        {"rowsPadded", f.outcome.rowsPadded},
        {"inDoubt", inDoubtArray},
        {"separator", f.separator},
        {"quotes", f.quotes},
        {"header", f.firstLineNotData},
        {"encoding", f.encoding},
        {"padShortRows", f.padShortRows},
        {"types", f.typesFromData ? "data" : "text"},
        {"columnsByName", f.columnsByName},
        {"errors", QJsonArray::fromStringList(f.errors)},
        {"errorsNotListed", f.errorsNotListed},
        {"seconds", double(f.microseconds) / 1e6},
        {"rejects", f.rejectsFile.isEmpty() ? QJsonValue() : QJsonValue(f.rejectsFile)},
    };
}

}  // namespace

QByteArray RunReport::toJson() const {
    QJsonArray fileArray;
    for (const FileReport& f : files) {
        fileArray.append(fileJson(f));
    }
    // folder is null when the run folder could not be made. problems holds what was recorded
    // before writeJson calls this, including failures to place rejects.
    const QJsonObject root{
        {"started", isoTime(started)},
        {"ended", isoTime(ended)},
        {"server", server},
        {"database", database},
        {"outcome", outcomeName(outcome)},
        {"message", message},
        {"clean", clean()},
        {"rowsRefused", refusedCount()},
        {"files", fileArray},
        {"errors", QJsonArray::fromStringList(runErrors)},
        {"folder", folder.isEmpty() ? QJsonValue() : QJsonValue(folder)},
        {"problems", QJsonArray::fromStringList(problems)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString RunReport::details() const {
    QStringList lines;
    for (const FileReport& f : files) {
        QString line = f.path + QStringLiteral(": ");
        switch (f.state) {
            case FileReport::State::Imported:
            case FileReport::State::CutShort:
                // The three-argument arg fills %1 to %3 and the next arg fills %L4, giving for
                // example "table orders, 1,000 lines read, 998 rows stored, 2 refused".
                line += QStringLiteral("table %1, %2, %3, %L4 refused")
                            .arg(f.table, plural(f.outcome.linesRead, "line read", "lines read"),
                                 plural(f.rowsStored(), "row stored", "rows stored"))
                            .arg(f.outcome.refused.size());
                if (f.outcome.rowsNotStored > 0) {
                    line += QStringLiteral(", %L1 not stored").arg(f.outcome.rowsNotStored);
                }
                if (!f.outcome.inDoubt.empty()) {
                    line += QStringLiteral(", %L1 in doubt").arg(f.outcome.inDoubt.size());
                }
                // A cut-short file shows the same counts as an imported one, plus this note.
                if (f.state == FileReport::State::CutShort) {
                    line += QStringLiteral(", cut short by the cancel");
                }
                break;
            case FileReport::State::Skipped:
                line += QStringLiteral("skipped: ") + f.reason;
                break;
            case FileReport::State::NotStarted:
                line += QStringLiteral("not started");
                break;
        }
        lines.append(line);
    }
    // The refused total is always given, even when it is 0. The rejects folder is named only when
    // a row was refused, and the problems come last, one per line.
    lines.append(QStringLiteral("Refused rows: %L1").arg(refusedCount()));
    if (!folder.isEmpty()) {
        lines.append(QStringLiteral("Report: ") + folder);
    }
    if (refusedCount() > 0 && !rejectsFolder.isEmpty()) {
        lines.append(QStringLiteral("Rejects: ") + rejectsFolder);
    }
    lines.append(problems);
    return lines.join(u'\n');
}

QString runsFolder() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // XDG_STATE_HOME is used only when it is absolute, as the XDG base directory rules require;
    // otherwise ~/.local/state is used.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
#else
    // On macOS and Windows the generic data location is used for the state.
    const QString state = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    return state + QStringLiteral("/Quenwick/Lodestave/runs");
}

namespace {

bool anyRowRejected(const RunReport& report) {
    // Refused rows or rows not stored: either of them calls for rejects files.
    return report.refusedCount() > 0 ||
           std::any_of(report.files.begin(), report.files.end(),
                       [](const FileReport& f) { return f.outcome.rowsNotStored > 0; });
}

// Copies the staged file into a new private file of folder, never replacing one.
QString copyStaged(QFile& staged, const QString& folder, const QString& name) {
    QFile out;
    // The target is made before the staged file is opened, so a failed read also removes the
    // half-written target.
    createNew(out, folder, name);
    try {
        if (!staged.open(QIODevice::ReadOnly)) {
            throw Failure(
                QStringLiteral("%1 cannot be read: %2").arg(staged.fileName(), staged.errorString()));
        }
        QByteArray chunk;
        // Reads 1 MiB at a time. An empty chunk ends the loop both at end of file and on a read
        // error, and atEnd then tells the two apart.
        while (!(chunk = staged.read(1024 * 1024)).isEmpty()) {
            writeAll(out, chunk);
        }
        if (!staged.atEnd()) {
            throw Failure(
                QStringLiteral("%1 cannot be read: %2").arg(staged.fileName(), staged.errorString()));
        }
        finish(out);
    } catch (...) {
        out.remove();
        throw;
    }
    // Returns the name actually used, which may carry a " (n)" suffix.
    return out.fileName();
}

// Moves a staged rejects file to a new name in folder: linked there, which never replaces a file, then
// removed from where it was staged; copied when the folder is on another file system or cannot hold links.
QString placeStaged(const QString& staged, const QString& folder, const QString& name) {
#ifdef Q_OS_UNIX
    constexpr int kNamesTried = 1000;
    const QByteArray from = QFile::encodeName(staged);
    for (int n = 1; n <= kNamesTried; ++n) {
        QString target = folder + u'/' + numberedName(name, n);
        // link() gives the staged data a second name without copying, and it fails with EEXIST
        // instead of replacing, so numbered names are tried as in createNew.
        if (::link(from.constData(), QFile::encodeName(target).constData()) == 0) {
            return target;
        }
        // Any other error, such as EXDEV across file systems or a file system without links, falls
        // through to the copy.
        if (errno != EEXIST) {
            break;
        }
    }
#endif
    // The staged file is not removed here; endStaging removes it whether it was linked, copied or
    // failed.
    QFile file(staged);
    return copyStaged(file, folder, name);
}

// Moves each file's staged rejects to the rejects folder under a name of its own; a staged file that
// cannot be placed is named among the report's problems.
void writeRejectsFiles(RunReport& report) {
    // i + 1 is the file's 1-based place in the run, the same index stagedRejectsPath uses.
    for (size_t i = 0; i < report.files.size(); ++i) {
        FileReport& f = report.files[i];
        if (f.rejectsStaged.isEmpty()) {
            continue;
        }
        try {
            f.rejectsFile =
                placeStaged(f.rejectsStaged, report.rejectsFolder, rejectsName(int(i + 1), f.path));
        } catch (const Failure& failure) {
            report.problems.append(QStringLiteral("The rejected rows of %1 cannot be written: %2")
                                       .arg(f.path, failure.description()));
        }
    }
}

// What the staging of the rejects left to say, and no staged file left behind.
void endStaging(RunReport& report) {
    for (FileReport& f : report.files) {
        // Problems met while staging were kept on the file report; they join the run's problems
        // here, beside failures to place rejects.
        if (!f.rejectsProblem.isEmpty()) {
            report.problems.append(QStringLiteral("The rejected rows of %1 cannot be written: %2")
                                       .arg(f.path, f.rejectsProblem));
        }
        if (!f.rejectsStaged.isEmpty()) {
            // Removing the staged name after a link completes the move. std::exchange also clears
            // the field, so the report keeps no staged path.
            QFile::remove(std::exchange(f.rejectsStaged, {}));
        }
    }
}

// A report that could not be written whole is removed: an empty or cut report would read as another run's.
void writeJson(RunReport& report) {
    QFile json(report.folder + QStringLiteral("/report.json"));
    try {
        openPrivate(json);
        writeAll(json, report.toJson());
        finish(json);
    } catch (const Failure& failure) {
        // The file is open only when openPrivate created it, so only this run's own file is
        // removed; a failed open leaves whatever stood there.
        if (json.isOpen()) {
            json.remove();
        }
        report.problems.append(
            QStringLiteral("The run report cannot be written: %1").arg(failure.description()));
    }
}

}  // namespace

void writeRunReport(RunReport& report, const std::optional<QString>& rejectsFolder) {
    const QString runs = runsFolder();
    try {
        // A folder failure is recorded and the run goes on, so rejects can still go to a rejects
        // folder that was given.
        report.folder = makeRunFolder(runs, report.started);
    } catch (const Failure& failure) {
        report.problems.append(
            QStringLiteral("The run report cannot be written: %1.").arg(failure.description()));
    }
    // Without a given rejects folder the rejects go into the run folder. When that folder could
    // not be made, both are empty and no rejects are placed.
    report.rejectsFolder = rejectsFolder.value_or(report.folder);
    if (anyRowRejected(report)) {
        // A given rejects folder must already exist; it is never created.
        if (rejectsFolder && !QFileInfo(*rejectsFolder).isDir()) {
            report.problems.append(QStringLiteral("The rejected rows cannot be written: %1 is not a folder.")
                                       .arg(*rejectsFolder));
        } else if (!report.rejectsFolder.isEmpty()) {
            writeRejectsFiles(report);
        }
    }
    // Runs whatever happened above, so staged files are always removed before the run ends.
    endStaging(report);
    // With no run folder there is no report.json and no pruning.
    if (report.folder.isEmpty()) {
        return;
    }
    // Written after the rejects are placed, so their names and problems are in the report. Pruning
    // comes last and never removes this run's folder.
    writeJson(report);
    pruneRuns(runs, report.folder);
}

}  // namespace lodestave
