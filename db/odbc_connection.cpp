#include "db/odbc_connection.h"

#include "core/failure.h"
#include "db/odbc_request.h"
#include "db/server_charset.h"

#include <algorithm>

namespace lodestave {

namespace {

// The value of a text item of SQLGetInfo; empty when the driver does not give it.
QByteArray infoText(SQLHDBC dbc, SQLUSMALLINT item) {
    char text[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, item, text, sizeof text, &length))) {
        return {};
    }
    return QByteArray(text);
}

// Sybase ASE, through the FreeTDS driver or ASE's own: Transact-SQL, a batch compiled whole.
bool isSybaseAse(SQLHDBC dbc) {
    return infoText(dbc, SQL_DRIVER_NAME).contains("tdsodbc") ||
           infoText(dbc, SQL_DBMS_NAME).contains("Adaptive Server");
}

}  // namespace

OdbcConnection::OdbcConnection(std::unique_ptr<OdbcLink> link, int statementSeconds)
    : link_(std::move(link)),
      statementSeconds_(statementSeconds),
      queryTimeout_(std::max(1, statementSeconds_ / 2)),
      driverCalls_(driverCallsOf(link_->dbc())),
      transactional_(isSybaseAse(link_->dbc())) {}

void OdbcConnection::setRowsPerRequest(int rows) {
    // Without the driver's own calls a failed statement would hide the results after it.
    rowsPerRequest_ = driverCalls_ ? std::max(1, rows) : 1;
}

OdbcConnection::~OdbcConnection() {
    close();
}

QString OdbcConnection::queryValue(const QByteArray& sql) {
    QString value;
    const SQLHSTMT stmt = link_->statement(SQLULEN(queryTimeout_));
    if (stmt == SQL_NULL_HSTMT) {
        return value;
    }
    if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.constData())),
                                    static_cast<SQLINTEGER>(sql.size()))) &&
        SQL_SUCCEEDED(SQLFetch(stmt))) {
        value = columnText(stmt, 1);
    }
    const std::vector<OdbcDiagnostic> records = diagnosticsOf(SQL_HANDLE_STMT, stmt);
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    noteBroken(records);
    return value;
}

ServerCharset& OdbcConnection::serverCharset() {
    if (!charset_) {
        // Asked once, and only when a text needs it.
        charset_ = std::make_unique<ServerCharset>(queryValue("select @@client_csname"));
    }
    return *charset_;
}

int OdbcConnection::maxPageSize() {
    if (maxPageSize_ == 0) {
        const int asked = queryValue("select @@maxpagesize").trimmed().toInt();
        maxPageSize_ = asked >= 2048 ? asked : 2048;
    }
    return maxPageSize_;
}

bool OdbcConnection::noteBroken(const std::vector<OdbcDiagnostic>& records) {
    brokenText_ = brokenBecause(records, *link_, statementSeconds_);
    return !brokenText_.isEmpty();
}

void OdbcConnection::checkBeforeSending(const QByteArray& sql) {
    // A request given up leaves no link, and says why.
    if (!brokenText_.isEmpty()) {
        throw Failure(brokenText_);
    }
    if (!link_) {
        throw Failure(closedText());
    }
    if (isPlainAscii(sql)) {
        return;
    }
    const QString refusal = serverCharset().refusal(sql);
    if (!brokenText_.isEmpty()) {
        throw Failure(brokenText_);
    }
    if (!refusal.isEmpty()) {
        throw Failure(refusal);
    }
}

void OdbcConnection::throwFirstFailure(const std::vector<StatementResult>& results) const {
    for (const StatementResult& result : results) {
        if (!result.ok()) {
            throw Failure(result.error());
        }
    }
}

void OdbcConnection::execute(const QString& sql) {
    executeUtf8(sql.toUtf8());
}

void OdbcConnection::executeUtf8(const QByteArray& sql) {
    throwFirstFailure(send(sql));
}

void OdbcConnection::close() {
    waiting_.clear();
    rowEnds_.clear();
    waitingRows_ = 0;
    keptBack_.clear();
    hasKeptBack_ = false;
    // Ending a connection the driver gave up on sends nothing; ending a live one logs out.
    link_.reset();
}

}  // namespace lodestave
