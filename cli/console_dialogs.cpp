#include "cli/console_dialogs.h"

#include "cli/terminal.h"
#include "core/display_text.h"
#include "files/native_names.h"

namespace lodestave {

void ConsoleDialogs::write(std::FILE* stream, const QString& text) {
    endProgress();
    // A file or pipe gets the text as the program has it; only a terminal would overwrite a line.
    writeLine(stream, isTerminal(stream) ? displayText(text) : text);
    std::fflush(stream);
}

void ConsoleDialogs::message(const QString& text) {
    write(messageStream_, text);
}

void ConsoleDialogs::error(const QString& text) {
    anyError_ = true;
    write(stderr, text);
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
    if (!showProgress_) {
        return;
    }
    // "\033[K" clears what a longer previous line left behind.
    const QString line = QStringLiteral("\r%1/%2 %3: %4 rows\033[K")
                             .arg(progress.fileIndex)
                             .arg(progress.fileCount)
                             .arg(progress.path)
                             .arg(progress.linesSent);
    const QByteArray bytes = nativeName(line);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    progressShown_ = true;
}

void ConsoleDialogs::endProgress() {
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
}

}  // namespace lodestave
