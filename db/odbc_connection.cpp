#include "db/odbc_connection.h"

#include "core/failure.h"
#include "db/column_shape.h"
#include "db/odbc_data_source.h"
#include "db/odbc_handles.h"
#include "db/server_charset.h"

#include <QElapsedTimer>

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace lodestave {

namespace {

// What is left of the login time once the driver gave up.
constexpr std::chrono::seconds kLoginGrace{2};
// Sybase ASE: "Can't allocate space for object ... because ... segment is full": the log or the database is
// full, and every later row would meet it too.
constexpr SQLINTEGER kAseSegmentFull = 1105;
// The most statement text one request carries, well below what a server takes in one language command; a
// row longer than that goes alone.
constexpr qsizetype kRequestBytes = 64 * 1024;

// While a request is under way the waiting thread yields about this often; once the run stops, the request
// is cancelled when the server has not answered after the first time, and given up after the second.
constexpr std::chrono::milliseconds kWaitSlice{50};
constexpr std::chrono::milliseconds kCancelAfter{300};
constexpr std::chrono::milliseconds kGiveUpAfter{800};

QString stoppedText() {
    return QStringLiteral("The run was stopped before the server answered");
}

QString notAnswered(int seconds) {
    return QStringLiteral("The server did not answer in time (waited %1 seconds).").arg(seconds);
}

QString closedText() {
    return QStringLiteral("The connection is closed.");
}

// What the login thread and the thread waiting for it share.
struct Login {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the waiting thread gave up; the login thread cleans up after itself
    std::unique_ptr<OdbcLink> link;
    Result<void> outcome;
};

// The login thread's work: connects and hands the connection over to the waiting thread, unless it failed or
// that thread gave up waiting; then it is ended and freed here.
void logIn(const std::shared_ptr<Login>& login, const OdbcTarget& target, int loginSeconds) {
    QElapsedTimer clock;
    clock.start();
    auto link = std::make_unique<OdbcLink>();
    Result<void> outcome = link->connect(target, loginSeconds);
    if (!outcome && clock.elapsed() >= qint64(loginSeconds) * 1000) {
        outcome = Result<void>::failed(notAnswered(loginSeconds));
    }
    std::unique_lock lock(login->mutex);
    login->outcome = outcome;
    login->done = true;
    if (outcome && !login->abandoned) {
        login->link = std::move(link);
    }
    login->finished.notify_all();
    lock.unlock();
    // A link not handed over ends here, on this thread, however long the driver takes.
    link.reset();
}

// The failure of the connection or of the database itself rather than of one statement's content, or empty:
// no answer in time (HYT00, HYT01), the connection lost or not usable (SQLSTATE class 08, or the driver knows
// it gave the connection up), the log or the database full.
QString brokenBecause(const std::vector<OdbcDiagnostic>& records, const OdbcLink& link,
                      int statementSeconds) {
    const auto any = [&](const auto& test) { return std::any_of(records.begin(), records.end(), test); };
    QString text = diagnosticText(records);
    if (any([](const OdbcDiagnostic& r) { return r.state == "HYT00" || r.state == "HYT01"; })) {
        return QStringLiteral("The server did not answer within %1 seconds (%2)")
            .arg(statementSeconds)
            .arg(text);
    }
    if (any([](const OdbcDiagnostic& r) { return r.state.startsWith("08"); }) || link.dead()) {
        return QStringLiteral("The connection to the server was lost (%1)").arg(text);
    }
    if (any([](const OdbcDiagnostic& r) { return r.native == kAseSegmentFull; })) {
        return text;
    }
    return {};
}

}  // namespace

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

namespace {

#if defined(__linux__)
// The path of the loaded library with that file name; empty when none is loaded.
QByteArray loadedLibrary(const QByteArray& name) {
    struct Search {
        QByteArray name;
        QByteArray path;
    } search{name, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const QByteArray path(info->dlpi_name);
            if (path == s->name || path.endsWith('/' + s->name)) {
                s->path = path;
                return 1;
            }
            return 0;
        },
        &search);
    return search.path;
}
#endif

// The driver's own functions, found among the loaded libraries by the driver's file name; none when that
// fails, and none where the loaded libraries cannot be listed this way (then one row goes per request).
std::unique_ptr<DriverCalls> driverCallsOf(SQLHDBC dbc) {
#if !defined(__linux__)
    (void)dbc;
    return nullptr;
#else
    char name[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &length)) || name[0] == 0) {
        return nullptr;
    }
    const QByteArray path = loadedLibrary(QByteArray(name));
    // Already loaded by the driver manager, which keeps it while the connection lasts.
    void* library = path.isEmpty() ? nullptr : dlopen(path.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return nullptr;
    }
    auto calls = std::make_unique<DriverCalls>(
        DriverCalls{reinterpret_cast<DriverCalls::MoreResults>(dlsym(library, "SQLMoreResults")),
                    reinterpret_cast<DiagRecFunction>(dlsym(library, "SQLGetDiagRec")),
                    reinterpret_cast<DriverCalls::RowCount>(dlsym(library, "SQLRowCount")),
                    reinterpret_cast<DriverCalls::Cancel>(dlsym(library, "SQLCancel"))});
    dlclose(library);
    if (calls->moreResults == nullptr || calls->getDiagRec == nullptr || calls->rowCount == nullptr ||
        calls->cancel == nullptr) {
        return nullptr;
    }
    return calls;
