#pragma once

// The ODBC engine's own parts, shared by its sources only: a request's results and the thread it runs on.

#include "db/odbc_connection.h"
#include "db/odbc_handles.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace lodestave {

// The driver's own SQLMoreResults and SQLGetDiagRec, for the results of a request after its first. The
// driver manager (unixODBC 2.3) answers SQLMoreResults with "no data" without asking the driver once the
// request's first statement failed, or two failed in a row, although the driver holds the results of the
// statements after them (seen with FreeTDS): asked directly, the driver gives each in turn.
// Its SQLCancel too: the driver manager's may wait for the call under way on the statement to end, which is
// what the cancel is for.
struct DriverCalls {
    using MoreResults = SQLRETURN (*)(SQLHSTMT);
    using RowCount = SQLRETURN (*)(SQLHSTMT, SQLLEN*);
    using Cancel = SQLRETURN (*)(SQLHSTMT);
    MoreResults moreResults = nullptr;
    DiagRecFunction getDiagRec = nullptr;
    RowCount rowCount = nullptr;
    Cancel cancel = nullptr;
};

// The driver's own functions, found among the loaded libraries by the driver's file name; none when that
// fails, and none where the loaded libraries cannot be listed this way (then one row goes per request).
std::unique_ptr<DriverCalls> driverCallsOf(SQLHDBC dbc);

// One result of a request: none when no result was left to ask for; a failure with the driver's messages;
// the rows a statement changed, -1 when the driver does not say.
struct ReadResult {
    bool present = true;
    StatementResult answer{-1};
    std::vector<OdbcDiagnostic> records;
};

// What a request's own thread and the thread waiting for it share.
struct OdbcFlight {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<ReadResult> results;  // read so far, in order
    std::unique_ptr<OdbcLink> link;   // handed over when the waiting thread gave the request up
};

// The failure of the connection or of the database itself rather than of one statement's content, or empty:
// no answer in time (HYT00, HYT01), the connection lost or not usable (SQLSTATE class 08, or the driver knows
// it gave the connection up), the log or the database full.
QString brokenBecause(const std::vector<OdbcDiagnostic>& records, const OdbcLink& link, int statementSeconds);

// The text of one column of the current row; empty for NULL.
QString columnText(SQLHSTMT stmt, SQLUSMALLINT column);

inline QString closedText() {
    return QStringLiteral("The connection is closed.");
}

}  // namespace lodestave
