// The time the ODBC road takes: the import engine over the given file with each row sent as one statement in
// autocommit, through the SQLite3 ODBC driver into the given database file (the caller counts the rows). The
// driver's database is put in write-ahead-log mode with normal syncing, so the figure is the road's own cost
// per row rather than the disk's flush time.
//
//   lodestave-bench-odbc-rows DATABASE FILE

#include "db/odbc_connection.h"
#include "import/import_run.h"
#include "silent_dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: lodestave-bench-odbc-rows DATABASE FILE\n");
        return 2;
    }
    const QString odbc =
        QStringLiteral("DRIVER=SQLite3;Database=%1;JournalMode=WAL;SyncPragma=NORMAL").arg(args[0]);
    SilentDialogs dialogs;
    lodestave::StringTableList tables;
    lodestave::ImportRun run(dialogs, tables, {},
                             [&odbc](const QString&) -> std::unique_ptr<lodestave::Connection> {
                                 return lodestave::OdbcConnection::open(odbc);
                             });
    QElapsedTimer clock;
    clock.start();
    // The server name only keeps the connection string off the embedded engine; the factory above connects.
    run.run({args[1]}, lodestave::ImportOptions{}, {"odbc", "", "", "", args[0]});
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (dialogs.errors != 0) {
        return 1;
    }
    std::printf("%.3f s\n", seconds);
    return 0;
}
