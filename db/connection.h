#pragma once

#include "core/failure.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lodestave {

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

// A row that the database refused when a failed batch was sent again one row at a time.
struct RefusedRow {
    qint64 line;  // the tag the row was given with
    QString text;
};

// A failure of a backend that commits rows in batches, concerning more rows than the one just given: the
// rows of the batch were sent again one at a time. `refused` are the rows that still failed for their own
// content; every other row is stored unless the database itself failed (disk full, I/O error, read-only,
// locked, connection lost, with its text in `databaseText`): the `lost` rows, from `firstLost` to
// `lastLost`, are not stored, and no later row can be.
class BatchFailure : public Failure {
  public:
    using Failure::Failure;
    std::vector<RefusedRow> refused;
    bool databaseFailed = false;
    QString databaseText;
    qint64 lost = 0;
    qint64 firstLost = 0;
    qint64 lastLost = 0;
    // The database file left its path: no row of the file is in the file that stands there now.
    bool fileGone = false;
};

// Notes in failure (made when there is none yet, with the text) that the row of that line was not stored
// because the database itself failed; the first such row begins the range of lost rows, each later one
// extends it.
void loseRow(std::optional<BatchFailure>& failure, qint64 line, const QString& text);
// Notes in failure that the database file left its path before the rows of the open batch were committed:
// those rows, given to loseRow, are not stored, and the text is the failure's.
void loseDatabaseFile(std::optional<BatchFailure>& failure, const QString& text);
// Notes in failure that the database refused the row of that line for its own content.
void refuseRow(std::optional<BatchFailure>& failure, qint64 line, const QString& text);

// Sends the rows given with the line tags first to last again, in their order, through send; the rows that
// sent nothing (empty lines) are left out.
using RowSender = std::function<void(qint64 line, std::span<const Utf8Value> values)>;
using RowReplay = std::function<void(qint64 first, qint64 last, const RowSender& send)>;

// An open connection to the database. Every failure is a Failure carrying the provider's own text.
class Connection {
  public:
    Connection() = default;
    virtual ~Connection() = default;
    // A copy would end the same connection twice.
    Q_DISABLE_COPY_MOVE(Connection)

    // Opens a connection from the program's connection string: server "sqlite" (any letter case) selects the
    // embedded engine with the Catalog value as its file; anything else is Sybase ASE through ODBC.
    static std::unique_ptr<Connection> open(const QString& connectionString);

    // Executes one statement; its result is ignored.
    virtual void execute(const QString& sql) = 0;
    // The same, given as UTF-8.
    virtual void executeUtf8(const QByteArray& sql) { execute(QString::fromUtf8(sql)); }
    // The tables schema, in the provider's order.
    virtual std::vector<TableEntry> tables() = 0;
    // The number of columns of a table, without reading its rows.
    virtual int columnCount(const QString& table) = 0;
    // Inserts one row given as UTF-8 bytes; values are matched to the table's columns by position. The
    // default sends the INSERT statement text; a backend may instead bind the bytes to a prepared statement
    // and commit in batches. The line tags the row in a BatchFailure. A Failure that is not a BatchFailure
    // concerns this row only.
    virtual void insertRowUtf8(const QString& table, std::span<const Utf8Value> values, qint64 line = 0);
    // Commits whatever a backend holds in an open batch. Throws BatchFailure when that fails.
    virtual void flush() {}
    // How many row statements a backend that sends rows over a network may send in one request; 1 sends
    // each row alone. Set it only between batches (after flush()).
    virtual void setRowsPerRequest(int rows) { (void)rows; }
    // Where a backend that commits in batches finds the rows of a failed batch again to send them one by one,
    // so it need not keep a copy of every row meanwhile. Set it only between batches (after flush()); without
    // it such a backend keeps the copy.
    virtual void setRowReplay(const RowReplay& replay) { (void)replay; }
    // Called while the connection waits for work of its own that may take long (copying its log into the
    // database), so the window system can run meanwhile.
    virtual void setYield(const std::function<void()>& yield) { (void)yield; }
    // The type each column of a new table is written with.
    virtual QByteArray columnType() const { return QByteArrayLiteral("TEXT"); }
    // Ends the connection. Closing a closed connection does nothing.
    virtual void close() = 0;
};

using ConnectionFactory = std::function<std::unique_ptr<Connection>(const QString& connectionString)>;

// "INSERT INTO [table] VALUES(v1,v2,...);" with each text value an apostrophe-quoted literal (apostrophes
// doubled) and NULL unquoted.
QString insertStatement(const QString& table, std::span<const SqlValue> values);

}  // namespace lodestave
