#include "import/run_report.h"

#include "core/failure.h"
#include "import/records.h"
#include "import/text_encoding.h"
#include "import/working_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringEncoder>

#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace lodestave {

namespace {

constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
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
    return {};
}

QString isoTime(const QDateTime& time) {
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString plural(qint64 n, const char* one, const char* many) {
    return QStringLiteral("%L1 ").arg(n) + QString::fromLatin1(n == 1 ? one : many);
}

// A folder of this user's alone, not reached through a link.
bool isPrivateFolder(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == getuid() && (st.st_mode & 077) == 0;
#else
    return QFileInfo(path).isDir();
#endif
}

// Makes each missing folder of the path private to the user.
void makeFolders(const QString& path) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        return;
    }
    makeFolders(info.absolutePath());
    if (!QDir().mkdir(path, kPrivateFolder) && !QFileInfo(path).isDir()) {
        throw Failure(QStringLiteral("the folder %1 cannot be made").arg(path));
    }
}

void writeAll(QFile& file, QByteArrayView bytes) {
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        throw Failure(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    }
}

// A new file readable by its owner only; an existing one is never replaced.
void openPrivate(QFile& file) {
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
        throw Failure(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    }
}

void finish(QFile& file) {
    if (!file.flush()) {
        throw Failure(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    }
    file.close();
}

// A new folder named after the start time; a second run in the same second gets a suffix.
QString makeRunFolder(const QString& runs, const QDateTime& started) {
    makeFolders(runs);
    if (!isPrivateFolder(runs)) {
        throw Failure(QStringLiteral("the folder %1 is not private to this user").arg(runs));
    }
    const QString base = runs + u'/' + started.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    for (int n = 1; n < 100; ++n) {
        QString folder = n == 1 ? base : base + QStringLiteral("_%1").arg(n);
        if (QDir().mkdir(folder, kPrivateFolder)) {
            return folder;
        }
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
    return {name.left(kTimeLength), name.size() > kTimeLength ? name.mid(kTimeLength + 1).toInt() : 1};
}

// A run that refused or lost rows, started less than kRejectsKeptDays ago: its rejects are what its user
// has to correct, maybe days later, however many runs came after it.
bool keptForItsRejects(const QString& folder, const QString& name) {
    const QDateTime started = QDateTime::fromString(name.left(19), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!started.isValid() || started < QDateTime::currentDateTime().addDays(-kRejectsKeptDays)) {
        return false;
    }
    QFile file(folder + QStringLiteral("/report.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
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
    static const QRegularExpression runName(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_\\d{1,9})?$"));
    const QString ownName = QFileInfo(own).fileName();
    QStringList names = QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [&](const QString& n) { return n == ownName || !runName.match(n).hasMatch(); }),
        names.end());
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return runOrder(a) < runOrder(b); });
    for (qsizetype i = 0; i + kRunsKept - 1 < names.size(); ++i) {
        const QString folder = runs + u'/' + names.at(i);
        if (!keptForItsRejects(folder, names.at(i))) {
            QDir(folder).removeRecursively();
        }
    }
}

QString rejectsName(int index, const QString& path) {
    return QStringLiteral("%1-%2").arg(index).arg(QFileInfo(path).fileName());
}

// The n-th name tried for a file: the name itself, then "<stem> (n).<extension>".
QString numberedName(const QString& name, int n) {
    if (n == 1) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype stemEnd = dot > 0 ? dot : name.size();
    return name.left(stemEnd) + QStringLiteral(" (%1)").arg(n) + name.mid(stemEnd);
}

// Makes a new private file in folder named after name, never opening one that is there already.
void createNew(QFile& file, const QString& folder, const QString& name) {
    constexpr int kNamesTried = 1000;
    for (int n = 1; n <= kNamesTried; ++n) {
        file.setFileName(folder + u'/' + numberedName(name, n));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
            return;
        }
        if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink()) {
            throw Failure(
                QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
        }
    }
    throw Failure(
        QStringLiteral("%1 holds %2 files named like %3 already").arg(folder).arg(kNamesTried).arg(name));
}

}  // namespace

