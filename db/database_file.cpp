#include "db/database_file.h"

#include "core/failure.h"

#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lodestave {

DatabaseFile::DatabaseFile(QString shown, QByteArray path)
    : shown_(std::move(shown)),
      path_(std::move(path)),
      file_(path_.isEmpty() ? Identity{} : identityAt(path_)) {}

DatabaseFile::Identity DatabaseFile::identityAt(const QByteArray& path) {
#ifdef Q_OS_UNIX
    struct stat facts {};
    if (stat(path.constData(), &facts) == 0) {
        return {true, static_cast<unsigned long long>(facts.st_dev),
                static_cast<unsigned long long>(facts.st_ino)};
    }
#else
    (void)path;  // no inode to tell one file from another: the file is taken to stay in place
#endif
    return {};
}

bool DatabaseFile::stillAt() {
    if (!file_.known) {
        return true;
    }
    if (identityAt(path_) != file_) {
        return false;
    }
    // While the file is in place, the log and shared memory beside it are the ones the connection uses.
    if (!log_.known) {
        log_ = identityAt(path_ + "-wal");
    }
    if (!sharedMemory_.known) {
        sharedMemory_ = identityAt(path_ + "-shm");
    }
    return true;
}

void DatabaseFile::requireInPlace() {
    if (!stillAt()) {
        throw Failure(goneText());
    }
}

QString DatabaseFile::goneText() const {
    return QStringLiteral("The database file %1 was removed or replaced during the import").arg(shown_);
}

void DatabaseFile::removeIfOwn(const QByteArray& path, const Identity& own) const {
#ifdef Q_OS_UNIX
    if (own.known && identityAt(path) == own) {
        ::unlink(path.constData());
    }
#else
    (void)path;
    (void)own;
#endif
}

void DatabaseFile::close(SqliteHandle& db) {
    if (!db || stillAt()) {
        db.reset();
        return;
    }
    // The copy reads and writes only the files the connection has open: the renamed file gets every row
    // committed to it.
    sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Otherwise the last connection to close removes the log and shared memory that stand beside the path
    // by their names, whosever they are.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
    db.reset();
    removeIfOwn(path_ + "-wal", log_);
    removeIfOwn(path_ + "-shm", sharedMemory_);
}

}  // namespace lodestave
