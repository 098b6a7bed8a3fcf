#pragma once

#include "core/result.h"
#include "db/column_shape.h"
#include "db/connection.h"

#include <QByteArray>
#include <QHash>

#include <memory>
#include <optional>
#include <vector>

namespace lodestave {

struct DriverCalls;
class OdbcLink;
struct OdbcFlight;
struct OdbcTarget;
struct ReadResult;
class ServerCharset;
struct OdbcDiagnostic;

// What one statement of a request gave: the rows it changed (-1 when the driver does not say), or its failure
// with the driver's messages.
using StatementResult = Result<qint64>;

// A connection through the ODBC driver manager. Every row is one INSERT statement; many go in one request,
// and every result and message of a request is read before the next request is sent. On Sybase ASE each
// request is a transaction of its own; elsewhere each statement is.
class OdbcConnection final : public Connection, public ServerRequests {
  public:
    // Opens a connection from a complete ODBC connection string ("DRIVER={...};..."). Nothing is sent but
    // the driver's login. A server that does not complete the login within the login time is reported as
    // not answering in time.
    static std::unique_ptr<OdbcConnection> open(const QString& odbcConnectionString,
                                                const ConnectionOptions& options = {});
    // The same with a data source and the login's own user name and password.
    static std::unique_ptr<OdbcConnection> open(const OdbcTarget& target, const ConnectionOptions& options);
    // Sybase ASE through the FreeTDS driver, from the connection values: the server, port and database
    // through a data source of the process's own (see privateDataSource), the user name and password as typed
    // beside it. Throws when the login cannot carry them as typed, naming the character at fault.
    static std::unique_ptr<OdbcConnection> openFreeTds(const ConnectionSettings& settings,
                                                       const ConnectionOptions& options);
    ~OdbcConnection() override;
    Q_DISABLE_COPY_MOVE(OdbcConnection)

    void execute(const QString& sql) override;
    void executeUtf8(const QByteArray& sql) override;
    // The user tables, system tables and views, by their types, from the driver's catalogue function.
    std::vector<TableEntry> tables() override;
    // With one row per request (the default) the row is sent at once. With more the row waits for the next
    // ones, unless it is refused before anything is sent (a character the server's set cannot hold). When
    // the connection or the database itself failed (the connection lost, no answer within the statement
    // time, the log or the database full) no row is sent any more: each is not stored.
    RowOutcome sendRow(const QString& table, std::span<const Utf8Value> values) override;
    // Yields while a request waits for the server's answer.
    void setYield(const std::function<void()>& yield) override { yield_ = yield; }
    // The columns of a table to append to; on Sybase ASE what each takes is learned from the same query.
    QStringList columnNames(const QString& table) override;
    // On Sybase ASE, for the table last named: a Failure naming a column the values would go to that no text
    // can go into (binary, image).
    void setInsertColumns(const QString& table, const QStringList& columns) override;
    // The server's default may be NOT NULL, which would refuse every empty field.
    QByteArray columnType() const override { return QByteArrayLiteral("TEXT NULL"); }
    void close() override;
    ServerRequests* serverRequests() override { return this; }

    // More than one only when the driver's own calls were found (see DriverCalls).
    void setRowsPerRequest(int rows) override;
    bool requestFull() const override;
    std::vector<RowOutcome> sendWaiting() override;
    // A request the server has not answered soon after the check says the run stops is given up: its rows
    // are not stored, and nothing more is sent.
    void setStopCheck(const std::function<bool()>& stopping) override { stopCheck_ = stopping; }
    // The set of the text on the wire, into which the driver converts: the client's own when the server
    // converts for it, the server's otherwise. A server without the variable (no ASE) takes the UTF-8 the
    // connection asked for.
    ServerCharset& serverCharset() override;
    int maxPageSize() override;

  private:
    static RowOutcome outcomeOf(const StatementResult& result);

    OdbcConnection(std::unique_ptr<OdbcLink> link, int statementSeconds);

