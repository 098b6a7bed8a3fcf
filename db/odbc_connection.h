#pragma once

#include "db/connection.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace lodestave {

class ConnectionString;
struct DriverCalls;
class OdbcLink;
class ServerCharset;
struct OdbcDiagnostic;

// The ODBC connection string for Sybase ASE through the FreeTDS driver (TDS 5.0, UTF-8 on the wire, a bound
// on the wait for each reply), built from the program's connection string. Values are enclosed in braces
// where ODBC needs it.
QString freeTdsConnectionString(const ConnectionString& parsed);

// A connection through the ODBC driver manager. Every row is one statement in autocommit; every result and
// every message of a request is read before the next request is sent.
class OdbcConnection final : public Connection {
  public:
    // Opens a connection from a complete ODBC connection string ("DRIVER={...};..."). Nothing is sent but
    // the driver's login. A server that does not complete the login within the login time is reported as
    // not answering in time.
    static std::unique_ptr<OdbcConnection> open(const QString& odbcConnectionString);
    // The login time, 10 seconds unless a test makes it shorter.
    static void setLoginTimeout(int seconds);
    // The longest wait for the answer to a statement, 60 seconds unless a test makes it shorter. A statement
    // not answered in that time fails the connection: nothing more is sent on it.
    static void setStatementTimeout(int seconds);
    ~OdbcConnection() override;
    Q_DISABLE_COPY_MOVE(OdbcConnection)

    void execute(const QString& sql) override;
    void executeUtf8(const QByteArray& sql) override;
    // The user tables, system tables and views, by their types, from the driver's catalogue function.
    std::vector<TableEntry> tables() override;
    int columnCount(const QString& table) override;
    // With one row per request (the default), a refused row throws Failure. When the connection or the
    // database itself fails (the connection lost, no answer within the statement time, the log or the
    // database full) it throws BatchFailure with this row lost, and every later call fails the same way
    // without sending anything. With more rows per request the row may wait for the next ones; each request
    // then throws BatchFailure with the rows of it that were refused, and those lost when the database
    // failed.
    void insertRowUtf8(const QString& table, std::span<const Utf8Value> values, qint64 line = 0) override;
    // Sends the rows waiting for a request.
    void flush() override;
    // More than one only when the driver's own calls were found (see DriverCalls).
    void setRowsPerRequest(int rows) override;
    // The server's default may be NOT NULL, which would refuse every empty field.
    QByteArray columnType() const override { return QByteArrayLiteral("TEXT NULL"); }
    void close() override;

  private:
    // What one result of a request gave: its failure's text (the driver's messages), or empty.
    struct Result {
        QString failure;
    };

    explicit OdbcConnection(std::unique_ptr<OdbcLink> link);

    // Sends one request, checked first, and reads every result and message of it, in order.
    std::vector<Result> send(const QByteArray& sql);
    // The same, unchecked, reading at most `statements` results: a driver that lost the connection may
    // repeat its last error for ever.
    std::vector<Result> request(const QByteArray& sql, size_t statements);
    // Sends the row in statement_ alone in its request.
    void insertAlone(qint64 line);
    // Sends the waiting rows in one request; what became of each that was not stored goes into failure.
    void sendWaiting(std::optional<BatchFailure>& failure);
    // Throws when the connection failed before, or when the request holds a character the server's
    // character set cannot hold; nothing is sent then.
    void checkBeforeSending(const QByteArray& sql);
    // The first failure of the request, thrown: as the failure of the connection when it failed for good.
    void throwFirstFailure(const std::vector<Result>& results) const;
    ServerCharset& charset();
    // After a failed call: keeps the failure when the connection or the database itself failed, so that
    // nothing more is sent. True then.
    bool noteBroken(const std::vector<OdbcDiagnostic>& records);

    std::unique_ptr<OdbcLink> link_;  // empty once closed
    int statementSeconds_;
    // The driver's wait for each reply: it waits once for the answer and once more for the answer to the
    // cancel it then sends, before it gives the connection up; both together stay within the statement time.
    int queryTimeout_;
    std::unique_ptr<ServerCharset> charset_;  // asked for at the first text that is not plain ASCII
    QString brokenText_;    // the failure of the connection or the database; nothing is sent after it
    QByteArray statement_;  // reused for every row
    std::unique_ptr<DriverCalls> driverCalls_;  // none when the driver's own calls were not found
    int rowsPerRequest_ = 1;
    QByteArray waiting_;                // the statements of the rows waiting for a request
    std::vector<qint64> waitingLines_;  // their lines, in order
    QString lastTable_;
    QByteArray lastTableUtf8_;
};

}  // namespace lodestave
