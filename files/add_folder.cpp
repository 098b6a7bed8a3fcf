/*
 * Expands a folder into the paths of the files in it and in every subfolder below it whose names
 * match a wildcard pattern, handing each path to a sink. AddFolderToList first lists the folders
 * level by level through AppendSubfolders, then lists each one's matching files with
 * ListFilesInFolder and appends every one whose name does not begin with a tilde. Each of its
 * statements runs through the error guard under its label from AddFolderSteps, and the sink's
 * yield hook is called between entries.
 */
#include "files/add_folder.h"

#include "files/directory_listing.h"
#include "files/native_names.h"

namespace lodestave {

namespace {

void yieldTo(const std::function<void()>& yield) {
    if (yield) {
        yield();
    }
}

bool isWalkableFolder(const PathFacts& facts) {
    return facts.isDir && !facts.isHidden && !facts.isLink;
}

// The statement labels of a folder's expansion, numbered within the handler that expands it.
struct AddFolderSteps {
    static constexpr int kRootFolder = 116;
    static constexpr int kSubfolders = 118;
    static constexpr int kEntry = 120;
    static constexpr int kFolderOfEntry = 122;
    static constexpr int kListFiles = 124;
    static constexpr int kName = 126;
    static constexpr int kIfTildeName = 128;
    static constexpr int kPath = 130;
    static constexpr int kAppend = 134;
};

}  // namespace

// Appends every subfolder below the listed folders, one level after another: [R] with subfolders B
// and C, and D inside B, ends as R, then R's B and C, then B's D. Names holding a question mark,
// hidden folders and links are not walked, so a link cannot lead the walk round in a loop.
void AppendSubfolders(QStringList& folders, bool recurse, const std::function<void()>& yield) {
    QStringList found;
    for (const QString& entry : std::as_const(folders)) {
        QStringList names;
        try {
            names = listFolder(entry);
        } catch (const Failure&) {
            // Reported once, by the file listing of the same folder.
        }
        yieldTo(yield);
        for (const QString& name : std::as_const(names)) {
            yieldTo(yield);
            if (name.contains(u'?')) {
                continue;
            }
            const QString path = entry + name;
            if (isWalkableFolder(examinePath(path))) {
                found.append(path + kSeparator);
            }
        }
    }
    // The recursive call appends the next level onto found itself, so the walk ends at the first
    // level that has no subfolders.
    if (!found.isEmpty() && recurse) {
        AppendSubfolders(found, true, yield);
    }
    for (const QString& folder : std::as_const(found)) {
        yieldTo(yield);
        folders.append(folder);
    }
}

// Only regular files count; a folder that cannot be listed throws here, inside the guard's list
// step.
QStringList ListFilesInFolder(const QString& folder, const QString& pattern) {
    QStringList names;
    for (const QString& name : listFolder(folder)) {
        if (matchesWildcard(pattern, name) && examinePath(joinPath(folder, name)).isFile) {
            names.append(name);
        }
    }
    return names;
}

void AddFolderToList(ErrorGuard& guard, const QString& folder, const QString& pattern,
                     const FolderSink& sink) {
    QStringList scanFolders;
    guard.step(AddFolderSteps::kRootFolder, [&] { scanFolders = {withTrailingSeparator(folder)}; });
    guard.step(AddFolderSteps::kSubfolders, [&] { AppendSubfolders(scanFolders, true, sink.yield); });
    for (qsizetype k = 0; k < scanFolders.size(); ++k) {
        QString entry, dir;
        QStringList names;
        guard.step(AddFolderSteps::kEntry, [&] { entry = scanFolders.at(k); });
        guard.step(AddFolderSteps::kFolderOfEntry, [&] { dir = folderOfEntry(entry); });
        guard.step(AddFolderSteps::kListFiles, [&] { names = ListFilesInFolder(dir, pattern); });
        for (qsizetype i = 0; i < names.size(); ++i) {
            QString name, path;
            guard.step(AddFolderSteps::kName, [&] { name = names.at(i); });
            if (guard.holdsOrFailed(AddFolderSteps::kIfTildeName, [&] { return name.startsWith(u'~'); })) {
                continue;
            }
            guard.step(AddFolderSteps::kPath, [&] { path = joinPath(dir, name); });
            guard.step(AddFolderSteps::kAppend, [&] { sink.append(path); });
        }
    }
}

// Unlike the walk of subfolders, a link to a folder counts here; only a hidden one is left out.
bool isDroppedFolder(const QString& path) {
    const PathFacts facts = examinePath(path);
    return facts.isDir && !facts.isHidden;
}

}  // namespace lodestave
