/*
 * Lists the names in a folder, throwing a Failure from unreadable when the folder cannot be
 * opened. On Unix it reads the entries with readdir, using the path's native bytes, and converts
 * each name with nameFromNative so that names which are not UTF-8 survive. On other platforms it
 * first checks the folder with QFileInfo and then iterates with QDirIterator, including hidden and
 * system entries.
 */
#include "files/directory_listing.h"

#include "core/failure.h"
#include "files/native_names.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>
#else
#include <QDirIterator>
#include <QFileInfo>
#endif

namespace lodestave {

namespace {

Failure unreadable(const QString& folder, const QString& reason) {
    return Failure(QStringLiteral("Cannot read the folder %1 (%2).").arg(folder, reason));
}

}  // namespace

#ifdef Q_OS_UNIX

// readdir gives the raw enumeration order and, unlike Qt's iterators, says why a folder cannot be opened.
QStringList listFolder(const QString& folder) {
    // The deleter closes the directory on every way out of the function once opendir has
    // succeeded, including when a later step throws.
    struct Closer {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    const std::unique_ptr<DIR, Closer> dir(opendir(nativeName(folder).constData()));
    if (!dir) {
        // errno is read right after opendir fails, before any other call can overwrite it.
        throw unreadable(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
    QStringList names;
    while (const dirent* entry = readdir(dir.get())) {
        const QString name = nameFromNative(entry->d_name);
        if (name != QStringLiteral(".") && name != QStringLiteral("..")) {
            names.append(name);
        }
    }
    return names;
}

#else

QStringList listFolder(const QString& folder) {
    const QFileInfo info(folder);
    // QDirIterator gives no error for a folder it cannot open, so without this check an unreadable
    // folder would look empty.
    if (!info.isDir() || !info.isReadable()) {
        throw unreadable(folder, QStringLiteral("not a readable folder"));
    }
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
    }
    return names;
}

#endif

}  // namespace lodestave