void RefusedRows::push_back(RefusedLine row) {
    lines_.push_back(row.line);
    if (qsizetype(listed_.size()) < kListed) {
        listed_.push_back(std::move(row));
    }
}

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

qint64 RunReport::refusedCount() const {
    qint64 n = 0;
    for (const FileReport& f : files) {
        n += qint64(f.refused.size());
    }
    return n;
}

bool RunReport::clean() const {
    return outcome == RunOutcome::Done && runErrors.isEmpty() &&
           std::all_of(files.begin(), files.end(), [](const FileReport& f) { return f.whole(); });
}

namespace {

QJsonObject fileJson(const FileReport& f) {
    QJsonArray refusedArray;
    for (const RefusedLine& r : f.refused.listed()) {
        refusedArray.append(QJsonObject{{"line", r.line}, {"text", r.text}});
    }
    QJsonArray inDoubtArray;
    for (const qint64 line : f.inDoubt) {
        inDoubtArray.append(line);
    }
    return QJsonObject{
        {"path", f.path},
        {"table", f.table},
        {"mode", modeName(f.mode)},
        {"state", stateName(f.state)},
        {"reason", f.reason.isEmpty() ? QJsonValue() : QJsonValue(f.reason)},
        {"linesRead", f.linesRead},
        {"rowsSent", f.rowsSent},
        {"rowsStored", f.rowsStored()},
        {"rowsRefused", qint64(f.refused.size())},
        {"refused", refusedArray},
        {"refusedNotListed", f.refused.notListed()},
        {"rowsNotStored", f.rowsNotStored},
        {"rowsInDoubt", qint64(f.inDoubt.size())},
        {"inDoubt", inDoubtArray},
        {"separator", f.separator},
        {"quotes", f.quotes},
        {"header", f.firstLineNotData},
        {"encoding", f.encoding},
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
                line += QStringLiteral("table %1, %2, %3, %L4 refused")
                            .arg(f.table, plural(f.linesRead, "line read", "lines read"),
                                 plural(f.rowsStored(), "row stored", "rows stored"))
                            .arg(f.refused.size());
                if (f.rowsNotStored > 0) {
                    line += QStringLiteral(", %L1 not stored").arg(f.rowsNotStored);
                }
                if (!f.inDoubt.empty()) {
                    line += QStringLiteral(", %L1 in doubt").arg(f.inDoubt.size());
                }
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
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
#else
    const QString state = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    return state + QStringLiteral("/Quenwick/Lodestave/runs");
}

namespace {

// The records of a source file that go to its rejects file, by the line they begin on: the first line
// when it was not data, the refused rows, and the rows not stored. The refused lines are copied only when
// they were not refused in order.
class RejectedLines {
  public:
    RejectedLines(const FileOutcome& file, bool firstLineIsHeader)
        : file_(file), firstLineIsHeader_(firstLineIsHeader), refused_(&file.refused.lines()) {
        if (!std::is_sorted(refused_->begin(), refused_->end())) {
            sorted_ = *refused_;
            std::sort(sorted_.begin(), sorted_.end());
            refused_ = &sorted_;
        }
    }
    bool operator()(qint64 line) const {
        return (firstLineIsHeader_ && line == 1) ||
               std::binary_search(refused_->begin(), refused_->end(), line) ||
               (file_.rowsNotStored > 0 && line >= file_.notStoredFrom &&
                (file_.notStoredTo == 0 || line <= file_.notStoredTo));
    }

  private:
    const FileOutcome& file_;
    const bool firstLineIsHeader_;
    const std::vector<qint64>* refused_;
    std::vector<qint64> sorted_;
};

// The text back in Windows-1252, as the automatic rules read it (the five bytes that code page leaves
// undefined stand for the code points of the same value). False when a character has no byte there.
bool appendAsWindows1252(QStringView text, QByteArray& out) {
    static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += char(u);
            continue;
        }
        const auto at = std::find(std::begin(high), std::end(high), u);
        if (at == std::end(high)) {
            return false;
        }
        out += char(0x80 + (at - std::begin(high)));
    }
    return true;
}

QByteArrayView lineEndBytes(SourceForm::End end) {
    switch (end) {
        case SourceForm::End::None:
            return {};
        case SourceForm::End::LineFeed:
            return "\n";
        case SourceForm::End::CarriageReturn:
            return "\r";
        case SourceForm::End::CarriageReturnLineFeed:
            return "\r\n";
    }
    return {};
}

// Writes records to the rejects file after the source's byte-order mark, each in the source's encoding
// with its own line end. A source decoded as a whole gets its records in its own encoding again, so that
// the mark makes it read the same way; so does one whose lines were decoded from a chosen encoding. With the
// automatic rules, a record read as Windows-1252 is written in it again, any other as the UTF-8 it was.
class RejectsWriter {
  public:
    RejectsWriter(QFile& out, const SourceForm& form) : out_(out), form_(form) {
        const QString& encoding = form.wholeEncoding().isEmpty() ? form.lineEncoding() : form.wholeEncoding();
        if (!encoding.isEmpty()) {
            toSource_.emplace(encoding.toLatin1().constData());
            if (!toSource_->isValid()) {
                throw Failure(QStringLiteral("%1 cannot be written in %2").arg(out.fileName(), encoding));
            }
        }
        writeAll(out_, form.mark());
    }
    // The first line as it was read: the source's bytes, or their UTF-8 when it was decoded as a whole.
    void putFirstLine(QByteArrayView raw) {
        if (form_.wholeEncoding().isEmpty()) {
            writeAll(out_, raw);
        } else {
            writeAll(out_, QByteArray(toSource_->encode(QString::fromUtf8(raw))));
        }
    }
    // A record of the working copy, as the source held it.
    void put(QByteArrayView text, qint64 line) {
        const SourceForm::Form form = form_.formOf(line);
        const QByteArrayView end = lineEndBytes(form.end);
        if (toSource_) {
            writeAll(out_, QByteArray(toSource_->encode(QString::fromUtf8(text) + QString::fromLatin1(end))));
            return;
        }
        bytes_.truncate(0);
        // A record that Windows-1252 cannot hold whole (one of its lines was UTF-8) stays the UTF-8 it was
        // read as: the automatic rules read either back as the same text, so the same values are imported.
        if (!(form.windows1252 && appendAsWindows1252(QString::fromUtf8(text), bytes_))) {
            bytes_.truncate(0);
            bytes_.append(text);
        }
        bytes_.append(end);
        writeAll(out_, bytes_);
    }

