// The Sybase ASE road end to end: the built lodestave-import, unixODBC, the FreeTDS driver and the suite's
// TDS 5.0 server, which runs the statements on a SQLite file and logs what came over the wire.

#include "db/connection.h"
#include "db/connection_string.h"
#include "support/import_command.h"
#include "support/odbc_drivers.h"
#include "support/printers.h"
#include "support/sqlite_reader.h"
#include "support/tds_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lodestave {
namespace {

using testing::IsolatedSettings;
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
                               const QString& password = TdsServer::kPassword) {
        const ConnectionSettings s = server.settings();
        const QString passwordFile = dir.write("password", password.toUtf8() + "\n");
        return testing::runImportCommand(
            QStringList{"--server", s.server, "--port", s.port, "--user", s.user, "--database", s.database,
                        "--password-file", passwordFile} +
                arguments,
            dir.path());
    }
    // Statements run straight on the SQLite file of a server to be started in the folder, as if someone
    // else had made its tables.
    static void prepare(const QString& folder, const QString& sql) {
        Connection::open(BuildConnectionString({"sqlite", "", "", "", TdsServer::databaseFileIn(folder)}))
            ->execute(sql);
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

// Passwords with the characters a connection string gives a meaning to reach the server as typed.
TEST_F(AseRoad, PasswordsReachTheServerAsTyped) {
    for (const QString password : {"p}x", "a=b}c}", "semi;colon", "{brace"}) {
        SCOPED_TRACE(password.toStdString());
        TempDir folder;
        TdsServer server(folder.path(), {"--password", password});
        ASSERT_EQ(server.problem(), "");
        const testing::CommandResult r = run(server, {"--list-tables"}, password);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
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
    // statement, in one request.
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
    EXPECT_EQ(server.events().mid(before),
              on("2", login + QStringList{"RPC sp_tables @table_type='''TABLE'',''SYSTEM TABLE'',''VIEW'''",
                                          "LOGOUT"}) +
                  on("3", login + create("NewTable1") + QStringList{"BATCH 3"} + rows("NewTable1") +
                              QStringList{"LOGOUT"}));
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

    // One row per request, as asked.
    const int single = int(server.events().size());
    r = run(server, {"--pattern", "Single", "--rows-per-request", "1", people});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(server.events().mid(single),
              on("10", login + QStringList{"RPC sp_tables @table_type='''TABLE'',''SYSTEM TABLE'',''VIEW'''",
                                           "LOGOUT"}) +
                  on("11", login + create("Single") +
                               QStringList{"BATCH 1", rows("Single")[0], "BATCH 1", rows("Single")[1],
                                           "BATCH 1", rows("Single")[2], "LOGOUT"}));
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
         1,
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
         4,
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
         2,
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
        // The requests that carried the file's rows, each holding up to the rows per request.
        const QStringList events = server.events();
        const QString inserts = " LANG INSERT INTO [NewTable1] ";
        int requests = 0;
        for (qsizetype i = 0; i + 1 < events.size(); ++i) {
            requests += events[i].contains(" BATCH ") && events[i + 1].contains(inserts) ? 1 : 0;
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

}  // namespace
}  // namespace lodestave
