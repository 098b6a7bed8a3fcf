// The time the ODBC road takes: the import engine over the given file, each row one statement in autocommit,
// from the connection's login to its last row (the caller counts the rows), up to N row statements a request
// to Sybase ASE (default: the program's own). Either through the SQLite3 ODBC
// driver into a database file, put in write-ahead-log mode with normal syncing so that the figure is the
// road's own cost per row rather than the disk's flush time; or as rows go to Sybase ASE, through FreeTDS to
// a TDS 5.0 server listening on 127.0.0.1 at the given port (the suite's test server).
//
//   lodestave-bench-odbc-rows [--rows-per-request N] DATABASE FILE
//   lodestave-bench-odbc-rows [--rows-per-request N] --port PORT FILE

#include "db/odbc_connection.h"
#include "import/run/import_run.h"
#include "silent_dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    lodestave::ImportOptions options;
    if (args.size() > 2 && args[0] == QLatin1String("--rows-per-request")) {
        options.rowsPerRequest = args[1].toInt();
        args = args.mid(2);
    }
    if (options.rowsPerRequest < 1 ||
        (args.size() != 2 && !(args.size() == 3 && args[0] == QLatin1String("--port")))) {
        std::fprintf(stderr,
                     "usage: lodestave-bench-odbc-rows [--rows-per-request N] DATABASE FILE\n"
                     "       lodestave-bench-odbc-rows [--rows-per-request N] --port PORT FILE\n");
        return 2;
    }
    const bool server = args.size() == 3;
    const QString& file = args.back();
    // The server name only keeps the values off the embedded engine; the factory connects.
    lodestave::ConnectionSettings settings{"odbc", "", "", "", args[0]};
    lodestave::ConnectionFactory open =
        [odbc = QStringLiteral("DRIVER=SQLite3;Database=%1;JournalMode=WAL;SyncPragma=NORMAL").arg(args[0])](
            const lodestave::ConnectionSettings&) -> std::unique_ptr<lodestave::Connection> {
        return lodestave::OdbcConnection::open(odbc);
    };
    if (server) {
        settings = {"127.0.0.1", args[1], "bench", "bench", "lodestave"};
        open = &lodestave::Connection::open;
    }
    SilentDialogs dialogs;
    // The table list stays empty: the file goes to a new table whatever the server holds.
    lodestave::StringTableList tables;
    lodestave::ImportRun run(dialogs, tables, {}, open);
    QElapsedTimer clock;
    clock.start();
    run.run({file}, options, settings);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (dialogs.errors != 0) {
        return 1;
    }
    std::printf("%.3f s\n", seconds);
    return 0;
}