#endif
}

}  // namespace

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

namespace {

// The driver manager's own calls, for the first result of a request.
const DriverCalls kManagerCalls{&SQLMoreResults, &SQLGetDiagRec, &SQLRowCount, &SQLCancel};

ReadResult readResult(SQLRETURN rc, bool first, SQLHANDLE handle, const DriverCalls& calls) {
    if (rc != SQL_ERROR) {
        SQLLEN rows = -1;
        if (!SQL_SUCCEEDED(calls.rowCount(handle, &rows))) {
            rows = -1;
        }
        return {true, StatementResult(rows), {}};
    }
    std::vector<OdbcDiagnostic> records = diagnosticsOf(SQL_HANDLE_STMT, handle, calls.getDiagRec);
    const bool outOfTurn = std::any_of(records.begin(), records.end(),
                                       [](const OdbcDiagnostic& r) { return r.state == "HY010"; });
    if (!first && outOfTurn) {
        return {false, StatementResult(-1), {}};  // no result left to ask for
    }
    QString text = diagnosticText(records);
    return {
        true,
        StatementResult::failed(text.isEmpty() ? QStringLiteral("The ODBC driver gave no reason.") : text),
        std::move(records)};
}

// What a request's own thread works with: the statement (and the driver's own handle of it, or none), the
// text, and at most how many results to read.
struct RequestWork {
    OdbcLink* link;
    SQLHSTMT stmt;
    SQLHANDLE driverStmt;
    std::optional<DriverCalls> driverCalls;
    QByteArray sql;
    size_t statements;
    int statementSeconds;
};

// Sends the request and reads its results in turn, each handed over as it comes, until a result finds the
// connection failed for good. A link the waiting thread gave up on is ended here, however long that takes.
void runRequest(const std::shared_ptr<OdbcFlight>& flight, const RequestWork& work) {
    size_t taken = 0;
    const auto take = [&](ReadResult read) {
        if (!read.present) {
            return false;
        }
        // A driver that has nothing more to say ends the request.
        const bool more =
            read.answer.ok() || (brokenBecause(read.records, *work.link, work.statementSeconds).isEmpty() &&
                                 !read.records.empty());
        const std::lock_guard lock(flight->mutex);
        flight->results.push_back(std::move(read));
        ++taken;
        return more;
    };
    QByteArray sql = work.sql;
    bool more = take(readResult(
        SQLExecDirect(work.stmt, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size())),
        true, work.stmt, kManagerCalls));
    // The results after the first are read from the driver itself when the request holds many statements.
    const bool own = work.driverCalls && work.driverStmt != SQL_NULL_HANDLE && work.statements > 1 &&
                     work.statements != std::numeric_limits<size_t>::max();
    const DriverCalls calls = own ? *work.driverCalls : kManagerCalls;
    const SQLHANDLE handle = own ? work.driverStmt : work.stmt;
    while (more && taken < work.statements) {
        const SQLRETURN rc = calls.moreResults(handle);
        if (rc == SQL_NO_DATA) {
            break;
        }
        more = take(readResult(rc, false, handle, calls));
    }
    SQLFreeStmt(work.stmt, SQL_CLOSE);
    std::unique_ptr<OdbcLink> orphan;
    {
        const std::lock_guard lock(flight->mutex);
        flight->done = true;
        orphan = std::move(flight->link);
        flight->finished.notify_all();
    }
    orphan.reset();
}

