#include "files/add_folder.h"

#include "files/directory_listing.h"

#include <QFileInfo>

namespace lodestave {

namespace {

void yieldTo(const std::function<void()>& yield) {
    if (yield) {
        yield();
    }
}

bool isWalkableFolder(const QFileInfo& info) {
    return info.isDir() && !info.isHidden() && !info.isSymLink() && !info.isJunction();
}

}  // namespace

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
            if (isWalkableFolder(QFileInfo(path))) {
                found.append(path + kSeparator);
            }
        }
    }
    if (!found.isEmpty() && recurse) {
        AppendSubfolders(found, true, yield);
    }
    for (const QString& folder : std::as_const(found)) {
        yieldTo(yield);
        folders.append(folder);
    }
}

QStringList ListFilesInFolder(const QString& folder, const QString& pattern) {
    QStringList names;
    for (const QString& name : listFolder(folder)) {
        if (matchesWildcard(pattern, name) && QFileInfo(joinPath(folder, name)).isFile()) {
            names.append(name);
        }
    }
    return names;
}

bool isDroppedFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isHidden();
}

void ReportingSteps::failed() const {
    const QString description = describeCurrentException();
    if (report_) {
        report_(description);
    }
}

}  // namespace lodestave
