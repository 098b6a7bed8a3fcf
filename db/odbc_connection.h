#pragma once

#include "db/connection.h"

namespace lodestave {

class ConnectionString;

// The ODBC connection string for Sybase ASE through the FreeTDS driver (TDS 5.0, UTF-8 on the wire, a bound
// on the wait for each reply), built from the program's connection string. Values are enclosed in braces
// where ODBC needs it.
QString freeTdsConnectionString(const ConnectionString& parsed);

// A connection through Qt SQL's ODBC driver. Every row is one statement in autocommit.
class OdbcConnection final : public Connection {
  public:
    // Opens a connection from a complete ODBC connection string ("DRIVER={...};..."). A server that does not
    // complete the login within the login time is reported as not answering in time.
    static std::unique_ptr<OdbcConnection> open(const QString& odbcConnectionString);
    // The login time, 10 seconds unless a test makes it shorter.
    static void setLoginTimeout(int seconds);
    ~OdbcConnection() override;
    Q_DISABLE_COPY_MOVE(OdbcConnection)

    void execute(const QString& sql) override;
    std::vector<TableEntry> tables() override;
    int columnCount(const QString& table) override;
    void close() override;

  private:
    explicit OdbcConnection(QString name) : name_(std::move(name)) {}

    QString name_;  // the Qt SQL connection name; empty once closed
};

}  // namespace lodestave
