#include "db/odbc_request.h"

#include "core/failure.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#endif

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

namespace lodestave {

namespace {

// Sybase ASE: "Can't allocate space for object ... because ... segment is full": the log or the database is
// full, and every later row would meet it too.
constexpr SQLINTEGER kAseSegmentFull = 1105;

// While a request is under way the waiting thread yields about this often; once the run stops, the request
// is cancelled when the server has not answered after the first time, and given up after the second.
constexpr std::chrono::milliseconds kWaitSlice{50};
constexpr std::chrono::milliseconds kCancelAfter{300};
constexpr std::chrono::milliseconds kGiveUpAfter{800};

QString stoppedText() {
    return QStringLiteral("The run was stopped before the server answered");
}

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

}  // namespace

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

}  // namespace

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

}  // namespace lodestave
