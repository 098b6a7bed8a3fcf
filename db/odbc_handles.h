#pragma once

// Included by the ODBC backend's sources only: the driver manager's headers define many plain names.
#ifdef _WIN32
#include <windows.h>  // the driver manager's headers need its types there
#endif
#include <sql.h>
#include <sqlext.h>

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace lodestave {

// An ODBC handle of one type, freed when its owner goes.
template <SQLSMALLINT kType>
class OdbcHandle {
  public:
    OdbcHandle() = default;
    ~OdbcHandle() { reset(); }
    OdbcHandle(OdbcHandle&& other) noexcept : handle_(std::exchange(other.handle_, SQL_NULL_HANDLE)) {}
    OdbcHandle& operator=(OdbcHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, SQL_NULL_HANDLE);
        }
        return *this;
    }
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    // Allocates a new handle under the parent (SQL_NULL_HANDLE for an environment).
    SQLRETURN allocate(SQLHANDLE parent) {
        reset();
        return SQLAllocHandle(kType, parent, &handle_);
    }
    SQLHANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
    void reset() {
        if (handle_ != SQL_NULL_HANDLE) {
            SQLFreeHandle(kType, handle_);
            handle_ = SQL_NULL_HANDLE;
        }
    }

  private:
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

using EnvironmentHandle = OdbcHandle<SQL_HANDLE_ENV>;
using ConnectionHandle = OdbcHandle<SQL_HANDLE_DBC>;
using StatementHandleOdbc = OdbcHandle<SQL_HANDLE_STMT>;

// One diagnostic record: the SQLSTATE, the server's own error number, and the driver's text.
struct OdbcDiagnostic {
    QByteArray state;
    SQLINTEGER native = 0;
    QString text;
};

// SQLGetDiagRec's signature: the driver manager's, or a driver's own.
using DiagRecFunction = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                                      SQLSMALLINT, SQLSMALLINT*);

// Every diagnostic record the handle holds, in order, read through the given function.
std::vector<OdbcDiagnostic> diagnosticsOf(SQLSMALLINT type, SQLHANDLE handle,
                                          DiagRecFunction getDiagRec = &SQLGetDiagRec);

// The texts of the records, joined by a space, as the driver gave them.
QString diagnosticText(const std::vector<OdbcDiagnostic>& records);

// What a connection is opened with: a complete connection string (SQLDriverConnect), or else a data source
// with the user name and password as arguments of their own (SQLConnectW), which the driver takes as typed.
struct OdbcTarget {
    QString connectionString;
    QString dataSource;
    QString user;
    QString password;
};

// An environment (ODBC 3) and a connection in it. A connection that was made is ended before its handles are
// freed, the connection's before the environment's.
class OdbcLink {
  public:
    OdbcLink() = default;
    ~OdbcLink() { disconnect(); }
    OdbcLink(const OdbcLink&) = delete;
    OdbcLink& operator=(const OdbcLink&) = delete;
    OdbcLink(OdbcLink&&) = delete;
    OdbcLink& operator=(OdbcLink&&) = delete;

    // Allocates both handles and sets the login time; then connects. Done, or the failure's text.
    Result<void> connect(const OdbcTarget& target, int loginSeconds);
    void disconnect();
    // The connection's one statement handle, allocated at its first use with the wait for each answer set;
    // SQL_NULL_HSTMT when it cannot be allocated (the connection's diagnostics say why).
    SQLHSTMT statement(SQLULEN queryTimeoutSeconds);
    SQLHDBC dbc() const { return dbc_.get(); }
    // The driver knows the connection is gone (a lost socket, a timeout it gave up on). Asks nothing of the
    // server.
    bool dead() const;

  private:
    SQLRETURN connectWith(const OdbcTarget& target);
    SQLRETURN connectToSource(const OdbcTarget& target);

    EnvironmentHandle env_;
    ConnectionHandle dbc_;
    StatementHandleOdbc stmt_;  // freed before the connection's handle
    bool connected_ = false;
};

}  // namespace lodestave
