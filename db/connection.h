#pragma once

#include "core/connection_settings.h"
#include "core/failure.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lodestave {

class ServerCharset;

// One value of a row: a text, or NULL.
using SqlValue = std::optional<QString>;
// The same as UTF-8 bytes that need only outlive the call.
using Utf8Value = std::optional<QByteArrayView>;

// One row of the provider's tables schema.
struct TableEntry {
    QString name;
    QString type;  // "TABLE", "SYSTEM TABLE", "VIEW", ...
    bool operator==(const TableEntry&) const = default;
};

// What became of one row given to the database.
struct RowOutcome {
    enum class Kind : quint8 {
        Stored,     // the database says it holds the row (within the open transaction, where there is one)
        Waiting,    // kept for the next request; its outcome comes when the waiting rows are sent
        Refused,    // refused for its own content, with the provider's text
        NotStored,  // the database itself failed (disk full, I/O, read-only, locked, connection lost, no
                    // answer), with its text: no later row can be stored either
        InDoubt,    // the connection was lost after the row's commit was sent and before it was confirmed:
                    // the server may hold it or not; no later row can be stored either
    };
    Kind kind = Kind::Stored;
    QString text;
    bool fileGone = false;

    static RowOutcome stored() { return {}; }
    static RowOutcome waiting() { return {Kind::Waiting, {}}; }
    static RowOutcome refused(QString text) { return {Kind::Refused, std::move(text)}; }
    static RowOutcome notStored(QString text) { return {Kind::NotStored, std::move(text)}; }
    static RowOutcome inDoubt(QString text) { return {Kind::InDoubt, std::move(text)}; }
    // The database file left its path (removed, renamed, replaced): nothing of the file is in the one there.
    static RowOutcome fileLeftItsPath(QString text) { return {Kind::NotStored, std::move(text), true}; }
};

// The text of a row the table ignored without an error (ON CONFLICT IGNORE, a trigger's RAISE(IGNORE)).
inline QString ignoredRowText() {
    return QStringLiteral("The table ignored the row; it was not stored.");
}

// How long a connection waits for its server. The defaults are the program's; a caller that must not wait
// them out (a server known never to answer) gives shorter ones when the connection is made.
struct ConnectionOptions {
    // The login: a server that does not complete it in time is reported as not answering.
    int loginSeconds = 10;
    // The answer to a statement: one not answered in time fails the connection, and nothing more is sent.
    int statementSeconds = 60;
};

// What an engine that commits many rows at once offers (the embedded engine): a transaction the caller opens
// and ends. Asked for through Connection::transactions().
class Transactions {
  public:
    Transactions() = default;
    virtual ~Transactions() = default;
    Q_DISABLE_COPY_MOVE(Transactions)

    // Opens a transaction; throws when it cannot.
    virtual void begin() = 0;
    // False when the transaction could not be committed; it is then still open or was undone.
    virtual bool commit() = 0;
    virtual void rollback() = 0;
    // False once a failure undid the open transaction (or when none is open).
    virtual bool inTransaction() const = 0;
};

// What an engine that talks to a server in requests offers (Sybase ASE through ODBC): many rows go in one
// request, and a request under way can be given up. Asked for through Connection::serverRequests().
class ServerRequests {
  public:
    ServerRequests() = default;
    virtual ~ServerRequests() = default;
    Q_DISABLE_COPY_MOVE(ServerRequests)

    // How many row statements may go in one request; 1 sends each row alone. Set it only while no row waits.
    virtual void setRowsPerRequest(int rows) = 0;
    // True when the rows waiting fill a request: they are sent before the next row is given.
    virtual bool requestFull() const = 0;
    // Sends the rows waiting, in one request; the outcome of each, in order. A row kept back for the next
    // request (it did not fit in this one) is not among them and still waits.
    virtual std::vector<RowOutcome> sendWaiting() = 0;
    // Asked after each yield while the connection waits for the server: true once the run stops. A request
    // the server has not answered soon after is then given up; its rows are not stored.
    virtual void setStopCheck(const std::function<bool()>& stopping) = 0;
    // The character set in which the server counts a char or varchar value's length; asked of the server
    // once.
    virtual ServerCharset& serverCharset() = 0;
    // The server's logical page size in bytes (@@maxpagesize), which bounds a row of a new table; 2048, the
    // smallest, when the server does not say.
    virtual int maxPageSize() = 0;
};

// An open connection to the database. Every failure is a Failure carrying the provider's own text. What only
// one kind of engine does is a capability of its own, asked for explicitly.
class Connection {
  public:
    Connection() = default;
    virtual ~Connection() = default;
    // A copy would end the same connection twice.
    Q_DISABLE_COPY_MOVE(Connection)

    // Opens a connection from the five values, waiting as ConnectionOptions' defaults: the server "sqlite"
    // (any letter case) selects the embedded engine with the database value as its file; anything else is
    // Sybase ASE through ODBC.
    static std::unique_ptr<Connection> open(const ConnectionSettings& settings);

    // Executes one statement; its result is ignored.
    virtual void execute(const QString& sql) = 0;
    // The same, given as UTF-8.
    virtual void executeUtf8(const QByteArray& sql) = 0;
    // The tables schema, in the provider's order.
    virtual std::vector<TableEntry> tables() = 0;
    // The names of a table's columns in their order, without reading its rows.
    virtual QStringList columnNames(const QString& table) = 0;
    int columnCount(const QString& table) { return int(columnNames(table).size()); }
    // The columns the values of the table's later rows go to, in that order, named as the table names them;
    // a column left out gets its default. Empty: every column, by position, as at first.
    virtual void setInsertColumns(const QString& table, const QStringList& columns) = 0;
    // Gives one row as UTF-8 bytes, its values matched to the table's columns by position (or to those set
    // above): sent at once (its outcome), or kept for the next request (Waiting) on an engine with
    // ServerRequests. A Failure thrown concerns this row only.
    virtual RowOutcome sendRow(const QString& table, std::span<const Utf8Value> values) = 0;
    // The type each column of a new table is written with.
    virtual QByteArray columnType() const = 0;
    // Called while the connection waits for work that may take long (a server's answer, copying its log into
    // the database), so the window system can run meanwhile.
    virtual void setYield(const std::function<void()>& yield) = 0;
    // Ends the connection. Closing a closed connection does nothing.
    virtual void close() = 0;

    // The engine's transactions; none when every row is its own.
    virtual Transactions* transactions() { return nullptr; }
    // The engine's requests to a server; none for an engine without one.
    virtual ServerRequests* serverRequests() { return nullptr; }
};

using ConnectionFactory = std::function<std::unique_ptr<Connection>(const ConnectionSettings& settings)>;

// A factory that opens connections as Connection::open does, waiting as the options say.
ConnectionFactory openingWith(ConnectionOptions options);

// True when the values select the embedded engine: the server "sqlite", in any letter case.
bool selectsEmbeddedEngine(const ConnectionSettings& settings);

}  // namespace lodestave
