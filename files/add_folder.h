#pragma once

#include "core/dialogs.h"
#include "core/error_guard.h"
#include "files/paths.h"

#include <QString>
#include <QStringList>

#include <functional>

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
void AddFolderToList(ErrorGuard& guard, const QString& folder, const QString& pattern,
                     const FolderSink& sink);

}  // namespace lodestave