// The text of one column of the current row; empty for NULL.
QString columnText(SQLHSTMT stmt, SQLUSMALLINT column) {
    QByteArray text;
    char chunk[256];
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, chunk, sizeof chunk, &length);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc) || length == SQL_NULL_DATA) {
            break;
        }
        // The part that came, without the terminating NUL the driver adds.
        const auto got = length == SQL_NO_TOTAL || length >= SQLLEN(sizeof chunk)
                             ? qsizetype(sizeof chunk) - 1
                             : qsizetype(length);
        text.append(chunk, got);
        if (rc == SQL_SUCCESS) {
            break;
        }
    }
    return QString::fromUtf8(text);
}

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
    shape.nullable = nullable != SQL_NO_NULLS;
    const bool narrow = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR;
    shape.wide = sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR;
    if (narrow || shape.wide) {
        shape.length = qint64(size);
        shape.type += QStringLiteral("(%1)").arg(size);
    } else if (sqlType == SQL_NUMERIC || (sqlType == SQL_DECIMAL && !shape.type.contains(u"money"))) {
        shape.type += QStringLiteral("(%1,%2)").arg(size).arg(digits);
    }
    return shape;
}

}  // namespace

std::unique_ptr<OdbcConnection> OdbcConnection::openFreeTds(const ConnectionSettings& settings,
                                                            const ConnectionOptions& options) {
    // Refused here rather than sent cut short or changed, which the server would answer with "Login failed.".
    const QString refusal = loginRefusal(settings.user, settings.password);
    if (!refusal.isEmpty()) {
        throw Failure(refusal);
    }
    return open(
        OdbcTarget{{}, privateDataSource(freeTdsDataSource(settings)), settings.user, settings.password},
        options);
}

std::unique_ptr<OdbcConnection> OdbcConnection::open(const QString& odbcConnectionString,
                                                     const ConnectionOptions& options) {
    return open(OdbcTarget{odbcConnectionString, {}, {}, {}}, options);
}

std::unique_ptr<OdbcConnection> OdbcConnection::open(const OdbcTarget& target,
                                                     const ConnectionOptions& options) {
    const int loginSeconds = options.loginSeconds;
    // The login runs on a thread of its own, which hands the connection over to this one. The driver is asked
    // to give up after the login time as well, but a driver may not come back after giving up (FreeTDS can
    // wait for ever on a server that never answers), so this thread waits a bounded time only.
    auto login = std::make_shared<Login>();
    std::thread([login, target, loginSeconds] { logIn(login, target, loginSeconds); }).detach();

    std::unique_lock lock(login->mutex);
    if (!login->finished.wait_for(lock, std::chrono::seconds(loginSeconds) + kLoginGrace,
                                  [&] { return login->done; })) {
        login->abandoned = true;
        throw Failure(notAnswered(loginSeconds));
    }
    if (!login->outcome) {
        throw Failure(login->outcome.error());
    }
    return std::unique_ptr<OdbcConnection>(
        new OdbcConnection(std::move(login->link), options.statementSeconds));
}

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

ServerCharset& OdbcConnection::charset() {
    if (!charset_) {
        // Asked once, and only when a text needs it. The name is that of the text on the wire, into which
        // the driver converts: the client's own when the server converts for it, the server's otherwise.
        // A server without the variable (no ASE) takes the UTF-8 the connection asked for.
        QString name;
        const SQLHSTMT stmt = link_->statement(SQLULEN(queryTimeout_));
        QByteArray query("select @@client_csname");
        if (stmt != SQL_NULL_HSTMT &&
            SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(query.data()),
                                        static_cast<SQLINTEGER>(query.size()))) &&
            SQL_SUCCEEDED(SQLFetch(stmt))) {
            name = columnText(stmt, 1);
        }
        if (stmt != SQL_NULL_HSTMT) {
            const std::vector<OdbcDiagnostic> records = diagnosticsOf(SQL_HANDLE_STMT, stmt);
            while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
            noteBroken(records);
        }
        charset_ = std::make_unique<ServerCharset>(name);
    }
    return *charset_;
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
    const QString refusal = charset().refusal(sql);
    if (!brokenText_.isEmpty()) {
        throw Failure(brokenText_);
    }
    if (!refusal.isEmpty()) {
        throw Failure(refusal);
    }
}

std::vector<StatementResult> OdbcConnection::send(const QByteArray& sql) {
    checkBeforeSending(sql);
    return request(sql, std::numeric_limits<size_t>::max());
}

