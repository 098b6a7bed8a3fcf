#pragma once

#include "core/connection_settings.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace lodestave::testing {

// The suite's TDS 5.0 server (tests/tds_server/tds_server.py) on 127.0.0.1, over a SQLite file of its own,
// started when made and killed when it goes. Its statement log says what went on the wire.
class TdsServer {
  public:
    static constexpr const char* kUser = "importer";
    static constexpr const char* kPassword = "s3cret";
    static constexpr const char* kDatabase = "lodestave";

    // The folder holds the server's database file and its statement log; options are the server's own
    // (--charset iso_1, --drop-after-rows 50, ...).
    TdsServer(const QString& folder, const QStringList& options = {});
    ~TdsServer();
    TdsServer(const TdsServer&) = delete;
    TdsServer& operator=(const TdsServer&) = delete;

    // Empty once the server listens; otherwise why it did not start.
    const QString& problem() const { return problem_; }
    const QString& port() const { return port_; }
    // The five connection values that log in to it.
    ConnectionSettings settings() const;
    // The SQLite file the statements run on.
    const QString& databaseFile() const { return databaseFile_; }
    // The same for a server started in this folder, which a test may fill before the server starts.
    static QString databaseFileIn(const QString& folder);

    // Every event of the statement log ("<connection>\t<KIND>\t<text>"), unescaped.
    QStringList events() const;
    // The events of one kind (LANG, RPC, CANCEL, ...), "<connection> <text>".
    QStringList events(const QString& kind) const;
    // Changes a switch while it runs, through its control channel ("set drop-after-rows 5"); false when
    // the server did not say OK.
    bool control(const QString& command) const;

  private:
    QProcess process_;
    QString problem_;
    QString port_;
    quint16 controlPort_ = 0;
    QString databaseFile_;
    QString logFile_;
};

}  // namespace lodestave::testing
