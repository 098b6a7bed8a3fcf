#include "cli/console_dialogs.h"

#include "cli/terminal.h"
#include "core/display_text.h"
#include "files/native_names.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

namespace lodestave {

namespace {

const QString kCommand = QStringLiteral("lodestave-import: ");
constexpr qint64 kRedrawMs = 100;

QString withStep(const QString& text, int step) {
    return step > 0 ? QStringLiteral("%1 [step %2]").arg(text).arg(step) : text;
}

// The share of the file read, from 0 to 1; 1 for an empty file, -1 when its size is not known.
double shareRead(const ImportProgress& progress) {
    if (progress.bytesTotal > 0) {
        return qBound(0.0, static_cast<double>(progress.bytesRead) / static_cast<double>(progress.bytesTotal),
                      1.0);
    }
    return progress.bytesTotal == 0 ? 1.0 : -1.0;
}

// "2/5 orders.csv: 40%, 1,204 rows, 2,400 a second, about 0:03 left": the file, the share of it done, the
// rows, their rate and the time left, each once it can be told. passMs: the time of the current pass over the
// file.
QString progressText(const ImportProgress& progress, qint64 passMs) {
    // As the window counts: the rows are the long part of a file, so its reading counts as nothing done.
    const double read = shareRead(progress);
    QString line = QStringLiteral("%1/%2 %3: ")
                       .arg(progress.fileIndex)
                       .arg(progress.fileCount)
                       .arg(QFileInfo(progress.path).fileName());
    if (progress.table.isEmpty()) {
        line += QStringLiteral("reading");
        if (read >= 0) {
            line += QStringLiteral(" %1%").arg(static_cast<int>(read * 100));
        }
        return line;
    }
    if (read >= 0) {
        line += QStringLiteral("%1%, ").arg(static_cast<int>(read * 100));
    }
    line += count(progress.linesSent) + QStringLiteral(" rows");
    if (passMs >= 500) {
        line += QStringLiteral(", %1 a second")
                    .arg(count(qRound64(static_cast<double>(progress.linesSent) * 1000.0 /
                                        static_cast<double>(passMs))));
    }
    if (read > 0 && read < 1 && passMs >= 1000) {
        line += QStringLiteral(", about %1 left")
                    .arg(clockTime(qRound64(static_cast<double>(passMs) * (1 - read) / read)));
    }
    return line;
}

}  // namespace

QString oneLine(const QString& text) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    QStringList parts;
    for (const QString& part : text.split(lineBreaks)) {
        if (const QString trimmed = part.trimmed(); !trimmed.isEmpty()) {
            parts << trimmed;
        }
    }
    return parts.join(u' ');
}

QString count(qint64 n) {
    // The same figures for every user, as a script reads them.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    return c.toString(n);
}

void ConsoleDialogs::write(std::FILE* stream, const QString& text) {
    endProgress();
    // A file or pipe gets the text as the program has it; only a terminal would overwrite a line.
    writeLine(stream, isTerminal(stream) ? displayText(text) : text);
    std::fflush(stream);
}

void ConsoleDialogs::message(const QString& text) {
    if (run_ && file_ >= 0) {
        held_.push_back({0, text});
        return;
    }
    write(stderr, kCommand + oneLine(text));
}

void ConsoleDialogs::messageWithDetails(const QString& text, const QString&) {
    if (run_ && run_->cancelled()) {
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            write(stderr, kCommand + line);
        }
    }
}

void ConsoleDialogs::error(const QString& text) {
    anyError_ = true;
    write(stderr, kCommand + oneLine(text));
}

bool ConsoleDialogs::guardReport(const ErrorRecord& record, const QString&) {
    anyError_ = true;
    ++reportsShown_;
    if (run_ && file_ >= 0) {
        held_.push_back({record.step, record.description});
    } else {
        write(stderr, withStep(kCommand + oneLine(record.description), record.step));
    }
    return false;
}

void ConsoleDialogs::fileStarting() {
    sayFileProblems();
    file_ = run_ ? &run_->fileReport() - run_->report().files.data() : -1;
}

void ConsoleDialogs::runFinished() {
    sayFileProblems();
    file_ = -1;
}

// A refused row's report is the provider's text, or that text with its line when it was known later; the
// file's report lists the refused rows in the order they were reported, with their lines.
void ConsoleDialogs::sayFileProblems() {
    if (!run_ || file_ < 0) {
        held_.clear();
        return;
    }
    const FileReport& file = run_->report().files.at(size_t(file_));
    const std::vector<RefusedLine>& refused = file.outcome.refused.listed();
    size_t next = 0;
    for (const Held& held : held_) {
        QString where = file.path;
        QString text = held.text;
        if (held.step > 0 && next < refused.size()) {
            const RefusedLine& row = refused[next];
            if (text == row.text ||
                text == QStringLiteral("%1 (line %2 of %3)").arg(row.text).arg(row.line).arg(file.path)) {
                where += u':' + QString::number(row.line);
                text = row.text;
                ++next;
            }
        }
        write(stderr, withStep(where + QStringLiteral(": ") + oneLine(text), held.step));
    }
    if (held_.empty() && file.state == FileReport::State::Skipped) {
        write(stderr, file.path + QStringLiteral(": not imported: ") + file.reason);
    }
    held_.clear();
}

QString ConsoleDialogs::columnName(qsizetype column, const QString& prompt, const QString&) {
    QString answer = column >= 1 && column <= columnNames_.size() ? columnNames_[column - 1] : QString();
    write(messageStream_, prompt + u' ' + answer);
    return answer;
}

QString ConsoleDialogs::input(const QString& prompt, const QString&, const QString&) {
    write(messageStream_, prompt + u' ');
    return {};
}

void ConsoleDialogs::progress(const ImportProgress& progress) {
    if (progress.status != status_) {
        status_ = progress.status;
        if (!status_.isEmpty()) {
            write(stderr, status_);  // a wait is said once, whether or not a terminal is watching
        }
    }
    if (!showProgress_ || !progressLineDue(progress)) {
        return;
    }
    const QString line = progressText(progress, pass_.elapsed()) +
                         QStringLiteral(" (%1 elapsed)").arg(clockTime(age_.elapsed()));
    // "\033[K" clears what a longer previous line left behind.
    const QByteArray bytes = nativeName(u'\r' + displayText(line) + QStringLiteral("\033[K"));
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    progressShown_ = true;
}

bool ConsoleDialogs::progressLineDue(const ImportProgress& progress) {
    if (!age_.isValid()) {
        age_.start();
    }
    if (progress.fileIndex != passFile_ || progress.table != passTable_ || !pass_.isValid()) {
        passFile_ = progress.fileIndex;
        passTable_ = progress.table;
        pass_.start();
    } else if (drawn_.isValid() && drawn_.elapsed() < kRedrawMs) {
        return false;  // a terminal need not be rewritten more often than it can be read
    }
    drawn_.start();
    return true;
}

void ConsoleDialogs::endProgress() {
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
}

}  // namespace lodestave
