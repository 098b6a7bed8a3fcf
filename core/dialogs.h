#pragma once

#include <QString>

#include <functional>

namespace lodestave {

struct ErrorRecord;

inline const QString kProductName = QStringLiteral("Lodestave");

// The modal questions and answers of the program. The windows answer them with Qt dialogs, the command line
// with its streams and arguments, the tests with a scripted fake.
class Dialogs {
  public:
    Dialogs() = default;
    virtual ~Dialogs() = default;
    // Held by reference wherever it is used: a copy would keep its own answers and state.
    Q_DISABLE_COPY_MOVE(Dialogs)

    // OK box without icon, titled "Lodestave".
    virtual void message(const QString& text) = 0;
    // The same box with details the user can open; without a place for them, the plain box.
    virtual void messageWithDetails(const QString& text, const QString& details) {
        (void)details;
        message(text);
    }
    // The "Application Error" box with the warning icon.
    virtual void error(const QString& text) = 0;
    // The same box during an import, which may also offer not to show the run's further errors; true when
    // the user took that offer. Without such an offer it is the plain box.
    virtual bool runError(const QString& text) {
        error(text);
        return false;
    }
    // A report of a run's error guard: its parts (label, step, description) and the box's text. The windows
    // show the text; a command may say the parts its own way.
    virtual bool guardReport(const ErrorRecord& record, const QString& text) {
        (void)record;
        return runError(text);
    }
    // Input box; the empty text when the user cancels.
    virtual QString input(const QString& prompt, const QString& title, const QString& defaultAnswer) = 0;
    // The input box that asks for the name of a new table's column (numbered from 1), for an answerer that
    // knows the names by number rather than by reading the prompt.
    virtual QString columnName(qsizetype column, const QString& prompt, const QString& title) {
        (void)column;
        return input(prompt, title, {});
    }
    // Open-file dialog with multiple selection. The answer is the empty text on cancel, the full path of a
    // single file, or the folder, a NUL and the chosen names separated by NULs.
    virtual QString openFiles(const QString& title, const QString& filter) = 0;
    // Folder browser; the empty text on cancel.
    virtual QString browseForFolder(const QString& title) = 0;
};

// Window pointer codes.
enum class Pointer { Default = 0, Busy = 11, Custom = 99 };
using PointerHook = std::function<void(Pointer)>;

}  // namespace lodestave