std::vector<StatementResult> OdbcConnection::request(const QByteArray& sql, size_t statements) {
    const SQLHSTMT stmt = link_->statement(SQLULEN(queryTimeout_));
    if (stmt == SQL_NULL_HSTMT) {
        throw Failure(diagnosticText(diagnosticsOf(SQL_HANDLE_DBC, link_->dbc())));
    }
    SQLHANDLE driverStmt = stmt;
    if (!driverCalls_ ||
        !SQL_SUCCEEDED(SQLGetInfo(link_->dbc(), SQL_DRIVER_HSTMT, &driverStmt, sizeof driverStmt, nullptr))) {
        driverStmt = SQL_NULL_HANDLE;
    }
    // The request runs on a thread of its own while this one waits, yields and looks for a stop.
    auto flight = std::make_shared<OdbcFlight>();
    RequestWork work{link_.get(),
                     stmt,
                     driverStmt,
                     driverCalls_ ? std::optional<DriverCalls>(*driverCalls_) : std::nullopt,
                     sql,
                     statements,
                     statementSeconds_};
    std::thread([flight, work = std::move(work)] { runRequest(flight, work); }).detach();
    const bool stopped = awaitRequest(flight, driverStmt);
    if (stopped && link_) {
        // The server answered the cancel, but may answer nothing more: the logout is not waited for here.
        std::thread([link = std::move(link_)]() mutable { link.reset(); }).detach();
    }
    std::vector<ReadResult> reads;
    {
        const std::lock_guard lock(flight->mutex);
        reads = std::exchange(flight->results, {});
    }
    return resultsOf(reads, stopped);
}

bool OdbcConnection::awaitRequest(const std::shared_ptr<OdbcFlight>& flight, SQLHANDLE driverStmt) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> stopSeen;
    bool cancelSent = false;
    std::unique_lock lock(flight->mutex);
    while (!flight->finished.wait_for(lock, kWaitSlice, [&] { return flight->done; })) {
        lock.unlock();
        if (yield_) {
            yield_();
        }
        if (!stopSeen && stopCheck_ && stopCheck_()) {
            stopSeen = Clock::now();
        }
        const Clock::duration since = stopSeen ? Clock::now() - *stopSeen : Clock::duration::zero();
        if (stopSeen && since >= kCancelAfter && !cancelSent) {
            cancelSent = true;
            if (driverStmt != SQL_NULL_HANDLE) {
                driverCalls_->cancel(driverStmt);
            }
        }
        lock.lock();
        if (stopSeen && since >= kGiveUpAfter && !flight->done) {
            // The request's thread ends the link when the driver comes back.
            flight->link = std::move(link_);
            return true;
        }
    }
    return cancelSent;
}

