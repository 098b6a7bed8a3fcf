#pragma once

#include "app/engine/dialogs.h"
#include "app/engine/error_guard.h"
#include "files/paths.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace lodestave {

// The folder browser: the chosen folder's path, or the empty text when the user cancelled.
inline QString BrowseForFolder(Dialogs& owner, const QString& title) {
    return owner.browseForFolder(title);
}

// Appends to the folder list (entries ending in a separator) every subfolder of its entries, breadth-first:
// the children of all entries grouped by parent in enumeration order, then, with recurse, the grandchildren,
// and so on. Hidden folders, names containing "?" and symbolic links to folders are never entered, so a loop
// of links ends. A folder that cannot be read adds no subfolders; its file listing reports it. The yield hook
// lets the window system run while the walk goes on.
void AppendSubfolders(QStringList& folders, bool recurse, const std::function<void()>& yield = {});

// The names of the files in the folder that match the wildcard pattern, hidden files included, folders
// excluded, in enumeration order. Throws Failure when the folder cannot be read.
QStringList ListFilesInFolder(const QString& folder, const QString& pattern);

// A dropped path that is expanded as a folder: an existing folder that is not hidden.
bool isDroppedFolder(const QString& path);

// Where a folder expansion sends its rows, and how it lets the window system run during the walk.
struct FolderSink {
    std::function<void(const QString&)> append;
    std::function<void()> yield;
};

// Appends every file of the folder and of all its visible subfolders that matches the pattern and whose name
// does not begin with "~", folder by folder in walk order, as numbered steps of the caller's guard: a failing
// step (above all a folder that cannot be listed, at 124) is reported and the expansion goes on.
template <typename Steps>
void AddFolderToList(Steps& steps, const QString& folder, const QString& pattern, const FolderSink& sink) {
    QStringList scanFolders;
    steps.step(116, [&] { scanFolders = {withTrailingSeparator(folder)}; });
    steps.step(118, [&] { AppendSubfolders(scanFolders, true, sink.yield); });
    for (qsizetype k = 0; k < scanFolders.size(); ++k) {
        QString entry, dir;
        QStringList names;
        steps.step(120, [&] { entry = scanFolders.at(k); });
        steps.step(122, [&] { dir = folderOfEntry(entry); });
        steps.step(124, [&] { names = ListFilesInFolder(dir, pattern); });
        for (qsizetype i = 0; i < names.size(); ++i) {
            QString name, path;
            steps.step(126, [&] { name = names.at(i); });
            if (steps.test(128, [&] { return name.startsWith(u'~'); })) {
                continue;
            }
            steps.step(130, [&] { path = joinPath(dir, name); });
            steps.step(134, [&] { sink.append(path); });
        }
    }
}

// Runs the steps of a folder expansion outside a button's guard (a drop): a failing step is handed to the
// report hook, when there is one, and the expansion goes on as it would under the guard.
class ReportingSteps {
  public:
    explicit ReportingSteps(std::function<void(const QString&)> report) : report_(std::move(report)) {}

    template <typename Body>
    bool step(int, Body&& body) {
        try {
            std::forward<Body>(body)();
            return true;
        } catch (...) {
            failed();
            return false;
        }
    }

    template <typename Condition>
    bool test(int, Condition&& condition) {
        try {
            return std::forward<Condition>(condition)();
        } catch (...) {
            failed();
            return true;
        }
    }

  private:
    void failed() const;

    std::function<void(const QString&)> report_;
};

}  // namespace lodestave
