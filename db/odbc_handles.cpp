#include "db/odbc_handles.h"

#include <QStringList>

#include <bit>

namespace lodestave {

namespace {

// ODBC passes an integer attribute in its pointer parameter, as the pointer's own value.
SQLPOINTER integerAttribute(SQLULEN value) {
    static_assert(sizeof(SQLULEN) == sizeof(SQLPOINTER));
    return std::bit_cast<SQLPOINTER>(value);
}

}  // namespace

std::vector<OdbcDiagnostic> diagnosticsOf(SQLSMALLINT type, SQLHANDLE handle, DiagRecFunction getDiagRec) {
    std::vector<OdbcDiagnostic> records;
    if (handle == SQL_NULL_HANDLE) {
        return records;
    }
    QByteArray text(512, '\0');
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc =
            getDiagRec(type, handle, record, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                       static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= text.size()) {
            // The text was cut: read the record again with room for all of it.
            text.resize(qsizetype(length) + 1);
            rc = getDiagRec(type, handle, record, state, &native, reinterpret_cast<SQLCHAR*>(text.data()),
                            static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc)) {
            break;
        }
        records.push_back({QByteArray(reinterpret_cast<const char*>(state)), native,
                           QString::fromUtf8(text.constData(), qMin(qsizetype(length), text.size() - 1))});
    }
    return records;
}

QString diagnosticText(const std::vector<OdbcDiagnostic>& records) {
    QStringList texts;
    for (const OdbcDiagnostic& record : records) {
        texts.append(record.text.trimmed());
    }
    return texts.join(u' ');
}

Result<void> OdbcLink::connect(const OdbcTarget& target, int loginSeconds) {
    if (!SQL_SUCCEEDED(env_.allocate(SQL_NULL_HANDLE))) {
        return Result<void>::failed(
            QStringLiteral("The ODBC driver manager cannot be used (no environment handle)."));
    }
    SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, integerAttribute(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(dbc_.allocate(env_.get()))) {
        return Result<void>::failed(diagnosticText(diagnosticsOf(SQL_HANDLE_ENV, env_.get())));
    }
    // Set before connecting. FreeTDS bounds its login by the connection time, other drivers by the login
    // time: both are given.
    const SQLPOINTER seconds = integerAttribute(static_cast<SQLULEN>(loginSeconds));
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT, seconds, 0);
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_TIMEOUT, seconds, 0);
    const SQLRETURN rc = target.connectionString.isEmpty() ? connectToSource(target) : connectWith(target);
    if (!SQL_SUCCEEDED(rc)) {
        std::vector<OdbcDiagnostic> records = diagnosticsOf(SQL_HANDLE_DBC, dbc_.get());
        // unixODBC passes on the driver's messages about a failed SQLConnect under its own name too
        // ("[unixODBC][FreeTDS]..."): they are shown as the driver gave them.
        for (OdbcDiagnostic& record : records) {
            if (record.text.startsWith(QLatin1String("[unixODBC][")) &&
                !record.text.startsWith(QLatin1String("[unixODBC][Driver Manager]"))) {
                record.text.remove(0, qsizetype(sizeof "[unixODBC]") - 1);
            }
        }
        const QString failure = diagnosticText(records);
        return Result<void>::failed(failure.isEmpty() ? QStringLiteral("The ODBC driver could not connect.")
                                                      : failure);
    }
    connected_ = true;
    return {};
}

SQLRETURN OdbcLink::connectWith(const OdbcTarget& target) {
    QByteArray text = target.connectionString.toUtf8();
    return SQLDriverConnect(dbc_.get(), nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                            static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
}

// The wide call: a driver reads the narrow one's user name and password in a character set of its choosing
// (FreeTDS takes them as ISO 8859-1 before it knows better), the wide one's as the UTF-16 they are.
SQLRETURN OdbcLink::connectToSource(const OdbcTarget& target) {
    static_assert(sizeof(SQLWCHAR) == sizeof(ushort));
    const auto wide = [](const QString& text) {
        return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text.utf16()));
    };
    // QString's text ends with a NUL; an empty one is given as such rather than with length 0.
    const auto length = [](const QString& text) {
        return text.isEmpty() ? SQLSMALLINT(SQL_NTS) : static_cast<SQLSMALLINT>(text.size());
    };
    return SQLConnectW(dbc_.get(), wide(target.dataSource), length(target.dataSource), wide(target.user),
                       length(target.user), wide(target.password), length(target.password));
}

SQLHSTMT OdbcLink::statement(SQLULEN queryTimeoutSeconds) {
    if (!stmt_) {
        if (!SQL_SUCCEEDED(stmt_.allocate(dbc_.get()))) {
            stmt_.reset();
            return SQL_NULL_HSTMT;
        }
        SQLSetStmtAttr(stmt_.get(), SQL_ATTR_QUERY_TIMEOUT, integerAttribute(queryTimeoutSeconds), 0);
    }
    return stmt_.get();
}

bool OdbcLink::dead() const {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
           dead == SQL_CD_TRUE;
}

void OdbcLink::disconnect() {
    stmt_.reset();
    if (connected_) {
        connected_ = false;
        SQLDisconnect(dbc_.get());
    }
    dbc_.reset();
    env_.reset();
}

}  // namespace lodestave