std::vector<StatementResult> OdbcConnection::resultsOf(const std::vector<ReadResult>& reads, bool stopped) {
    std::vector<StatementResult> results;
    for (const ReadResult& read : reads) {
        // The statement the cancel ended, and every one after it, were not answered.
        if (stopped && std::any_of(read.records.begin(), read.records.end(),
                                   [](const OdbcDiagnostic& r) { return r.state == "HY008"; })) {
            break;
        }
        results.push_back(read.answer);
        if (!read.answer) {
            noteBroken(read.records);
        }
    }
    if (stopped && brokenText_.isEmpty()) {
        brokenText_ = stoppedText();
        results.push_back(StatementResult::failed(brokenText_));
    }
    return results;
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

std::vector<TableEntry> OdbcConnection::tables() {
    // The types with exact lengths, each between apostrophes, so no driver has to add or guess any.
    QByteArray types("'TABLE','SYSTEM TABLE','VIEW'");
    checkBeforeSending(types);
    const SQLHSTMT stmt = link_->statement(SQLULEN(queryTimeout_));
    if (stmt == SQL_NULL_HSTMT) {
        throw Failure(diagnosticText(diagnosticsOf(SQL_HANDLE_DBC, link_->dbc())));
    }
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
    if (rc != SQL_NO_DATA) {
        fail();
    }
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return result;
}

int OdbcConnection::columnCount(const QString& table) {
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
    for (SQLSMALLINT i = 1; transactional_ && i <= columns; ++i) {
        columns_.push_back(describedColumn(stmt, SQLUSMALLINT(i)));
    }
    // The query returns no row; what is left of it is read and dropped.
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    checkWritable();
    return columns;
}

void OdbcConnection::checkWritable() const {
    for (const ColumnShape& column : columns_) {
        if (column.kind == ColumnShape::Kind::Unwritable) {
            throw Failure(QStringLiteral("The column %1 of the table %2 is of the type %3, which Lodestave "
                                         "cannot write from a text file.")
                              .arg(column.name, columnsTable_, column.type));
        }
    }
}

void OdbcConnection::writeStatement(const QString& table, std::span<const Utf8Value> values) {
    if (table != lastTable_ || lastTableUtf8_.isEmpty()) {
        lastTable_ = table;
        lastTableUtf8_ = table.toUtf8();
    }
    // The columns are known for the table being appended to; a new table's are all text.
    const bool typed = transactional_ && table == columnsTable_;
    // Made once a row: each value would otherwise wrap the lambda anew.
    const std::function<qint64(QByteArrayView)> byteLength = [this](QByteArrayView text) {
        return isPlainAscii(text) ? qint64(text.size()) : charset().length(text);
    };
    writeRowStatement(statement_, lastTableUtf8_, values,
                      typed ? std::span<const ColumnShape>(columns_) : std::span<const ColumnShape>(),
                      byteLength);
}

RowOutcome OdbcConnection::sendRow(const QString& table, std::span<const Utf8Value> values) {
    try {
        writeStatement(table, values);
    } catch (const Failure& f) {
        return RowOutcome::refused(f.description());
    }
    // On ASE every row goes in a request of its own transaction, even one row a request.
    if (!transactional_ && rowsPerRequest_ == 1 && waitingRows_ == 0) {
        return sendAlone();
    }
    return keepWaiting();
}

// A row statement that the server says changed no row did not store its row.
RowOutcome OdbcConnection::outcomeOf(const StatementResult& result) {
    if (!result.ok()) {
        return RowOutcome::refused(result.error());
    }
    return result.value() == 0 ? RowOutcome::refused(ignoredRowText()) : RowOutcome::stored();
}

QByteArray OdbcConnection::settingsPrefix() const {
    // Without it ASE cuts a text too long for its column short in silence. Sent with the rows, not in a
    // round trip of its own, until a request that ran has carried it.
    return transactional_ && !rtruncationOn_ ? QByteArrayLiteral("set string_rtruncation on\n")
                                             : QByteArray();
}

RowOutcome OdbcConnection::sendAlone() {
    if (!brokenText_.isEmpty()) {
        return RowOutcome::notStored(brokenText_);
    }
    std::vector<StatementResult> results;
    bool sent = false;
    try {
        checkBeforeSending(statement_);
        sent = true;
        results = request(settingsPrefix() + statement_, std::numeric_limits<size_t>::max());
    } catch (const Failure& f) {
        if (brokenText_.isEmpty()) {
            return RowOutcome::refused(f.description());
        }
    }
    if (!brokenText_.isEmpty()) {
        // A statement of its own commits as it runs: lost on the way back, it may have been stored.
        return sent && transactional_ ? RowOutcome::inDoubt(brokenText_) : RowOutcome::notStored(brokenText_);
    }
    for (const StatementResult& result : results) {
        if (!result.ok()) {
            return RowOutcome::refused(result.error());
        }
    }
    rtruncationOn_ = rtruncationOn_ || !results.empty();
    return results.empty() ? RowOutcome::stored() : outcomeOf(results.front());
}

RowOutcome OdbcConnection::keepWaiting() {
    if (brokenText_.isEmpty()) {
        try {
            // A row the server's character set cannot hold is refused here, before anything is sent.
            checkBeforeSending(statement_);
        } catch (const Failure& f) {
            if (brokenText_.isEmpty()) {
                return RowOutcome::refused(f.description());
            }
        }
    }
    if (!brokenText_.isEmpty()) {
        return RowOutcome::notStored(brokenText_);
    }
    if (waitingRows_ > 0 && waiting_.size() + statement_.size() >= kRequestBytes) {
        keptBack_ = statement_;
        hasKeptBack_ = true;
        return RowOutcome::waiting();
    }
    addWaiting(statement_);
    return RowOutcome::waiting();
}

void OdbcConnection::addWaiting(const QByteArray& statement) {
    waiting_ += statement;
    rowEnds_.push_back(waiting_.size());
    waiting_ += '\n';
    ++waitingRows_;
}

bool OdbcConnection::requestFull() const {
    return hasKeptBack_ || (waitingRows_ > 0 &&
                            (waitingRows_ >= size_t(rowsPerRequest_) || waiting_.size() >= kRequestBytes));
}

std::vector<RowOutcome> OdbcConnection::sendWaiting() {
    std::vector<RowOutcome> outcomes = sendRequest();
    if (hasKeptBack_) {
        hasKeptBack_ = false;
        addWaiting(std::exchange(keptBack_, {}));
    }
    return outcomes;
}

std::vector<RowOutcome> OdbcConnection::sendRequest() {
    const size_t rows = std::exchange(waitingRows_, 0);
    const QByteArray statements = std::exchange(waiting_, {});
    const std::vector<qsizetype> ends = std::exchange(rowEnds_, {});
    if (rows == 0) {
        return {};
    }
    std::vector<StatementResult> results;
    try {
        if (!link_) {
            throw Failure(closedText());
        }
        if (brokenText_.isEmpty()) {
            // Transact-SQL: the rows of a request stand or fall together, and the commit says which.
            results = request(
                transactional_ ? settingsPrefix() + "begin transaction\n" + statements : statements, rows);
        }
    } catch (const Failure& f) {
        if (brokenText_.isEmpty()) {
            brokenText_ = f.description();
        }
    }
    std::vector<RowOutcome> outcomes =
        transactional_ ? settleTransaction(results, rows) : outcomesOf(results, rows);
    sendAgainAlone(statements, ends, outcomes);
    return outcomes;
}

std::vector<RowOutcome> OdbcConnection::outcomesOf(const std::vector<StatementResult>& results,
                                                   size_t rows) const {
    // Each result is that of the statement in its place and final, each statement being its own
    // transaction. The result that found the connection or the database failed is not a refusal: that row
    // and every row after it are not stored. Rows the server gave no result for while the connection lives
    // are sent again, each alone.
    size_t answered = std::min(results.size(), rows);
    if (!brokenText_.isEmpty() && answered > 0 && !results[answered - 1].ok()) {
        --answered;
    }
    std::vector<RowOutcome> outcomes;
    outcomes.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
        outcomes.push_back(i < answered            ? outcomeOf(results[i])
                           : brokenText_.isEmpty() ? RowOutcome::waiting()
                                                   : RowOutcome::notStored(brokenText_));
    }
    return outcomes;
}

