#include "core/failure.h"
#include "db/connection.h"
#include "db/odbc_connection.h"
#include "db/server_charset.h"
#include "db/sqlite_connection.h"
#include "import/write/batch_writer.h"
#include "support/odbc_drivers.h"
#include "support/printers.h"
#include "support/row_sql.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace lodestave {
namespace {

using testing::insertRow;
using testing::readTable;
using testing::Row;
using testing::TempDir;

ConnectionSettings embedded(const QString& path) {
    return {"SQLite", "", "", "", path};
}

QString failureText(const std::function<void()>& body) {
    try {
        body();
    } catch (const Failure& failure) {
        return failure.description();
    }
    return "(no failure)";
}

// Both backends behind the same interface: the embedded engine and ODBC through the SQLite3 ODBC driver.
class BothBackends : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            LODESTAVE_NEEDS_ODBC_DRIVER("SQLite3");
        }
    }
    std::unique_ptr<Connection> open() {
        if (GetParam()) {
            return OdbcConnection::open("DRIVER=SQLite3;Database=" + db);
        }
        return Connection::open(embedded(db));
    }
    TempDir dir;
    QString db = dir.file("data.db");
};

TEST_P(BothBackends, ExecutesListsCountsAndInserts) {
    auto c = open();
    c->execute("CREATE TABLE [People]([Name] TEXT, [State] TEXT, [Zip] TEXT);");
    c->execute("CREATE VIEW [PeopleView] AS SELECT * FROM [People];");
    c->execute("CREATE TABLE [Other]([x] TEXT);");
    const SqlValue row1[] = {QString("O'Brien"), std::nullopt, QString("")};
    const SqlValue row2[] = {QString("Zoë"), QString("NH"), QString("03801")};
    insertRow(*c, "People", row1);
    insertRow(*c, "People", row2);
    EXPECT_EQ(c->columnCount("People"), 3);
    EXPECT_EQ(c->columnCount("Other"), 1);
    std::vector<QString> userTables;
    for (const TableEntry& t : c->tables()) {
        if (t.type == "TABLE") {
            userTables.push_back(t.name);
        }
        if (t.name == "PeopleView") {
            EXPECT_EQ(t.type, "VIEW");
        }
    }
    EXPECT_EQ(userTables, (std::vector<QString>{"People", "Other"}));
    c->close();
    EXPECT_EQ(readTable(db, "People"), (std::vector<Row>{{QString("O'Brien"), std::nullopt, QString("")},
                                                         {QString("Zoë"), QString("NH"), QString("03801")}}));
}

TEST_P(BothBackends, FailuresCarryTheProvidersText) {
    auto c = open();
    c->execute("CREATE TABLE [t]([a] TEXT, [b] TEXT);");
    EXPECT_NE(failureText([&] { c->execute("CREATE TABLE [t]([a] TEXT);"); }).indexOf("already exists"), -1);
    EXPECT_NE(failureText([&] { c->columnCount("missing"); }).indexOf("no such table"), -1);
    const SqlValue one[] = {QString("only one")};
    EXPECT_NE(failureText([&] { insertRow(*c, "t", one); }).indexOf("2 columns but 1 values"), -1);
}

TEST_P(BothBackends, ARefusedRowCostsThatRowOnly) {
    auto c = open();
    c->execute("CREATE TABLE [t]([a] TEXT UNIQUE);");
    for (const char* value : {"1", "2", "1", "3"}) {
        const SqlValue row[] = {QString(value)};
        try {
            insertRow(*c, "t", row);
        } catch (const Failure&) {
        }
    }
    c->close();
    EXPECT_EQ(readTable(db, "t"), (std::vector<Row>{{QString("1")}, {QString("2")}, {QString("3")}}));
}