  private:
    QFile& out_;
    const SourceForm& form_;
    std::optional<QStringEncoder> toSource_;
    QByteArray bytes_;
};

bool anyRowRejected(const RunReport& report) {
    return report.refusedCount() > 0 || std::any_of(report.files.begin(), report.files.end(),
                                                    [](const FileReport& f) { return f.rowsNotStored > 0; });
}

// Copies the staged file into a new private file of folder, never replacing one.
QString copyStaged(QFile& staged, const QString& folder, const QString& name) {
    QFile out;
    createNew(out, folder, name);
    try {
        if (!staged.open(QIODevice::ReadOnly)) {
            throw Failure(
                QStringLiteral("%1 cannot be read: %2").arg(staged.fileName(), staged.errorString()));
        }
        QByteArray chunk;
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
        if (::link(from.constData(), QFile::encodeName(target).constData()) == 0) {
            return target;
        }
        if (errno != EEXIST) {
            break;
        }
    }
#endif
    QFile file(staged);
    return copyStaged(file, folder, name);
}

// Moves each file's staged rejects to the rejects folder under a name of its own; a staged file that
// cannot be placed is named among the report's problems.
void writeRejectsFiles(RunReport& report) {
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
        if (!f.rejectsProblem.isEmpty()) {
            report.problems.append(QStringLiteral("The rejected rows of %1 cannot be written: %2")
                                       .arg(f.path, f.rejectsProblem));
        }
        if (!f.rejectsStaged.isEmpty()) {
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
        if (json.isOpen()) {
            json.remove();
        }
        report.problems.append(
            QStringLiteral("The run report cannot be written: %1").arg(failure.description()));
    }
}

}  // namespace

void SourceForm::start(QByteArray mark, QString whole, const QString& chosen) {
    mark_ = std::move(mark);
    whole_ = std::move(whole);
    automatic_ = isAutomaticEncoding(chosen);
    const bool utf8 =
        QStringConverter::encodingForName(chosen.toLatin1().constData()) == QStringConverter::Utf8;
    lines_ = automatic_ || utf8 || !whole_.isEmpty() ? QString() : chosen;
    firstLine_.reset();
    forms_.clear();
}