// ASE compiles a request whole and may run none of it, or end it at an error, and an error may undo the
// transaction: a row's own result says nothing of the request's other rows until the commit. So the rows
// are stored only once the commit of a request whose every row ran is confirmed; otherwise the request is
// undone and each row is sent again alone, to get an outcome of its own.
std::vector<RowOutcome> OdbcConnection::settleTransaction(const std::vector<StatementResult>& results,
                                                          size_t rows) {
    // Lost before the commit: the server undoes what it ran of the request.
    if (!brokenText_.isEmpty()) {
        return std::vector<RowOutcome>(rows, RowOutcome::notStored(brokenText_));
    }
    const bool ran = results.size() == rows &&
                     std::all_of(results.begin(), results.end(),
                                 [](const StatementResult& r) { return r.ok() && r.value() != 0; });
    if (ran && endTransaction("commit transaction")) {
        rtruncationOn_ = true;
        return std::vector<RowOutcome>(rows, RowOutcome::stored());
    }
    if (ran && !brokenText_.isEmpty()) {
        return std::vector<RowOutcome>(rows, RowOutcome::inDoubt(brokenText_));
    }
    endTransaction("if @@trancount > 0 rollback transaction");
    return std::vector<RowOutcome>(
        rows, brokenText_.isEmpty() ? RowOutcome::waiting() : RowOutcome::notStored(brokenText_));
}

bool OdbcConnection::endTransaction(const QByteArray& sql) {
    try {
        const std::vector<StatementResult> results = request(sql, std::numeric_limits<size_t>::max());
        return brokenText_.isEmpty() &&
               std::all_of(results.begin(), results.end(), [](const StatementResult& r) { return r.ok(); });
    } catch (const Failure& f) {
        brokenText_ = f.description();
        return false;
    }
}

void OdbcConnection::sendAgainAlone(const QByteArray& statements, const std::vector<qsizetype>& ends,
                                    std::vector<RowOutcome>& outcomes) {
    qsizetype from = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].kind == RowOutcome::Kind::Waiting) {
            statement_ = statements.sliced(from, ends[i] - from);
            outcomes[i] = sendAlone();
        }
        from = ends[i] + 1;
    }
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