INSTANTIATE_TEST_SUITE_P(Db, BothBackends, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Odbc" : "Sqlite"; });

TEST(SqliteConnection, CreatesAMissingFileAndCountsItsOwnTablesAsSystemTables) {
    TempDir dir;
    const QString db = dir.file("new.db");
    auto c = Connection::open(embedded(db));
    EXPECT_TRUE(QFile::exists(db));
    c->execute("CREATE TABLE [a]([x] TEXT UNIQUE);");  // makes an sqlite_autoindex, not a table
    c->execute("CREATE TABLE [b]([x] INTEGER PRIMARY KEY AUTOINCREMENT);");  // makes sqlite_sequence
    std::vector<TableEntry> expected{{"a", "TABLE"}, {"b", "TABLE"}, {"sqlite_sequence", "SYSTEM TABLE"}};
    EXPECT_EQ(c->tables(), expected);
}

TEST(SqliteConnection, BadDatabaseFilesFailAtOnceWithTheEnginesText) {
    TempDir dir;
    const QString notADatabase = dir.write("text.db", QByteArray(4096, 'x'));
    struct Case {
        QString path;
        QString text;
    };
    const Case cases[] = {
        {dir.file("no/such/folder/x.db"), "unable to open database file"},
        {notADatabase, "file is not a database"},
        {dir.path(), "unable to open database file"},
        {"", "No database file was given."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureText([&] { Connection::open(embedded(c.path)); }), c.text) << c.path.toStdString();
    }
}

TEST(SqliteConnection, RowsOfAnOpenBatchAreVisibleToOthersOnceClosed) {
    TempDir dir;
    const QString db = dir.file("batch.db");
    auto c = Connection::open(embedded(db));
    c->execute("CREATE TABLE [t]([a] TEXT);");
    const int rows = BatchWriter::kBatchRows * 2 + 7;
    BatchWriter writer(*c, "t", {});
    for (int i = 0; i < rows; ++i) {
        const QByteArray value = QByteArray::number(i);
        const Utf8Value row[] = {QByteArrayView(value)};
        EXPECT_EQ(writer.write(i + 1, row).size(), 0u);
    }
    c->close();
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM t"), rows);
    EXPECT_EQ(failureText([&] { c->execute("SELECT 1"); }), "The connection is closed.");
}

// The log is copied into the database while the rows go on, not only when the connection closes, and starts
// over once copied: a long import's log stays bounded, and its rows reach the database file as they go.
TEST(SqliteConnection, TheLogIsCopiedAndStartsOverWhileTheConnectionStaysOpen) {
    TempDir dir;
    const QString db = dir.file("copied.db");
    auto c = Connection::open(embedded(db));
    c->execute("CREATE TABLE [t]([a] TEXT);");
    const QByteArray value(1000, 'v');
    const Utf8Value row[] = {QByteArrayView(value)};
    const qint64 rows = 5 * SqliteConnection::kCheckpointBytes / value.size();
    BatchWriter writer(*c, "t", {});
    for (qint64 i = 0; i < rows; ++i) {
        EXPECT_EQ(writer.write(i + 1, row).size(), 0u);
    }
    EXPECT_EQ(writer.finish().size(), 0u);
    // The batch that crosses the bound is already in the log when the writer waits. At most a full batch of
    // rows then, in pages at least half full (a split leaves each half), besides the bound.
    const qint64 oneBatch = 2 * BatchWriter::kBatchRows * value.size();
    EXPECT_LT(QFileInfo(db + "-wal").size(), SqliteConnection::kCheckpointWaitBytes + oneBatch);
    EXPECT_GE(QFileInfo(db).size(), 2 * SqliteConnection::kCheckpointBytes);
    c->close();
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM t"), rows);
}

// No thread can be started (a limit on processes): the log is copied after each commit instead, and every row
// given is stored, with nothing thrown. The fault is real: a child process under RLIMIT_NPROC of 0, run as an
// unprivileged user when the test runs as root (the limit does not hold for root).
TEST(SqliteConnection, EveryRowIsStoredWhenNoThreadCanBeStarted) {
    TempDir dir;
    const QString folder = dir.file("open to all");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Reachable by the unprivileged user.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const QString db = folder + "/limited.db";
    const QByteArray value(1000, 'v');
    // The log passes the size at which the copy is handed to a thread of its own twice over.
    const qint64 rows = 2 * SqliteConnection::kCheckpointBytes / value.size();
    constexpr int kNoLimit = 3;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit none{0, 0};
        if ((geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ||
            ::setrlimit(RLIMIT_NPROC, &none) != 0) {
            _exit(kNoLimit);
        }
        try {
            std::thread([] {}).join();
            _exit(kNoLimit);  // the limit does not hold here
        } catch (const std::system_error&) {
        }
        try {
            auto c = Connection::open(embedded(db));
            c->execute("CREATE TABLE [t]([a] TEXT);");
            const Utf8Value row[] = {QByteArrayView(value)};
            BatchWriter writer(*c, "t", {});
            for (qint64 i = 1; i <= rows; ++i) {
                if (!writer.write(i, row).empty()) {
                    _exit(1);
                }
            }
            if (!writer.finish().empty() || writer.stored() != rows) {
                _exit(1);
            }
            c->close();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoLimit) {
        GTEST_SKIP() << "no limit on threads can be set here";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM t"), rows);
}

TEST(Connection, EmptyServerFailsAtOnce) {
    EXPECT_EQ(failureText([] {
                  Connection::open({"", "5000", "sa", "", "db"});
              }),
              "No server name was given.");
}

TEST(Connection, AClosedLoopbackPortFailsAtOnceWithTheProvidersText) {
    LODESTAVE_NEEDS_ODBC_DRIVER("FreeTDS");
    // Take a free port and release it, so nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    const QString text = failureText([&] { Connection::open({"127.0.0.1", port, "sa", "pw", "master"}); });
    // The provider's own text: a login that waited out its time would say the server did not answer in time.
    EXPECT_NE(text.indexOf("FreeTDS"), -1) << text.toStdString();
}

// What each character set of the server holds, by its name on the server; a set not known here holds plain
// ASCII only, so nothing can be sent cut short.
TEST(ServerCharset, RefusesTheFirstCharacterTheSetCannotHold) {
    struct Case {
        const char* set;
        const char* text;
        QString refusal;
    };
    const Case cases[] = {
        {"iso_1", "plain 'text'", ""},
        {"iso_1", "Zo\xC3\xAB \xC3\x98rsted", ""},
        {"iso_1", "5 \xE2\x82\xAC and \xC5\x81",
         "The server's character set iso_1 cannot hold the character \"\xE2\x82\xAC\" (U+20AC)."},
        {"cp1252", "5 \xE2\x82\xAC", ""},
        {"cp1252",
         "\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "The server's character set cp1252 cannot hold the character \"\xC5\x81\" (U+0141)."},
        {"roman8", "l'\xC3\xA9t\xC3\xA9", ""},
        {"roman8", "\xE2\x82\xAC",
         "The server's character set roman8 cannot hold the character \"\xE2\x82\xAC\" (U+20AC)."},
        {"utf8", "\xF0\x9F\x98\x80 \xE6\x97\xA5", ""},
        {"", "\xF0\x9F\x98\x80", ""},
        {"klingon", "ascii only", ""},
        {"klingon", "\xC3\xA9",
         "The server's character set klingon is not one Lodestave knows, so the character \"\xC3\xA9\" "
         "(U+00E9) "
         "cannot be sent safely."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + ": " + c.text);
        ServerCharset set{QString::fromLatin1(c.set)};
        EXPECT_EQ(set.refusal(c.text), c.refusal);
    }
}

TEST(RowStatement, QuotesTextDoublesApostrophesAndLeavesNullBare) {
    const SqlValue values[] = {QString("12"), QString("O'Brien"), std::nullopt, QString("x"), QString("")};
    EXPECT_EQ(testing::rowStatement("NewTable1", values),
              "INSERT INTO [NewTable1] VALUES('12','O''Brien',NULL,'x','');");
}

}  // namespace
}  // namespace lodestave
