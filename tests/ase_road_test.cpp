// The Sybase ASE road end to end: the built lodestave-import, unixODBC, the FreeTDS driver and the suite's
// TDS 5.0 server, which runs the statements on a SQLite file and logs what came over the wire.

#include "db/connection.h"
#include "support/import_command.h"
#include "support/odbc_drivers.h"
#include "support/printers.h"
#include "support/sqlite_reader.h"
#include "support/tds_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lodestave {
namespace {

using testing::IsolatedSettings;
using testing::queryInt;
using testing::readTable;
using testing::Row;
using testing::TdsServer;
using testing::TempDir;

const SqlValue N = std::nullopt;

// How the command says a report of the run: the text, then the step that failed, on one line.
QString box(const QString& text, int label) {
    return text + QStringLiteral(" [step %1]\n").arg(label);
}

class AseRoad : public ::testing::Test {
  protected:
    void SetUp() override { LODESTAVE_NEEDS_ODBC_DRIVER("FreeTDS"); }

    // Runs lodestave-import against the server, the password read from a file; the report comes on
    // standard output, the messages on standard error.
    testing::CommandResult run(const TdsServer& server, const QStringList& arguments,
                               const QString& password = TdsServer::kPassword,
                               const QString& user = TdsServer::kUser) {
        const ConnectionSettings s = server.settings();
        const QString passwordFile = dir.write("password", password.toUtf8() + "\n");
        return testing::runImportCommand(
            QStringList{"--server", s.server, "--port", s.port, "--user", user, "--database", s.database,
                        "--password-file", passwordFile} +
                arguments,
            dir.path());
    }
    // Statements run straight on the SQLite file of a server to be started in the folder, as if someone
    // else had made its tables.
    static void prepare(const QString& folder, const QString& sql) {
        Connection::open({"sqlite", "", "", "", TdsServer::databaseFileIn(folder)})->execute(sql);
    }

