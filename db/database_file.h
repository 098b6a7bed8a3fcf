#pragma once

#include "db/sqlite_handles.h"

#include <QByteArray>
#include <QString>

namespace lodestave {

// The database file a connection writes to, known by its device and inode. A user tidying a folder or a sync
// tool may remove or rename it, or put another file at its path, while rows are stored: what the connection
// commits then is in no file at that path, and the log and shared memory it keeps beside the path would be
// read by whoever opens the file now there.
class DatabaseFile {
  public:
    DatabaseFile() = default;
    // Notes the file at the path (SQLite's full name of the database) now; shown names it in texts. Nothing
    // is noted for a database without a file.
    DatabaseFile(QString shown, QByteArray path);

    // True while the file at the path is the one noted (or none was). Notes the log and shared memory
    // beside it, the connection's own while its file is in place.
    bool stillAt();
    // Throws Failure with goneText() when the file is no longer at its path.
    void requireInPlace();
    // "The database file <path> was removed or replaced during the import"
    QString goneText() const;
    const QByteArray& path() const { return path_; }
    const QString& shown() const { return shown_; }

    // Closes the connection. When the file has left its path, what the log holds is copied into the file
    // the connection has open, wherever it is now, and the log and shared memory beside the path are removed
    // only when they are the connection's own: nothing of a file put in its place is read, written or
    // removed.
    void close(SqliteHandle& db);

  private:
    struct Identity {
        bool known = false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity identityAt(const QByteArray& path);
    void removeIfOwn(const QByteArray& path, const Identity& own) const;

    QString shown_;
    QByteArray path_;
    Identity file_;
    Identity log_;
    Identity sharedMemory_;
};

}  // namespace lodestave