    // Sends one request, checked first, and reads every result and message of it, in order.
    std::vector<StatementResult> send(const QByteArray& sql);
    // The same, unchecked, reading at most `statements` results: a driver that lost the connection may
    // repeat its last error for ever. The request runs on a thread of its own (see awaitRequest).
    std::vector<StatementResult> request(const QByteArray& sql, size_t statements);
    // Waits for the request's thread, yielding meanwhile. Once the stop check says the run stops, a request
    // the server has not answered soon after is cancelled, and given up when the server does not answer the
    // cancel either: the link then goes to the request's thread, which ends it. True when the request was
    // cancelled or given up.
    bool awaitRequest(const std::shared_ptr<OdbcFlight>& flight, void* driverStmt);
    // The results read, each with its failure noted; after a stop, the statements not answered are not
    // among them, and the connection fails with the stop.
    std::vector<StatementResult> resultsOf(const std::vector<ReadResult>& reads, bool stopped);
    // Writes the row's INSERT statement into statement_.
    void writeStatement(const QString& table, std::span<const Utf8Value> values);
    // Sends the row in statement_ alone in its request.
    RowOutcome sendAlone();
    // Keeps the row in statement_ for the next request, unless it is refused before sending.
    RowOutcome keepWaiting();
    // Sends the rows in waiting_ in one request and reads each result in turn.
    std::vector<RowOutcome> sendRequest();
    void addWaiting(const QByteArray& statement);
    // What became of each row of a request from its results, each statement its own transaction; a row
    // without a result while the connection lives is Waiting, to be sent again alone.
    std::vector<RowOutcome> outcomesOf(const std::vector<StatementResult>& results, size_t rows) const;
    // The same for a request in a transaction of its own, which is committed here or undone.
    std::vector<RowOutcome> settleTransaction(const std::vector<StatementResult>& results, size_t rows);
    // Sends a commit or rollback; true when it ran without an error.
    bool endTransaction(const QByteArray& sql);
    // Sends each row whose outcome is Waiting again, alone: its statement ends at its place in ends.
    void sendAgainAlone(const QByteArray& statements, const std::vector<qsizetype>& ends,
                        std::vector<RowOutcome>& outcomes);
    // The session settings that go before the rows of a request until the server has run them.
    QByteArray settingsPrefix() const;
    // Throws when a column the values of the table being appended to go to cannot take a text.
    void checkWritable() const;
    // The columns of the table last counted in the order its rows' values come.
    void orderInsertColumns();
    // Throws when the connection failed before, or when the request holds a character the server's
    // character set cannot hold; nothing is sent then.
    void checkBeforeSending(const QByteArray& sql);
    // The first failure of the request, thrown: as the failure of the connection when it failed for good.
    void throwFirstFailure(const std::vector<StatementResult>& results) const;
    // The first value of the query's first row, as text; empty when there is none.
    QString queryValue(const QByteArray& sql);
    // After a failed call: keeps the failure when the connection or the database itself failed, so that
    // nothing more is sent. True then.
    bool noteBroken(const std::vector<OdbcDiagnostic>& records);

    std::unique_ptr<OdbcLink> link_;  // empty once closed
    int statementSeconds_;
    // The driver's wait for each reply: it waits once for the answer and once more for the answer to the
    // cancel it then sends, before it gives the connection up; both together stay within the statement time.
    int queryTimeout_;
    std::unique_ptr<ServerCharset> charset_;  // asked for at the first text that is not plain ASCII
    int maxPageSize_ = 0;                     // asked for once a new table is typed
    QString brokenText_;    // the failure of the connection or the database; nothing is sent after it
    QByteArray statement_;  // reused for every row
    std::unique_ptr<DriverCalls> driverCalls_;  // none when the driver's own calls were not found
    int rowsPerRequest_ = 1;
    // Sybase ASE: each request is a transaction of its own, values are written as their columns take them,
    // and too long a text is refused rather than cut short.
    bool transactional_ = false;
    bool rtruncationOn_ = false;  // the server has run "set string_rtruncation on"
    // The columns of the table last counted, for the values of its rows.
    std::vector<ColumnShape> columns_;
    QString columnsTable_;
    std::vector<ColumnShape> insertColumns_;   // the same in the order the values come
    QHash<QString, QStringList> insertNames_;  // of the tables whose rows name their columns
    QByteArray waiting_;                       // the statements of the rows waiting for a request
    std::vector<qsizetype> rowEnds_;           // where each ends in waiting_
    size_t waitingRows_ = 0;                   // how many
    QByteArray keptBack_;  // a row that did not fit in the waiting request: it goes in the next one
    bool hasKeptBack_ = false;
    QString lastTable_;
    QByteArray lastTableUtf8_;
    QByteArray lastColumnList_;
    std::function<void()> yield_;
    std::function<bool()> stopCheck_;
};

}  // namespace lodestave