    IsolatedSettings store;
    TempDir dir;
};

TEST_F(AseRoad, ALoginTheServerRefusesIsReportedAndNothingIsSent) {
    TdsServer server(dir.path());
    ASSERT_EQ(server.problem(), "");
    const testing::CommandResult r = run(server, {"--list-tables"}, "not the password");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The driver's text, which carries the server's own message.
    EXPECT_TRUE(r.err.startsWith("lodestave-import: the database ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(" cannot be opened: [FreeTDS]")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Login failed.")) << r.err.toStdString();
    EXPECT_EQ(server.events(), (QStringList{"1 LOGIN user=importer app=", "1 LOGIN-REFUSED user=importer"}));
}

// A new table typed by its data: numbers go unquoted into number columns, which the server would refuse
// quoted (257), a date into a date column, text into varchar of its longest value.
TEST_F(AseRoad, TypesFromTheDataMakeATableOfNumbersDatesAndVarchar) {
    TdsServer server(dir.path());
    ASSERT_EQ(server.problem(), "");
    const QString file = dir.write("typed.csv",
                                   "id,name,amount,day\r\n"
                                   "1,Ann,2.50,2024-01-05\r\n"
                                   ",B\u00f6,10,2024-02-29\r\n"
                                   "3,Cy,,\r\n");
    const testing::CommandResult r = run(server, {"--pattern", "Typed", "--header", "--types", "data", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(
        server.events("LANG").filter("CREATE TABLE"),
        QStringList{"2 CREATE TABLE [Typed]([id] int NULL, [name] varchar(3) NULL, [amount] numeric(4,2) "
                    "NULL, [day] date NULL)"});
    EXPECT_EQ(queryInt(server.databaseFile(), "SELECT COUNT(*) FROM Typed"), 3);
    EXPECT_EQ(queryInt(server.databaseFile(), "SELECT COUNT(*) FROM Typed WHERE id IS NULL"), 1);
    EXPECT_EQ(queryInt(server.databaseFile(), "SELECT SUM(amount * 100) FROM Typed"), 1250);
}

// The type rules at their edges, end to end on both engines: ints at the limits of 32 and 64 bits, one past
// them, a leading zero, an exponent, a signed decimal, a date that does not exist, a column all empty. On the
// server the numbers travel unquoted and the texts quoted.
TEST_F(AseRoad, TheTypeRulesAtTheirEdgesOnBothEngines) {
    const QString file =
        dir.write("rules.csv",
                  "i32,i64,big,zip,sci,dec,day,none\r\n"
                  "2147483647,-9223372036854775808,9223372036854775808,007,1e5,-0.50,2024-02-30,\r\n"
                  "-2147483648,2147483648,1,12,2.5,12.25,2024-01-01,\r\n");
    const QStringList typed{"--pattern", "Rules", "--header", "--types", "data", file};
    const QString db = dir.file("rules.db");
    testing::CommandResult r =
        testing::runImportCommand(QStringList{"--server", "sqlite", "--database", db} + typed, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readTable(db, "sqlite_master")[0][4],
              "CREATE TABLE [Rules]([i32] INTEGER, [i64] INTEGER, [big] TEXT, [zip] TEXT, [sci] REAL, [dec] "
              "NUMERIC, [day] TEXT, [none] TEXT)");
    EXPECT_EQ(readTable(db, "Rules"),
              (std::vector<Row>{
                  {QString("2147483647"), QString("-9223372036854775808"), QString("9223372036854775808"),
                   QString("007"), QString("100000.0"), QString("-0.5"), QString("2024-02-30"), N},
                  {QString("-2147483648"), QString("2147483648"), QString("1"), QString("12"), QString("2.5"),
                   QString("12.25"), QString("2024-01-01"), N}}));

    TdsServer server(dir.path());
    ASSERT_EQ(server.problem(), "");
    r = run(server, typed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(
        server.events("LANG").filter("[Rules]"),
        (QStringList{"2 CREATE TABLE [Rules]([i32] int NULL, [i64] bigint NULL, [big] numeric(19,0) NULL, "
                     "[zip] varchar(3) NULL, [sci] float NULL, [dec] numeric(4,2) NULL, [day] varchar(10) "
                     "NULL, [none] varchar(1) NULL)",
                     "2 SELECT * FROM [Rules] WHERE 1=0",
                     "2 INSERT INTO [Rules] VALUES(2147483647,-9223372036854775808,9223372036854775808,"
                     "'007',1e5,-0.50,'2024-02-30',NULL)",
                     "2 INSERT INTO [Rules] VALUES(-2147483648,2147483648,1,'12',2.5,12.25,'2024-01-01',"
                     "NULL)"}));
}

// Real files from Debian packages, typed from their data on both engines: Debian's table of releases (older
// releases lack the last fields, padded with NULL) and the first 300 lines of the IEEE's register of
// organisation identifiers (quoted fields holding commas, identifiers with leading zeros). Both engines store
// the same rows, but for the trailing blanks ASE drops.
TEST_F(AseRoad, RealFilesFromDebianPackagesAreTypedAlikeOnBothEngines) {
    QFile oui("/usr/share/ieee-data/oui.csv");
    ASSERT_TRUE(oui.open(QIODevice::ReadOnly)) << "scripts/setup installs ieee-data";
    QByteArray ouiHead;
    for (int i = 0; i < 300; ++i) {
        ouiHead += oui.readLine();
    }
    struct Case {
        QString path;
        QStringList options;
        QString sqlite;  // the columns of the CREATE TABLE on each engine; on ASE a pattern, lengths aside
        QString ase;
    } const cases[] = {
        {"/usr/share/distro-info/debian.csv",
         {"--pad-short-rows"},
         "[version] NUMERIC, [codename] TEXT, [series] TEXT, [created] TEXT, [release] TEXT, [eol] TEXT, "
         "[eollts] TEXT, [eolelts] TEXT",
         R"(\[version\] numeric\(\d,1\) NULL, \[codename\] varchar\(\d+\) NULL, \[series\] varchar\(\d+\) NULL, )"
         R"(\[created\] date NULL, \[release\] date NULL, \[eol\] date NULL, \[eollts\] date NULL, )"
         R"(\[eolelts\] date NULL)"},
        {dir.write("oui.csv", ouiHead),
         {"--quotes"},
         "[Registry] TEXT, [Assignment] TEXT, [OrganizationName] TEXT, [OrganizationAddress] TEXT",
         R"(\[Registry\] varchar\(4\) NULL, \[Assignment\] varchar\(6\) NULL, )"
         R"(\[OrganizationName\] varchar\(\d+\) NULL, \[OrganizationAddress\] varchar\(\d+\) NULL)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        TempDir folder;
        const QStringList typed = QStringList{"--pattern", "Real", "--header", "--types", "data"} + c.options;
        const QString db = folder.file("real.db");
        testing::CommandResult r = testing::runImportCommand(
            QStringList{"--server", "sqlite", "--database", db} + typed + QStringList{c.path}, folder.path());
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readTable(db, "sqlite_master")[0][4], "CREATE TABLE [Real](" + c.sqlite + ")");

        TdsServer server(folder.path());
        ASSERT_EQ(server.problem(), "");
        r = run(server, typed + QStringList{c.path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QStringList created = server.events("LANG").filter("CREATE TABLE");
        ASSERT_EQ(created.size(), 1);
        EXPECT_TRUE(QRegularExpression(R"(^2 CREATE TABLE \[Real\]\()" + c.ase + R"(\)$)")
                        .match(created[0])
                        .hasMatch())
            << created[0].toStdString();
        std::vector<Row> stored = readTable(db, "Real");
        EXPECT_GT(stored.size(), 20u);
        // ASE keeps no trailing blank of a varchar value.
        for (Row& row : stored) {
            for (SqlValue& value : row) {
                while (value && value->endsWith(u' ')) {
                    value->chop(1);
                }
            }
        }
        EXPECT_EQ(readTable(server.databaseFile(), "Real"), stored);
    }
}

// A new typed table takes the server's measures: a varchar's length counts the bytes of the server's
// character set, and the widest varchar gives way to text only when the row would not fit the server's page.
TEST_F(AseRoad, TypesFromTheDataFollowTheServersPageAndCharacterSet) {
    const QString file = dir.write(
        "wide.csv", "a,b,c\r\n" + QByteArray(1300, 'x') + "," + QByteArray(1200, 'y') + ",B\xC3\xB6\r\n");
    struct Case {
        QStringList server;
        QString columns;
    } const cases[] = {
        {{}, "[a] text NULL, [b] varchar(1200) NULL, [c] varchar(3) NULL"},
        {{"--max-page-size", "16384", "--charset", "iso_1"},
         "[a] varchar(1300) NULL, [b] varchar(1200) NULL, [c] varchar(2) NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.join(' ').toStdString());
        TempDir folder;
        TdsServer server(folder.path(), c.server);
        ASSERT_EQ(server.problem(), "");
        const testing::CommandResult r =
            run(server, {"--pattern", "Wide", "--header", "--types", "data", file});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(server.events("LANG").filter("CREATE TABLE"),
                  QStringList{"2 CREATE TABLE [Wide](" + c.columns + ")"});
        EXPECT_EQ(readTable(server.databaseFile(), "Wide"),
                  (std::vector<Row>{{QString(1300, u'x'), QString(1200, u'y'), QString("B\u00f6")}}));
    }
}

// Appending by the names of the first line: each value is written as the column of its name takes it, the
// number unquoted, and checked against that column, not the one at its position.
TEST_F(AseRoad, AppendingByNameWritesEachValueForTheColumnOfItsName) {
    prepare(dir.path(),
            "CREATE TABLE Payments(id INT NOT NULL, name VARCHAR(3) NULL, amount NUMERIC(6,2) NULL);");
    TdsServer server(dir.path());
    ASSERT_EQ(server.problem(), "");
    const QString file = dir.write("payments.csv", "Amount,Name,ID\r\n2.50,Ann,1\r\nx,Bo,2\r\n3,Cyd,3\r\n");
    const testing::CommandResult r =
        run(server, {"--append", "Payments", "--header", "--rows-per-request", "1", "--report", "-", file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(server.events("LANG").filter("INSERT"),
              (QStringList{"2 INSERT INTO [Payments]([amount],[name],[id]) VALUES(2.50,'Ann',1)",
                           "2 INSERT INTO [Payments]([amount],[name],[id]) VALUES(3,'Cyd',3)"}));
    const QJsonArray refused =
        QJsonDocument::fromJson(r.out.toUtf8()).object()["files"][0]["refused"].toArray();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0]["line"].toInt(), 3);
    EXPECT_TRUE(refused[0]["text"].toString().contains("amount (numeric(6,2))")) << r.out.toStdString();
    EXPECT_EQ(queryInt(server.databaseFile(), "SELECT SUM(id * 100 + amount * 10) FROM Payments"), 455);
}

// User names and passwords reach the server as typed, whatever characters they hold, and the rows are stored;
// one the login cannot carry is not sent at all, and the message names the character at fault.
TEST_F(AseRoad, LoginsReachTheServerAsTyped) {
    struct Case {
        QString user;
        QString password;
    };
    const Case cases[] = {
        {"importer", "p}x"},        {"importer", "a=b}c}"},
        {"importer", "semi;colon"}, {"importer", "{brace"},
        {"importer", "a;}b"},       {"importer", "\u00fc-p\u00e4ssw\u00f6rd"},
        {"j\u00fcrgen", "s3cret"},  {"\u00c6r\u00f8", " \u65e5\u672c;}{= "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.user + " / " + c.password).toStdString());
        TempDir folder;
        TdsServer server(folder.path(), {"--user", c.user, "--password", c.password});
        ASSERT_EQ(server.problem(), "");
        const QString file = folder.write("rows.csv", "a,b\r\n1,2\r\n");
        const testing::CommandResult r = run(server, {"--pattern", "Typed", file}, c.password, c.user);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readTable(server.databaseFile(), "Typed"),
                  (std::vector<Row>{{QString("a"), QString("b")}, {QString("1"), QString("2")}}));
        // One login for the table list, one for the file.
        EXPECT_EQ(server.events("LOGIN"),
                  (QStringList{"1 user=" + c.user + " app=", "2 user=" + c.user + " app="}));
    }

    TdsServer server(dir.path(), {"--password", QString(253, u'p') + "\u20ac"});
    ASSERT_EQ(server.problem(), "");
    const testing::CommandResult r = run(server, {"--list-tables"}, QString(253, u'p') + "\u20ac");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("lodestave-import: the database lodestave on 127.0.0.1"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(
        " cannot be opened: The login cannot carry the character \"\u20ac\" (U+20AC) of the password, its "
        "character 254: it holds at most 253 bytes of it in UTF-8.\n"))
        << r.err.toStdString();
    EXPECT_EQ(server.events(), QStringList{});
}

// The table list, new tables (names from the first line or typed), appends with and without the header
// line, NULLs, and every statement that went on the wire for one small import.
TEST_F(AseRoad, TablesAndRowsGoOverTheWireStatementByStatement) {
    prepare(dir.path(),
            "CREATE TABLE Customers(Id TEXT NULL, Name TEXT NULL); CREATE TABLE sysdata(x TEXT NULL); "
            "CREATE VIEW CustomerView AS SELECT * FROM Customers;");
    TdsServer server(dir.path());
    ASSERT_EQ(server.problem(), "");

    // User tables only: not the view, not the server's own tables, not a name holding "sys".
    testing::CommandResult r = run(server, {"--list-tables"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Customers\n");

    const QString people = dir.write("people.csv", "Name,State,Zip\r\nDorun,NH,03801\r\nO'Brien,,\r\n");
    const int before = int(server.events().size());
    r = run(server, {people});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readTable(server.databaseFile(), "NewTable1"),
              (std::vector<Row>{{QString("Name"), QString("State"), QString("Zip")},
                                {QString("Dorun"), QString("NH"), QString("03801")},
                                {QString("O'Brien"), N, N}}));
    // One connection for the table list, one for the file: nothing before the first statement but the
    // driver's login (its one batch asks for the session and the database); the rows, each its own
    // statement, in one request of their own transaction, after the setting that keeps a text too long for
    // its column from being cut short; the commit in a request of its own.
    const QStringList login{"LOGIN user=importer app=", "BATCH 2", "LANG select @@spid",
                            "LANG use [lodestave]"};
    const auto create = [](const QString& table) {
        return QStringList{"BATCH 1", "LANG CREATE TABLE [" + table +
                                          "]([Name] TEXT NULL, [State] TEXT NULL, [Zip] TEXT NULL)"};
    };
    const auto rows = [](const QString& table) {
        return QStringList{"LANG INSERT INTO [" + table + "] VALUES('Name','State','Zip')",
                           "LANG INSERT INTO [" + table + "] VALUES('Dorun','NH','03801')",
                           "LANG INSERT INTO [" + table + "] VALUES('O''Brien',NULL,NULL)"};
    };
    const auto on = [](const QString& connection, const QStringList& events) {
        QStringList numbered;
        for (const QString& event : events) {
            numbered << connection + u' ' + event;
        }
        return numbered;
    };
    EXPECT_EQ(
        server.events().mid(before),
        on("2",
           login + QStringList{"RPC sp_tables @table_type='''TABLE'',''SYSTEM TABLE'',''VIEW'''", "LOGOUT"}) +
            on("3", login + create("NewTable1") +
                        QStringList{"BATCH 5", "LANG set string_rtruncation on", "LANG begin transaction"} +
                        rows("NewTable1") + QStringList{"BATCH 1", "LANG commit transaction", "LOGOUT"}));
    // The table the list shows, however the command spells it; the header line left out or imported.
    const QString more = dir.write("more.csv", "Id,Name\r\n7,Ann\r\n8,\r\n");
    r = run(server, {"--append", "customers", "--skip-header", more});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = run(server, {"--append", "Customers", dir.write("plain.csv", "9,Bo\r\n")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(
        readTable(server.databaseFile(), "Customers"),
        (std::vector<Row>{{QString("7"), QString("Ann")}, {QString("8"), N}, {QString("9"), QString("Bo")}}));

    // Typed names: the first line only counts the columns.
    r = run(server,
            {"--pattern", "Typed", "--columns", "Id,Amount", dir.write("typed.csv", "a,b\r\n1,\r\n")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readTable(server.databaseFile(), "Typed"), (std::vector<Row>{{QString("1"), N}}));
    // The eighth connection: each command reads the table list on one, then imports on another.
    EXPECT_EQ(server.events("LANG").filter("[Typed]"),
              (QStringList{"9 CREATE TABLE [Typed]([Id] TEXT NULL, [Amount] TEXT NULL)",
                           "9 INSERT INTO [Typed] VALUES('1',NULL)"}));

    // One row per request, as asked, each in its own transaction.
    const int single = int(server.events().size());
    r = run(server, {"--pattern", "Single", "--rows-per-request", "1", people});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(
        server.events().mid(single),
        on("10",
           login + QStringList{"RPC sp_tables @table_type='''TABLE'',''SYSTEM TABLE'',''VIEW'''", "LOGOUT"}) +
            on("11", login + create("Single") +
                         QStringList{"BATCH 3", "LANG set string_rtruncation on", "LANG begin transaction",
                                     rows("Single")[0], "BATCH 1", "LANG commit transaction", "BATCH 2",
                                     "LANG begin transaction", rows("Single")[1], "BATCH 1",
                                     "LANG commit transaction", "BATCH 2", "LANG begin transaction",
                                     rows("Single")[2], "BATCH 1", "LANG commit transaction", "LOGOUT"}));
}

// Each fault of the server: where it is reported, what is stored, what the report and the exit status say;
// with many rows in one request, as by default, and with one.
TEST_F(AseRoad, EachFaultIsReportedOnceWhereItBelongsAndTheRestIsStored) {
    QByteArray numbered = "Id,Text\r\n";
    for (int i = 1; i <= 12; ++i) {
        numbered += QByteArray::number(i) + ",row " + QByteArray::number(i) + "\r\n";
    }
    const QByteArray twoRefused = "Name,Price\r\nann,5\r\ndave,6\r\nbob,7\r\ndavey,8\r\ncy,9\r\n";
    const QString refusal = "\\[FreeTDS\\]\\[SQL Server\\]Check constraint violation occurred, .*";
    const auto lost = [](int count, int first) {
        return QString(
                   "^.*/lost\\.csv: The connection to the server was lost \\(.*\\): %1 rows of .*/lost\\.csv "
                   "were not "
                   "stored \\(lines %2 to 13\\)\\.$")
            .arg(count)
            .arg(first);
    };
    struct Case {
        const char* name;
        QStringList serverOptions;
        QStringList options;
        QByteArray lines;
        int storedRows;  // the header line is the first row of the new table
        std::vector<int> refusedLines;
        int notStored;
        const char* outcome;
        QStringList reports;  // a regular expression for each error box's text, in order
        bool lineInReport;    // a refused row's box names its line after the server's text
        int requests;         // the requests that carried the file's rows
        QString neverSent;
    };
    const Case cases[] = {
        {"two refused rows in one request",
         {"--refuse-value", "dave"},
         {},
         twoRefused,
         4,
         {3, 5},
         0,
         "done",
         {"^.*/lost\\.csv:3: " + refusal + "$", "^.*/lost\\.csv:5: " + refusal + "$"},
         true,
         1 + 6,
         ""},
        {"a refused row, one row per request",
         {"--refuse-value", "dave"},
         {"--rows-per-request", "1"},
         "Name,Price\r\nann,5\r\ndave,6\r\nbob,7\r\n",
         3,
         {3},
         0,
         "done",
         {"^.*/lost\\.csv:3: " + refusal + "$"},
         false,
         4 + 1,
         ""},
        // The limit is looked at once a request's results are in: the rows of that request are stored.
        {"the refused-row limit reached in a request",
         {"--refuse-value", "dave"},
         {"--rows-per-request", "2", "--max-errors", "1"},
         twoRefused,
         3,
         {3},
         2,
         "done",
         {"^.*/lost\\.csv:3: " + refusal + "$",
          "^.*/lost\\.csv: Stopped after 1 refused rows; 2 lines of .*/lost\\.csv were not sent\\.$"},
         true,
         2 + 2,
         "davey"},
        // The row that found the connection gone, and every row after it, are not stored; the rows the
        // server acknowledged are. (Within a request the server's reset may overtake results it sent before
        // it, which the client then never reads: the drops below fall where no answer is left unread.)
        {"a dropped connection, one row per request",
         {"--drop-after-rows", "5"},
         {"--rows-per-request", "1"},
         numbered,
         5,
         {},
         8,
         "database failed",
         {lost(8, 6)},
         false,
         6,
         ""},
        {"a dropped connection at the second of four requests",
         {"--drop-after-rows", "4"},
         {"--rows-per-request", "4"},
         numbered,
         4,
         {},
         9,
         "database failed",
         {lost(9, 5)},
         false,
         2,
         ""},
        // Nothing is sent cut short: the row is refused before it is sent.
        {"a character the server's set cannot hold",
         {"--charset", "iso_1"},
         {},
         "Name,Price\r\ndave,5 \xE2\x82\xAC\r\nanne,6 \xC3\xA9\r\n",
         2,
         {2},
         0,
         "done",
         {"^.*/lost\\.csv:2: The server's character set iso_1 cannot hold the character \"\xE2\x82\xAC\" "
          "\\(U\\+20AC\\)\\.$"},
         false,
         1,
         "dave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        TdsServer server(folder.path(), c.serverOptions);
        ASSERT_EQ(server.problem(), "");
        const QString file = folder.write("lost.csv", c.lines);
        const QString next = folder.write("next.csv", "a,b\r\n1,2\r\n");
        const testing::CommandResult r = run(server, c.options + QStringList{"--report", "-", file, next});
        EXPECT_EQ(r.exitCode, 1);
        // The boxes, each at the row step of a new table; the messages on standard error, as the report is
        // on standard output.
        QStringList boxes = r.err.split(box("", 240));
        ASSERT_EQ(boxes.size(), c.reports.size() + 1) << r.err.toStdString();
        EXPECT_TRUE(boxes.takeLast().startsWith("lodestave-import: 2 of 2 files imported, "));
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            EXPECT_TRUE(QRegularExpression(c.reports[i]).match(boxes[i]).hasMatch())
                << boxes[i].toStdString();
        }
        EXPECT_EQ(r.err.count("[step "), c.reports.size());
        EXPECT_EQ(readTable(server.databaseFile(), "NewTable1").size(), size_t(c.storedRows));
        const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
        EXPECT_EQ(json["clean"], false);
        // Rows lost to the database's own failure make the run's outcome say so; refused rows do not.
        EXPECT_EQ(json["outcome"], c.outcome);
        const QJsonObject first = json["files"][0].toObject();
        EXPECT_EQ(first["rowsStored"], c.storedRows);
        EXPECT_EQ(first["rowsNotStored"], c.notStored);
        std::vector<int> refused;
        for (const QJsonValue row : first["refused"].toArray()) {
            const int line = row["line"].toInt();
            refused.push_back(line);
            // Each refused row at its line, whether the server's answer named the row or not.
            const QString shown = QString("%1:%2: %3").arg(file).arg(line).arg(row["text"].toString());
            EXPECT_TRUE(boxes.contains(shown)) << shown.toStdString();
        }
        EXPECT_EQ(refused, c.refusedLines);
        // The requests that carried the file's rows, each holding up to the rows per request; a request the
        // server refused in part is undone, and its rows are sent again one a request.
        const QStringList events = server.events();
        const QString inserts = " LANG INSERT INTO [NewTable1] ";
        int requests = 0;
        for (qsizetype i = 0; i < events.size(); ++i) {
            if (!events[i].contains(" BATCH ")) {
                continue;
            }
            bool rows = false;
            for (qsizetype j = i + 1; j < events.size() && events[j].contains(" LANG "); ++j) {
                rows = rows || events[j].contains(inserts);
            }
            requests += rows ? 1 : 0;
        }
        EXPECT_EQ(requests, c.requests);
        // The next file, on a connection of its own, is stored whole.
        EXPECT_EQ(readTable(server.databaseFile(), "NewTable2").size(), 2u);
        EXPECT_EQ(json["files"][1]["rowsStored"], 2);
        // No statement was sent cut short, none after the refused-row limit.
        if (!c.neverSent.isEmpty()) {
            EXPECT_EQ(server.events("LANG").filter(c.neverSent), QStringList{});
        }
    }
}

// A typed table as people have them, and one faulty line among 2,000: only that line is refused, at its own
// line, whether the server or the program finds the fault, with many rows to a request and with one; the rows
// reported stored are the table's rows; nothing is "not stored" while the connection lives.
TEST_F(AseRoad, OneFaultyLineCostsThatLineOnlyInATypedTable) {
    constexpr int kLines = 2000;
    constexpr int kFaulty = 1000;
    const auto good = [](int i) {
        return QByteArray::number(i) + ",name" + QByteArray::number(i % 97) + "," + QByteArray::number(i) +
               ".25,2001-02-03";
    };
    struct Case {
        const char* name;
        QByteArray line;  // line 1000; empty: the good one
        QString refusal;  // a regular expression for its refusal's text; empty: nothing refused
    };
    const Case cases[] = {
        {"every line valid", "", ""},
        {"three fields instead of four", "1000,name,1.5", ".*213.*|.*number of values.*|.*supplied values.*"},
        {"a text in the number column", "x999,name,1.5,2001-02-03", ".*\"x999\".*id \\(int\\).*"},
        {"a name longer than its column", "1000,abcdefghijklmnopqrstuvwxyz1234,1.5,2001-02-03",
         ".*name \\(varchar\\(10\\)\\).*"},
        {"an id out of range", "99999999999,name,1.5,2001-02-03", ".*[Oo]verflow.*"},
        {"an id already stored", "999,name,1.5,2001-02-03", ".*[Dd]uplicate.*"},
        {"a text that is no date", "1000,name,1.5,not a date", ".*"},
        {"a date before 1753", "1000,name,1.5,1700-01-01", ".*[Oo]verflow.*|.*range.*"},
        {"empty fields into columns that allow no NULL", ",,,", ".*id \\(int\\).*NULL.*|.*NULL.*"},
        // The statement would end at the NUL, and every row after it in the request with it.
        {"a NUL byte in a field", QByteArray("1000,na\0me,1.5,2001-02-03", 25), ".*NUL.*"},
    };
    for (const Case& c : cases) {
        for (const QString perRequest : {"100", "1"}) {
            SCOPED_TRACE(QString("%1, %2 rows a request").arg(c.name, perRequest).toStdString());
            TempDir folder;
            prepare(folder.path(),
                    "CREATE TABLE Payments(id INT NOT NULL, name VARCHAR(10) NOT NULL, amount NUMERIC(10,2) "
                    "NULL, born DATETIME NULL); CREATE UNIQUE INDEX payments_id ON Payments(id);");
            TdsServer server(folder.path());
            ASSERT_EQ(server.problem(), "");
            QByteArray lines;
            for (int i = 1; i <= kLines; ++i) {
                lines += (i == kFaulty && !c.line.isEmpty() ? c.line : good(i)) + "\r\n";
            }
            const QString file = folder.write("payments.csv", lines);
            const QString rejects = folder.file("rejects");
            ASSERT_TRUE(QDir().mkpath(rejects));
            const testing::CommandResult r =
                run(server, {"--append", "Payments", "--rows-per-request", perRequest, "--report", "-",
                             "--rejects", rejects, file});
            const QJsonObject report =
                QJsonDocument::fromJson(r.out.toUtf8()).object()["files"][0].toObject();
            const qint64 inTable = testing::queryInt(server.databaseFile(), "SELECT count(*) FROM Payments");
            const int faulty = c.refusal.isEmpty() ? 0 : 1;
            EXPECT_EQ(inTable, kLines - faulty) << r.err.toStdString();
            EXPECT_EQ(report["rowsStored"].toInteger(), inTable);
            EXPECT_EQ(report["rowsNotStored"].toInteger(), 0);
            EXPECT_EQ(r.exitCode, faulty);
            const QJsonArray refused = report["refused"].toArray();
            ASSERT_EQ(refused.size(), faulty) << r.err.toStdString();
            if (faulty == 1) {
                EXPECT_EQ(refused[0]["line"].toInt(), kFaulty);
                const QString text = refused[0]["text"].toString();
                EXPECT_TRUE(QRegularExpression("^(" + c.refusal + ")$").match(text).hasMatch())
                    << text.toStdString();
                // The rejects hold the faulty line as it was read, and only it.
                const QString kept = report["rejects"].toString();
                QFile rejected(kept);
                ASSERT_TRUE(rejected.open(QIODevice::ReadOnly)) << kept.toStdString();
                EXPECT_EQ(rejected.readAll(), c.line + "\r\n");
            }
            // The numbers went in as numbers.
            EXPECT_EQ(testing::queryInt(server.databaseFile(),
                                        "SELECT count(*) FROM Payments WHERE id = 7 AND "
                                        "amount = 7.25"),
                      1);
        }
    }
}

// SIGTERM while the server has stopped answering a request ends the run within a second or so, not after the
// statement time (60 seconds): the request is cancelled, and given up when the server does not answer the
// cancel either. The rows the server answered are stored; the rest of the request's rows are not, and the
// report says so.
TEST_F(AseRoad, AStopSignalEndsARequestTheServerDoesNotAnswer) {
    QByteArray lines = "Id,Text\r\n";
    for (int i = 1; i <= 20; ++i) {
        lines += QByteArray::number(i) + ",row " + QByteArray::number(i) + "\r\n";
    }
    struct Case {
        const char* name;
        QStringList serverOptions;
        QStringList options;
        int stored;     // the rows of the requests committed before
        int notStored;  // the rows of the request under way, undone with its transaction
        bool cutShort;  // lines were left unsent: the end message says the table was cut short
    };
    const Case cases[] = {
        // The server stalls after running three rows of the one request: none of it was committed.
        {"a server that never answers, many rows per request", {}, {}, 0, 21, false},
        {"a server that answers the cancel late, one row per request",
         {"--stall-cancel-ms", "300"},
         {"--rows-per-request", "1"},
         3,
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        TdsServer server(folder.path(), c.serverOptions + QStringList{"--stall-after-rows", "3"});
        ASSERT_EQ(server.problem(), "");
        const QString file = folder.write("rows.csv", lines);
        const ConnectionSettings s = server.settings();
        QProcess process;
        process.setChildProcessModifier([] { std::signal(SIGTERM, SIG_DFL); });
        testing::startImportCommand(
            process,
            QStringList{"--server", s.server, "--port", s.port, "--user", s.user, "--database", s.database,
                        "--password-file", folder.write("password", "s3cret\n"), "--report", "-"} +
                c.options + QStringList{file},
            folder.path());
        ASSERT_TRUE(process.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (server.events("STALLED").isEmpty() && waited.elapsed() < 30000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(server.events("STALLED"), QStringList{"2 after 3 rows"});
        QElapsedTimer stopping;
        stopping.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(60000));
        // Well under the statement time, with room for a busy machine.
        EXPECT_LT(stopping.elapsed(), 3000);
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
        // The cancel went to the server.
        EXPECT_EQ(server.events("CANCEL"), QStringList{"2 stalled"});

        const QString notStored =
            c.notStored == 1 ? QString("1 row of %1 was not stored (line %2).").arg(file).arg(c.stored + 1)
                             : QString("%1 rows of %2 were not stored (lines %3 to %4).")
                                   .arg(c.notStored)
                                   .arg(file)
                                   .arg(c.stored + 1)
                                   .arg(c.stored + c.notStored);
        const QString text = "The run was stopped before the server answered: " + notStored;
        QStringList said = QString::fromUtf8(process.readAllStandardError()).split(u'\n');
        ASSERT_EQ(said.size(), c.cutShort ? 5 : 4) << said.join(u'\n').toStdString();
        EXPECT_EQ(said[0] + u'\n', file + ": " + box(text, 240));
        EXPECT_EQ(said[1], "lodestave-import: Import cancelled.");
        if (c.cutShort) {
            EXPECT_EQ(said[2],
                      QString("lodestave-import: NewTable1 was cut short: it holds the first 3 rows of %1.")
                          .arg(file));
        }
        EXPECT_TRUE(said[said.size() - 2].contains(QString(", %1 not stored;").arg(c.notStored)))
            << said[said.size() - 2].toStdString();
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        EXPECT_EQ(json["outcome"], "cancelled");
        const QJsonObject first = json["files"][0].toObject();
        EXPECT_EQ(first["rowsStored"], c.stored);
        EXPECT_EQ(first["rowsNotStored"], c.notStored);
        EXPECT_EQ(first["errors"], QJsonArray{text});
        EXPECT_EQ(readTable(server.databaseFile(), "NewTable1").size(), size_t(c.stored));
    }
}

// The connection lost inside a request, whether or not the results so far reached the program, and lost once
// a commit was made but before it was confirmed: the table holds exactly the rows reported stored, and those
// reported in doubt where the commit was made; the rows not stored are in the rejects, the ones in doubt are
// not (importing the rejects again must not store a row twice).
TEST_F(AseRoad, ALostConnectionLeavesTheReportEqualToTheTable) {
    constexpr int kLines = 600;
    QByteArray lines;
    for (int i = 1; i <= kLines; ++i) {
        lines += QByteArray::number(i) + ",row " + QByteArray::number(i) + "\r\n";
    }
    struct Case {
        const char* name;
        QStringList serverOptions;
        int stored;   // the requests of 100 rows committed and confirmed
        int inDoubt;  // committed, never confirmed
    };
    const Case cases[] = {
        {"dropped at row 251, the results so far sent",
         {"--drop-after-rows", "250", "--fault-flush", "yes"},
         200,
         0},
        {"dropped at row 251, nothing of the reply sent",
         {"--drop-after-rows", "250", "--fault-flush", "no"},
         200,
         0},
        {"dropped once the second commit was made", {"--drop-after-commits", "2"}, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        TdsServer server(folder.path(), c.serverOptions);
        ASSERT_EQ(server.problem(), "");
        const QString file = folder.write("rows.csv", lines);
        const QString rejects = folder.file("rejects");
        ASSERT_TRUE(QDir().mkpath(rejects));
        const testing::CommandResult r = run(server, {"--report", "-", "--rejects", rejects, file});
        EXPECT_EQ(r.exitCode, 1);
        const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object()["files"][0].toObject();
        const int notStored = kLines - c.stored - c.inDoubt;
        EXPECT_EQ(report["rowsStored"].toInteger(), c.stored) << r.err.toStdString();
        EXPECT_EQ(report["rowsNotStored"].toInteger(), notStored);
        EXPECT_EQ(report["rowsInDoubt"].toInteger(), c.inDoubt);
        EXPECT_EQ(testing::queryInt(server.databaseFile(), "SELECT count(*) FROM NewTable1"),
                  c.stored + c.inDoubt);
        QJsonArray doubtful;
        for (int line = c.stored + 1; line <= c.stored + c.inDoubt; ++line) {
            doubtful.append(line);
        }
        EXPECT_EQ(report["inDoubt"].toArray(), doubtful);
        if (c.inDoubt > 0) {
            EXPECT_TRUE(r.err.contains(QString("%1 rows are in doubt").arg(c.inDoubt)))
                << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QString(", %1 in doubt;").arg(c.inDoubt))) << r.err.toStdString();
        }
        QFile kept(report["rejects"].toString());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // After the first line, which names the new table's columns when the rejects are imported again.
        const QList<QByteArray> rejected = kept.readAll().split('\n');
        ASSERT_EQ(rejected.size(), notStored + 2);  // and what follows the last line end
        EXPECT_EQ(rejected[0], "1,row 1\r");
        EXPECT_EQ(rejected[1], QByteArray::number(c.stored + c.inDoubt + 1) + ",row " +
                                   QByteArray::number(c.stored + c.inDoubt + 1) + "\r");
    }
}

// No text of a file is a binary value: a table with such a column is reported once, naming the column, and
// nothing of the file is sent; a file that names the other columns leaves it to its default.
TEST_F(AseRoad, AppendingToATableWithABinaryColumnIsReportedOnceAndSendsNothing) {
    for (const QString type : {"varbinary(16)", "image"}) {
        SCOPED_TRACE(type.toStdString());
        TempDir folder;
        prepare(folder.path(), "CREATE TABLE Photos(id INT NULL, picture " + type + " NULL);");
        TdsServer server(folder.path());
        ASSERT_EQ(server.problem(), "");
        const testing::CommandResult r =
            run(server, {"--append", "Photos", folder.write("photos.csv", "1,ab\r\n2,cd\r\n")});
        EXPECT_EQ(r.exitCode, 1);
        const QStringList boxes = r.err.split(box("", 312));
        ASSERT_EQ(boxes.size(), 2) << r.err.toStdString();
        EXPECT_TRUE(boxes[0].contains("picture") && boxes[0].contains(type.left(5)))
            << boxes[0].toStdString();
        EXPECT_EQ(server.events("LANG").filter("INSERT"), QStringList{});

        const QString ids = folder.write("ids.csv", "ID\r\n7\r\n");
        EXPECT_EQ(run(server, {"--append", "Photos", "--header", ids}).exitCode, 0);
        EXPECT_EQ(readTable(server.databaseFile(), "Photos"), (std::vector<Row>{{QString("7"), N}}));
    }
}

}  // namespace
}  // namespace lodestave
