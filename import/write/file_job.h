#pragma once

#include "core/dialogs.h"
#include "core/error_guard.h"
#include "db/connection.h"
#include "import/read/import_options.h"
#include "import/read/source_form.h"
#include "import/write/file_outcome.h"

#include <QIODevice>
#include <QString>

#include <functional>

namespace lodestave {

class CopyReader;

// The table list (List1) as the run sees it: the only record of which tables exist.
class TableList {
  public:
    virtual ~TableList() = default;
    // True when an entry equals the name ignoring case.
    virtual bool contains(const QString& name) const = 0;
    virtual void insertAtTop(const QString& name) = 0;
};

// What the table action of one file may use of the run it belongs to.
class RunServices {
  public:
    // Yields to the window system (throttled) and keeps the progress current.
    virtual void yield() = 0;
    // The run was asked to stop; no further statement is sent.
    virtual bool cancelled() const = 0;
    // A row was sent (or refused before it could be).
    virtual void rowSent() = 0;
    // The device the file's pass reads, for the bytes-read figure; with a table, the rows go to that table.
    virtual void reading(const QIODevice* device, const QString& table = {}) = 0;
    // The rows of the table being filled all went in.
    virtual void tableFilled() = 0;
    virtual Dialogs& dialogs() = 0;
    virtual TableList& tables() = 0;
    // Keeps the rows of the file under way that were refused or not stored, read back from its working copy
    // while that still stands, for the rejects file. Never throws: a problem is noted for the run's report.
    virtual void keepRejects(const FileOutcome& file, CopyReader& copy, const SourceForm& form) = 0;
    // The file is left without rows for this reason.
    virtual void skipFile(const QString& reason) = 0;

  protected:
    ~RunServices() = default;
};

// What the table action of one file works with: the open connection, the file's position and path, and the
// run it belongs to.
struct FileJob {
    RunServices& run;
    ErrorGuard& guard;
    Connection& connection;
    const ImportOptions& options;
    int index;  // 1-based position in the file list; replaces "[counter]"
    QString path;
    bool tableFree = true;  // cleared when the file's table name is already in the table list
};

// The table action of one file (working copy, then create or append): what became of its rows.
using FileAction = std::function<FileOutcome(FileJob&)>;

// The full table action of one file: working copy, then the create or append action.
FileOutcome importFile(FileJob& job);

}  // namespace lodestave