void SourceForm::note(QByteArrayView text, QByteArrayView raw, qint64 line, bool quoteOpen) {
    Form form{line, End::None, false};
    if (quoteOpen) {
        // Its line ends are all in its text.
    } else if (raw.endsWith("\r\n")) {
        form.end = End::CarriageReturnLineFeed;
    } else if (raw.endsWith('\r')) {
        form.end = End::CarriageReturn;
    } else if (raw.endsWith('\n') && !text.endsWith('\n')) {  // else a lone line feed within a CR line
        form.end = End::LineFeed;
    }
    if (automatic_ && whole_.isEmpty()) {
        // The automatic rules took a line that is not valid UTF-8 as Windows-1252: its UTF-8 is not the
        // bytes read. A record of plain ASCII reads the same either way, so it keeps the form before it.
        const QByteArrayView bytes = raw.first(raw.size() - lineEndBytes(form.end).size());
        form.windows1252 = bytes.data() != text.data() && bytes != text;
        if (!form.windows1252 && !forms_.empty() && forms_.back().windows1252 &&
            std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; })) {
            form.windows1252 = true;
        }
    }
    if (forms_.empty() || forms_.back().end != form.end || forms_.back().windows1252 != form.windows1252) {
        forms_.push_back(form);
    }
}

SourceForm::Form SourceForm::formOf(qint64 line) const {
    const auto after = std::upper_bound(forms_.begin(), forms_.end(), line,
                                        [](qint64 l, const Form& f) { return l < f.line; });
    return after == forms_.begin() ? Form{} : *std::prev(after);
}

QString stagedRejectsPath(int index) {
    return workingCopyPath() + QStringLiteral(".rejects-%1").arg(index);
}

void removeStagedRejects() {
    const QFileInfo copy(workingCopyPath());
    const QDir folder = copy.dir();
    for (const QString& name :
         folder.entryList({copy.fileName() + QStringLiteral(".rejects-*")}, QDir::Files | QDir::System)) {
        QFile::remove(folder.filePath(name));
    }
}

void stageRejects(const FileOutcome& file, bool firstLineIsHeader, CopyReader& copy, const SourceForm& form,
                  const QString& path, const std::function<void()>& yield) {
    const RejectedLines wanted(file, firstLineIsHeader);
    // Removing first and then creating exclusively never writes through a link planted at the path.
    QFile::remove(path);
    QFile out(path);
    openPrivate(out);
    try {
        RejectsWriter writer(out, form);
        if (firstLineIsHeader && form.firstLine()) {
            writer.putFirstLine(*form.firstLine());
        }
        SourceRecord record;
        while (copy.next(record)) {
            yield();
            if (wanted(record.line)) {
                // A record whose quote the file never closes holds the line ends it had, and the copy's
                // own end after them.
                writer.put(
                    record.quoteOpen && record.text.endsWith("\r\n") ? record.text.chopped(2) : record.text,
                    record.line);
            }
        }
        finish(out);
    } catch (...) {
        out.remove();
        throw;
    }
}

void writeRunReport(RunReport& report, const std::optional<QString>& rejectsFolder) {
    const QString runs = runsFolder();
    try {
        report.folder = makeRunFolder(runs, report.started);
    } catch (const Failure& failure) {
        report.problems.append(
            QStringLiteral("The run report cannot be written: %1.").arg(failure.description()));
    }
    report.rejectsFolder = rejectsFolder.value_or(report.folder);
    if (anyRowRejected(report)) {
        if (rejectsFolder && !QFileInfo(*rejectsFolder).isDir()) {
            report.problems.append(QStringLiteral("The rejected rows cannot be written: %1 is not a folder.")
                                       .arg(*rejectsFolder));
        } else if (!report.rejectsFolder.isEmpty()) {
            writeRejectsFiles(report);
        }
    }
    endStaging(report);
    if (report.folder.isEmpty()) {
        return;
    }
    writeJson(report);
    pruneRuns(runs, report.folder);
}

}  // namespace lodestave
