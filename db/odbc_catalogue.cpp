/*
 * Reads the server's catalogue through ODBC. tables() lists tables, system tables and views, and
 * columnNames() learns a table's columns from the description of a query that returns no row. Each
 * call first passes checkBeforeSending and takes a statement handle with the query timeout. It
 * then drains any further results and closes the handle. A failure throws the diagnostics' text,
 * or brokenText_ when noteBroken finds the connection broken. columnNames keeps the described
 * columns in columns_ for columnsTable_ before calling orderInsertColumns, and checkWritable
 * refuses any insert column whose kind cannot be written.
 */
#include "db/odbc_request.h"

#include "core/failure.h"
#include "db/column_shape.h"
#include "db/server_charset.h"

namespace lodestave {

namespace {

// What a value for the column must be, from the description of a query's result column.
ColumnShape describedColumn(SQLHSTMT stmt, SQLUSMALLINT column) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    SQLDescribeCol(stmt, column, name, sizeof name, &nameLength, &sqlType, &size, &digits, &nullable);
    char typeName[128] = {};
    SQLSMALLINT typeLength = 0;
    SQLColAttribute(stmt, column, SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLength, nullptr);
    ColumnShape shape{QString::fromUtf8(reinterpret_cast<const char*>(name)), QString::fromUtf8(typeName),
                      columnKindOf(sqlType)};
    // A column whose nullability is unknown counts as nullable, since only SQL_NO_NULLS clears the
    // flag.
    shape.nullable = nullable != SQL_NO_NULLS;
    const bool narrow = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR;
    shape.wide = sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR;
    // Character columns carry their length into the type text: varchar of size 20 becomes
    // varchar(20), and numeric of size 10 with 2 digits becomes numeric(10,2). A decimal whose
    // type name contains money keeps its bare name.
    if (narrow || shape.wide) {
        shape.length = qint64(size);
        shape.type += QStringLiteral("(%1)").arg(size);
    } else if (sqlType == SQL_NUMERIC || (sqlType == SQL_DECIMAL && !shape.type.contains(u"money"))) {
        shape.type += QStringLiteral("(%1,%2)").arg(size).arg(digits);
    }
    return shape;
}

}  // namespace

QString columnText(SQLHSTMT stmt, SQLUSMALLINT column) {
    QByteArray text;
    char chunk[256];
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, chunk, sizeof chunk, &length);
        // A NULL, an error or the end of the data stops reading, so a NULL value reads as an empty
        // text.
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || length == SQL_NULL_DATA) {
            break;
        }
        // The part that came, without the terminating NUL the driver adds.
        const auto got = length == SQL_NO_TOTAL || length >= SQLLEN(sizeof chunk)
                             ? qsizetype(sizeof chunk) - 1
                             : qsizetype(length);
        // When the driver reports no total or at least the buffer size, the buffer was filled with
        // 255 bytes and a NUL. A 300-byte value therefore comes as 255 bytes, then 45.
        text.append(chunk, got);
        // SQL_SUCCESS means the last part has come; SQL_SUCCESS_WITH_INFO means more remains to be
        // read.
        if (rc == SQL_SUCCESS) {
            break;
        }
    }
    return QString::fromUtf8(text);
}

std::vector<TableEntry> OdbcConnection::tables() {
    // The types with exact lengths, each between apostrophes, so no driver has to add or guess any.
    QByteArray types("'TABLE','SYSTEM TABLE','VIEW'");
    checkBeforeSending(types);
    const SQLHSTMT stmt = link_->statement(SQLULEN(queryTimeout_));
    if (stmt == SQL_NULL_HSTMT) {
        throw Failure(diagnosticText(diagnosticsOf(SQL_HANDLE_DBC, link_->dbc())));
    }
    // The diagnostics are read before the statement is closed, because closing it is a new call on
    // the handle and clears them.
    const auto fail = [&] {
        const std::vector<OdbcDiagnostic> records = diagnosticsOf(SQL_HANDLE_STMT, stmt);
        const QString text = diagnosticText(records);
        SQLFreeStmt(stmt, SQL_CLOSE);
        throw Failure(noteBroken(records) ? brokenText_ : text);
    };
    if (!SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0,
                                 reinterpret_cast<SQLCHAR*>(types.data()),
                                 static_cast<SQLSMALLINT>(types.size())))) {
        fail();
    }
    std::vector<TableEntry> result;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        // TABLE_NAME and TABLE_TYPE are the catalogue's third and fourth columns.
        result.push_back({columnText(stmt, 3), columnText(stmt, 4)});
    }
    // Fetching ends with SQL_NO_DATA once every row is read; any other end is a failure.
    if (rc != SQL_NO_DATA) {
        fail();
    }
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return result;
}

QStringList OdbcConnection::columnNames(const QString& table) {
    // WHERE 1=0 lets the server describe the result columns without returning any row.
    const QByteArray sql =
        (QStringLiteral("SELECT * FROM [") + table + QStringLiteral("] WHERE 1=0")).toUtf8();
    checkBeforeSending(sql);
    const SQLHSTMT stmt = link_->statement(SQLULEN(queryTimeout_));
    if (stmt == SQL_NULL_HSTMT) {
        throw Failure(diagnosticText(diagnosticsOf(SQL_HANDLE_DBC, link_->dbc())));
    }
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.constData())),
                                     static_cast<SQLINTEGER>(sql.size()))) ||
        !SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) {
        const std::vector<OdbcDiagnostic> records = diagnosticsOf(SQL_HANDLE_STMT, stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
        throw Failure(noteBroken(records) ? brokenText_ : diagnosticText(records));
    }
    columns_.clear();
    columnsTable_ = table;
    QStringList names;
    for (SQLSMALLINT i = 1; i <= columns; ++i) {
        columns_.push_back(describedColumn(stmt, SQLUSMALLINT(i)));
        names.append(columns_.back().name);
    }
    // The query returns no row; what is left of it is read and dropped.
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    if (!transactional_) {
        columns_.clear();  // values are written as their columns take them only on Sybase ASE
    }
    orderInsertColumns();
    return names;
}

void OdbcConnection::checkWritable() const {
    for (const ColumnShape& column : insertColumns_) {
        if (column.kind == ColumnShape::Kind::Unwritable) {
            throw Failure(QStringLiteral("The column %1 of the table %2 is of the type %3, which Lodestave "
                                         "cannot write from a text file.")
                              .arg(column.name, columnsTable_, column.type));
        }
    }
}

}  // namespace lodestave
