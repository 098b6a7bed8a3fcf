#include "cli/console_dialogs.h"
#include "settings/settings_store.h"
#include "support/import_command.h"
#include "support/printers.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <map>

namespace lodestave {
namespace {

using testing::IsolatedSettings;
using testing::readTable;
using testing::Row;
using testing::TempDir;

QJsonObject readJson(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray utf16le(const QString& text) {
    return QStringEncoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom)(text);
}

using Result = testing::CommandResult;

// A count as the command writes it for scripts: thousands separated by commas.
QString grouped(qint64 n) {
    QString digits = QString::number(n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, u',');
    }
    return digits;
}

// The command's last line: what the run did.
QString lastLine(const QString& err) {
    return err.section(u'\n', -2, -2);
}

// Runs the built lodestave-import with its own settings store and working-copy folder.
class Cli : public ::testing::Test {
  protected:
    Result run(const QStringList& arguments, const QByteArray& input = {}) {
        return testing::runImportCommand(arguments, dir.path(), input);
    }
    void isolate(QProcess& process) { testing::isolateCommand(process, dir.path()); }
    void start(QProcess& process, const QStringList& arguments) {
        testing::startImportCommand(process, arguments, dir.path());
    }
    QStringList sqlite() const { return {"--server", "sqlite", "--database", db}; }

    IsolatedSettings store;
    TempDir dir;
    QString db = dir.file("cli.db");
};

// The engine's wording of its question is its own: the command answers a column by its number.
TEST(ConsoleDialogs, AnswersAColumnByItsNumberWhateverThePromptSays) {
    ConsoleDialogs console({"Id", "Region"}, false);
    console.messagesToStandardError();
    Dialogs& dialogs = console;
    EXPECT_EQ(dialogs.columnName(2, "Name of the second column?", "Lodestave"), "Region");
    EXPECT_EQ(dialogs.columnName(1, "Column #2:", "Lodestave"), "Id");
    // Past the list, a cancel.
    EXPECT_EQ(dialogs.columnName(3, "Enter name for column #1:", "Lodestave"), "");
}

TEST_F(Cli, HelpExplainsEveryOption) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option :
         {"--server", "--port", "--user", "--database", "--password-file", "--password-stdin", "--separator",
          "--create", "--append", "--pattern", "--header-names", "--columns", "--skip-header", "--quotes",
          "--header", "--encoding", "--preview", "Exit status"}) {
        EXPECT_TRUE(r.out.contains(option)) << option;
    }
}

TEST_F(Cli, WrongUsageEndsWithStatusTwoBeforeAnythingIsRead) {
    const QStringList cases[] = {
        {"--bogus"},
        {"--password", "secret", "a.csv"},
        {"--create", "--append", "t", "a.csv"},
        {"--password-file", "p", "--password-stdin", "a.csv"},
        {"--append", "t", "--columns", "a,b", "a.csv"},
        {"--columns", "a", "--header-names", "a.csv"},
        {"--skip-header", "a.csv"},
        {"--password-file", dir.file("missing"), "a.csv"},
        {"--separator"},
        {"--columns", "a", "--header", "a.csv"},
        {"--encoding", "no-such-encoding", "a.csv"},
        {"--types", "numbers", "a.csv"},
        {"--append", "t", "--types", "data", "a.csv"},
        {"--preview", "0", "a.csv"},
        {"--preview", "3", "--list-tables"},
        {"--pad-short-rows=yes", "a.csv"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Result r = run(sqlite() + arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith("lodestave-import: ")) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(db));
}

TEST_F(Cli, CreatesTablesWithTheStoredConnectionValues) {
    ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Server, "SQLite").ok());
    ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Database, db).ok());
    const QString a = dir.write("a.csv", "Name,State\r\nDorun,NH\r\n");
    const QString b = dir.write("b.txt", "x||y\n1||2,5\n");
    Result r = run({a});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        r.err.startsWith("lodestave-import: 1 of 1 file imported, 2 rows stored, 0 refused, 0 not "
                         "stored; report: "))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1);
    EXPECT_EQ(readTable(db, "NewTable1"),
              (std::vector<Row>{{QString("Name"), QString("State")}, {QString("Dorun"), QString("NH")}}));

    // The table list is read from the database at the start, as the import window reads it.
    r = run({"--pattern", "newtable1", a});
    EXPECT_EQ(r.err, "lodestave-import: the database " + db +
                         " already has a table NewTable1; --pattern needs another name.\n");
    EXPECT_EQ(r.exitCode, 1);  // nothing was imported

    r = run({"--pattern", "Typed[counter]", "--separator", "||", "--columns", "Id,Amount", b, b});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "Enter name for column #1: Id\nEnter name for column #2: Amount\n"
              "Enter name for column #1: Id\nEnter name for column #2: Amount\n");
    EXPECT_EQ(readTable(db, "Typed2"), (std::vector<Row>{{QString("1"), QString("2,5")}}));
}

TEST_F(Cli, AppendsReportsMismatchesAndRefusedRowsOneLineEachOnStandardError) {
    const QString password = dir.write("password", "not used by the embedded engine\n");
    ASSERT_EQ(run(sqlite() + QStringList{dir.write("t.csv", "a,b,c\r\n")}).exitCode, 0);
    const QString matching = dir.write("m.csv", "1,2,3\r\n");
    const QString shorter = dir.write("s.csv", "1,2\r\n");
    Result r =
        run(sqlite() + QStringList{"--password-file", password, "--append", "NewTable1", shorter, matching});
    EXPECT_EQ(r.exitCode, 1);  // the mismatch left a file out
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.section(u'\n', 0, 0),
              shorter + ": The columns in the text file and the columns in the table must be identical. " +
                  shorter + " was split by , and has 2 columns. The table NewTable1 has 3 columns.");
    EXPECT_TRUE(lastLine(r.err).startsWith(
        "lodestave-import: 1 of 2 files imported, 1 row stored, 0 refused, 0 not stored; report: "));

    const QString refused = dir.write("r.csv", "h1,h2,h3\r\n4,5,6\r\n7,8\r\n9,10,11\r\n");
    r = run(sqlite() + QStringList{"--password-stdin", "--append", "NewTable1", "--skip-header", refused},
            "secret\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The line of the file and the step, no carriage return; the rows and the rejects on the last line.
    EXPECT_EQ(r.err.section(u'\n', 0, 0),
              refused + ":3: table NewTable1 has 3 columns but 2 values were supplied [step 352]");
    EXPECT_TRUE(QRegularExpression("^lodestave-import: 1 of 1 file imported, 2 rows stored, 1 refused, 0 not "
                                   "stored; report: .*/report\\.json; rejects: .+$")
                    .match(lastLine(r.err))
                    .hasMatch())
        << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 2);
    EXPECT_FALSE(r.err.contains('\r'));
    EXPECT_EQ(readTable(db, "NewTable1").size(), 4u);  // a,b,c; 1,2,3; 4,5,6; 9,10,11
}

// A file as a spreadsheet writes it: quoted fields holding the separator and a line break, a header that only
// names the columns. The preview shows what the table gets without connecting; the import stores it.
TEST_F(Cli, QuotedFieldsAHeaderOnlyAndThePreview) {
    const QString sheet = dir.write("sheet.csv",
                                    "Name,City\r\n\"M\xC3\xBCller, J\xC3\xBCrgen\",K\xC3\xB6ln\r\n"
                                    "\"Line\r\nbreak\",\"tab\there\"\r\n,\r\n\"\",x\\y\r\n");
    Result r = run(sqlite() + QStringList{"--quotes", "--header", "--preview", "10", sheet});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // NULL is \N; a tab, a line end and a backslash in a field are escaped, so that each row is one line.
    EXPECT_EQ(r.out, QString::fromUtf8(
                         "Name\tCity\nM\u00fcller, J\u00fcrgen\tK\u00f6ln\nLine\\r\\nbreak\ttab\\there\n"
                         "\t\\N\n\tx\\\\y\n"));
    EXPECT_FALSE(QFile::exists(db));  // nothing was connected to

    // Two files: each under its name. An open quote is said, and the file ends there.
    const QString open = dir.write("open.csv", "a,b\n1,2\n\"3,4\n");
    r = run(sqlite() + QStringList{"--quotes", "--append", "T", "--preview", "5", open, open});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, QString("==> %1 <==\nColumn1\tColumn2\na\tb\n1\t2\n").arg(open).repeated(2));
    EXPECT_EQ(
        r.err,
        QString("lodestave-import: Line 3 of %1 opens a quoted field that is not closed before the end of "
                "the file.\n")
            .arg(open)
            .repeated(2));

    r = run(sqlite() + QStringList{"--quotes", "--header", "--report", "-", sheet});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readTable(db, "NewTable1"),
              (std::vector<Row>{{QString("M\u00fcller, J\u00fcrgen"), QString("K\u00f6ln")},
                                {QString("Line\r\nbreak"), QString("tab\there")},
                                {QString(""), std::nullopt},
                                {QString(""), QString("x\\y")}}));
    const QJsonObject file = QJsonDocument::fromJson(r.out.toUtf8()).object()["files"][0].toObject();
    EXPECT_EQ(file["quotes"], true);
    EXPECT_EQ(file["header"], true);
    EXPECT_EQ(file["encoding"], "Automatic");
    EXPECT_EQ(file["separator"], ",");
    EXPECT_EQ(file["linesRead"], 6);

    // Appending, --header skips the first line as --skip-header does; without it the first line is a row.
    const QString more = dir.write("more.csv", "Name,City\n\"Ng, An\",Hu\xE1\xBA\xBF\n");
    EXPECT_EQ(run(sqlite() + QStringList{"--quotes", "--append", "newtable1", "--header", more}).exitCode, 0);
    EXPECT_EQ(run(sqlite() + QStringList{"--quotes", "--append", "newtable1", more}).exitCode, 0);
    const std::vector<Row> rows = readTable(db, "NewTable1");
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[4], (Row{QString("Ng, An"), QString("Hu\u1ebf")}));
    EXPECT_EQ(rows[5], (Row{QString("Name"), QString("City")}));
}

// Debian's release list: a header of eight names over older releases that leave the last columns out.
TEST_F(Cli, PadShortRowsStoresTheShortRowsOfARealFileWithNull) {
    const QString debian = QStringLiteral("/usr/share/distro-info/debian.csv");
    QFile file(debian);
    if (!file.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "distro-info-data is not installed";
    }
    // The file's own counts, read here with a plain split: it holds no quotes.
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    const qsizetype columns = lines[0].split(',').size();
    const qsizetype rows = lines.size() - 1;
    const qsizetype shortRows = std::count_if(lines.begin() + 1, lines.end(), [&](const QByteArray& line) {
        return line.split(',').size() < columns;
    });
    ASSERT_EQ(columns, 8);
    ASSERT_GT(shortRows, 0);

    // The preview shows the short row as the table will get it.
    Result r = run(sqlite() + QStringList{"--header", "--pad-short-rows", "--preview", "1", debian});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "version\tcodename\tseries\tcreated\trelease\teol\teollts\teolelts\n"
              "1.1\tBuzz\tbuzz\t1993-08-16\t1996-06-17\t1997-06-05\t\\N\t\\N\n");

    r = run(sqlite() +
            QStringList{"--header", "--pad-short-rows", "--pattern", "Padded", "--report", "-", debian});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<Row> padded = readTable(db, "Padded");
    ASSERT_EQ(qsizetype(padded.size()), rows);
    EXPECT_EQ(padded[0], (Row{QString("1.1"), QString("Buzz"), QString("buzz"), QString("1993-08-16"),
                              QString("1996-06-17"), QString("1997-06-05"), std::nullopt, std::nullopt}));
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object()["files"][0].toObject();
    EXPECT_EQ(report["rowsPadded"].toInteger(), shortRows);
    EXPECT_EQ(report["rowsRefused"].toInteger(), 0);
    EXPECT_EQ(report["padShortRows"], true);

    // Without the option each short row is refused at its line.
    r = run(sqlite() + QStringList{"--header", "--pattern", "Strict", debian});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(qsizetype(readTable(db, "Strict").size()), rows - shortRows);
    EXPECT_EQ(r.err.count(debian + ":"), shortRows) << r.err.toStdString();
}

// Each outcome of a run: the report's fields, the rejects file's bytes, the exit status.
TEST_F(Cli, TheRunReportAndTheRejectsTellWhatBecameOfEachFile) {
    testing::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(dir.file("state")));
    const QString runs = dir.file("state/Quenwick/Lodestave/runs");
    // A clean run: exit 0, a private report folder, no rejects file.
    Result r = run(sqlite() + QStringList{"--report", "-", dir.write("t.csv", "a,b,c\r\n")});
    EXPECT_EQ(r.exitCode, 0);
    // The messages leave standard output to the report.
    EXPECT_TRUE(r.err.startsWith("lodestave-import: 1 of 1 file imported, 1 row stored, "))
        << r.err.toStdString();
    QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(json["outcome"], "done");
    EXPECT_EQ(json["clean"], true);
    EXPECT_EQ(json["server"], "sqlite");
    EXPECT_FALSE(json.contains("password"));
    const QString folder = json["folder"].toString();
    EXPECT_TRUE(folder.startsWith(runs + "/"));
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"report.json"});
    EXPECT_EQ(readJson(folder + "/report.json")["files"].toArray(), json["files"].toArray());

    // A refused row (the last line, without a line end), a UTF-16 file with one, and a mismatch.
    const QByteArray refusedBytes = "h1,h2,h3\r\n1,2,3\r\n4,5\r\n6,7,8\r\n9\xe9,10";
    const QString refused = dir.write("refused.csv", refusedBytes);
    const QString wide = dir.write("wide.txt", utf16le(QString::fromUtf16(u"h\r\n1,2,3\r\nx,\u00e9\r\n")));
    const QString mismatch = dir.write("mismatch.csv", "h\r\n1,2\r\n");
    r = run(sqlite() +
            QStringList{"--append", "newtable1", "--skip-header", "--report", "-", refused, wide, mismatch});
    EXPECT_EQ(r.exitCode, 1);
    json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(json["outcome"], "done");
    EXPECT_EQ(json["clean"], false);
    EXPECT_EQ(json["rowsRefused"], 3);
    const QJsonArray files = json["files"].toArray();
    ASSERT_EQ(files.size(), 3);
    const QJsonObject first = files[0].toObject();
    EXPECT_EQ(first["table"], "NewTable1");  // as the table list spells it
    EXPECT_EQ(first["state"], "imported");
    EXPECT_EQ(first["linesRead"], 5);
    EXPECT_EQ(first["rowsSent"], 4);
    EXPECT_EQ(first["rowsStored"], 2);
    const QJsonArray refusedRows = first["refused"].toArray();
    ASSERT_EQ(refusedRows.size(), 2);
    EXPECT_EQ(refusedRows[0]["line"], 3);
    EXPECT_EQ(refusedRows[0]["text"], "table NewTable1 has 3 columns but 2 values were supplied");
    EXPECT_EQ(refusedRows[1]["line"], 5);
    // The header, then the refused lines with their own bytes and line ends.
    EXPECT_EQ(readBytes(first["rejects"].toString()), QByteArray("h1,h2,h3\r\n4,5\r\n9\xe9,10"));
    EXPECT_EQ(readBytes(files[1]["rejects"].toString()), utf16le(QString::fromUtf16(u"h\r\nx,\u00e9\r\n")));
    EXPECT_EQ(QFileInfo(first["rejects"].toString()).path(), json["folder"].toString());
    const QJsonObject skipped = files[2].toObject();
    EXPECT_EQ(skipped["state"], "skipped");
    EXPECT_EQ(skipped["reason"], "the file has 2 columns, the table NewTable1 has 3");
    EXPECT_TRUE(skipped["rejects"].isNull());

    // The corrected rejects file, imported with the same options, stores exactly the rows refused.
    QByteArray corrected = readBytes(first["rejects"].toString());
    corrected.replace("4,5", "4,5,x").replace("10", "10,y");
    const auto rowsBefore = readTable(db, "NewTable1").size();
    r = run(sqlite() +
            QStringList{"--append", "NewTable1", "--skip-header", dir.write("fixed.csv", corrected)});
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<Row> rows = readTable(db, "NewTable1");
    ASSERT_EQ(rows.size(), rowsBefore + 2);
    EXPECT_EQ(rows[rowsBefore], (Row{QString("4"), QString("5"), QString("x")}));
    EXPECT_EQ(rows[rowsBefore + 1], (Row{QString("9\u00e9"), QString("10"), QString("y")}));

    // A table that already exists, a table the list does not show, and the table list itself.
    r = run(sqlite() + QStringList{"--pattern", "Fixed", "--report", "-", refused, refused});
    EXPECT_EQ(r.exitCode, 1);
    json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(json["outcome"], "tables exist");
    EXPECT_EQ(json["files"][1]["state"], "skipped");
    r = run(sqlite() + QStringList{"--append", "sqlite_master", refused});
    EXPECT_EQ(r.err, "lodestave-import: the database " + db + " has no table sqlite_master to append to.\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(run(sqlite() + QStringList{"--list-tables"}).out, "NewTable1\nFixed\n");
    EXPECT_EQ(run(sqlite() + QStringList{"--append", "", refused}).exitCode, 2);
    EXPECT_EQ(run(sqlite()).exitCode, 2);

    // Rejects that cannot be written, a state folder that is not private: one line each, rows still stored.
    const QString notAFolder = dir.write("not-a-folder", "");
    r = run(sqlite() + QStringList{"--append", "NewTable1", "--rejects", notAFolder, refused});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("\nlodestave-import: The rejected rows cannot be written: " + notAFolder +
                               " is not a folder.\n"))
        << r.err.toStdString();
    // Then every line left out is named on standard error, as no file holds them.
    EXPECT_TRUE(
        r.err.contains("\n" + refused + ": no rejects file holds the lines refused or not stored: 3, 5\n"))
        << r.err.toStdString();
    EXPECT_EQ(readTable(db, "NewTable1").size(), rows.size() + 3);
    QFile::setPermissions(runs, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
    r = run(sqlite() + QStringList{"--pattern", "Private[counter]", dir.file("t.csv")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lodestave-import: The run report cannot be written: the folder " + runs +
                         " is not private to this user.\n"
                         "lodestave-import: 1 of 1 file imported, 1 row stored, 0 refused, 0 not stored\n");
}

// --report writes over an earlier report only: the database, a source of the run or any other file is
// refused before anything is read or written.
TEST_F(Cli, TheReportNeverReplacesWhatTheCommandWasGiven) {
    testing::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(dir.file("state")));
    const QString source = dir.write("a.csv", "x,y\r\n1,2\r\n");
    ASSERT_EQ(run(sqlite() + QStringList{"--pattern", "Before", source}).exitCode, 0);
    const QString notes = dir.write("notes.txt", "my notes\n");
    const QString empty = dir.write("empty.json", "");
    QDir().mkdir(dir.file("folder"));
    struct Case {
        const char* name;
        QString report;
        QString said;  // what standard error begins with
    };
    const Case cases[] = {
        {"the database", db, "lodestave-import: --report " + db + " is the database; it is not replaced.\n"},
        {"the database by another name", dir.path() + "/./cli.db", "lodestave-import: --report "},
        {"a source", source,
         "lodestave-import: --report " + source + " is a file to import; it is not replaced.\n"},
        {"a file that is no report", notes,
         "lodestave-import: --report " + notes + " exists and is not a run report; it is not replaced.\n"},
        {"an empty file", empty, "lodestave-import: --report " + empty + " exists and is not a run report"},
        {"a folder", dir.file("folder"),
         "lodestave-import: --report " + dir.file("folder") + " is a folder.\n"},
    };
    const QByteArray database = readBytes(db);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = readBytes(c.report);
        const Result r = run(sqlite() + QStringList{"--report", c.report, source});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(c.said)) << r.err.toStdString();
        EXPECT_EQ(readBytes(c.report), before);
        EXPECT_EQ(readBytes(db), database);  // no table made
    }
    // An earlier report is replaced, whole.
    const QString report = dir.file("report.json");
    ASSERT_EQ(run(sqlite() + QStringList{"--report", report, source}).exitCode, 0);
    const Result r = run(sqlite() + QStringList{"--pattern", "Again", "--report", report, source});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readJson(report)["files"][0]["table"], "Again");
}

// The newest 20 runs are kept; older runs that refused or lost rows stay for 30 days from their start, so
// their rejects are there when their user comes back to them.
TEST_F(Cli, RunsThatRefusedOrLostRowsAreKeptForThirtyDays) {
    testing::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(dir.file("state")));
    const QString runs = dir.file("state/Quenwick/Lodestave/runs");
    ASSERT_TRUE(QDir().mkpath(runs));
    QFile::setPermissions(runs, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDateTime now = QDateTime::currentDateTime();
    const auto makeRun = [&](const QDateTime& started, const QByteArray& report) {
        const QString folder = runs + "/" + started.toString("yyyy-MM-dd_HH-mm-ss");
        EXPECT_TRUE(QDir().mkdir(folder));
        QFile f(folder + "/report.json");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(report) == report.size());
        return QFileInfo(folder).fileName();
    };
    const QByteArray clean = R"({"rowsRefused": 0, "files": [{"rowsNotStored": 0}]})";
    struct Case {
        const char* name;
        int daysAgo;
        QByteArray report;
        bool kept;
    };
    const Case older[] = {
        {"refused rows, two days ago", 2, R"({"rowsRefused": 3, "files": [{"rowsNotStored": 0}]})", true},
        {"rows not stored, 29 days ago", 29, R"({"rowsRefused": 0, "files": [{"rowsNotStored": 2}]})", true},
        {"refused rows, 31 days ago", 31, R"({"rowsRefused": 5, "files": []})", false},
        {"a clean run, three days ago", 3, clean, false},
    };
    std::vector<std::pair<QString, const Case*>> made;
    for (const Case& c : older) {
        made.emplace_back(makeRun(now.addDays(-c.daysAgo), c.report), &c);
    }
    // 21 clean runs of the last hour: with the new one, the newest 20 stay.
    QStringList recent;
    for (int i = 1; i <= 21; ++i) {
        recent << makeRun(now.addSecs(-60 * i), clean);
    }
    ASSERT_EQ(run(sqlite() + QStringList{dir.write("a.csv", "x\r\n")}).exitCode, 0);
    const QStringList left = QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto& [name, c] : made) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(left.contains(name), c->kept);
    }
    for (qsizetype i = 0; i < recent.size(); ++i) {
        EXPECT_EQ(left.contains(recent[i]), i < 19) << recent[i].toStdString();
    }
    EXPECT_EQ(left.size(), 20 + 2);
}

// UTF-16 without a byte-order mark (a NUL in every second byte of its ASCII) is read as UTF-16 under
// Automatic, never as text full of NUL characters; its rejects are written back in it.
TEST_F(Cli, Utf16WithoutAByteOrderMarkIsReadAsUtf16) {
    testing::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(dir.file("state")));
    const std::pair<const char*, QStringConverter::Encoding> cases[] = {{"LE", QStringConverter::Utf16LE},
                                                                        {"BE", QStringConverter::Utf16BE}};
    for (const auto& [name, encoding] : cases) {
        SCOPED_TRACE(name);
        // Captured under a new name: clang-tidy 14 cannot parse the capture of a structured binding.
        const auto encode = [to = encoding](const QString& text) -> QByteArray {
            return QStringEncoder(to)(text);
        };
        const QByteArray bytes = encode(QString::fromUtf8("Name,City\r\nAnn,K\xC3\xB6ln\r\nx\r\n"));
        ASSERT_EQ(bytes.at(0) == '\0', QByteArray(name) == "BE");  // no mark
        const QString file = dir.write(QString("u16%1.csv").arg(name), bytes);
        const Result r = run(sqlite() + QStringList{"--pattern", name, "--report", "-", file});
        EXPECT_EQ(r.exitCode, 1);  // the line "x" has one field of two
        EXPECT_EQ(readTable(db, name),
                  (std::vector<Row>{{QString("Name"), QString("City")},
                                    {QString("Ann"), QString::fromUtf8("K\xC3\xB6ln")}}));
        const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object()["files"][0].toObject();
        EXPECT_EQ(readBytes(report["rejects"].toString()), encode("Name,City\r\nx\r\n"));
    }
}

TEST_F(Cli, MaxErrorsStopsAFileAfterThatManyRefusedRowsAndGoesOnWithTheNext) {
    ASSERT_EQ(run(sqlite() + QStringList{dir.write("t.csv", "a,b,c\r\n")}).exitCode, 0);
    // The third refused row stops the file: a good line, an empty one and a refused one are left.
    const QString stopped =
        dir.write("stopped.csv", "1,2,3\r\nr,1\r\n4,5,6\r\nr,2\r\nr,3\r\n7,8,9\r\n\r\nr,4\r\n");
    // Three refused rows end this file: nothing is left unsent, so nothing more is said.
    const QString exact = dir.write("exact.csv", "1,1,1\r\ns,1\r\ns,2\r\ns,3\r\n");
    const Result r =
        run(sqlite() + QStringList{"--append", "NewTable1", "--max-errors", "3", stopped, exact});
    const auto refused = [](const QString& path, int line) {
        return QString("%1:%2: table NewTable1 has 3 columns but 2 values were supplied [step 352]\n")
            .arg(path)
            .arg(line);
    };
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.section(u'\n', 0, -3) + '\n',
              refused(stopped, 2) + refused(stopped, 4) + refused(stopped, 5) + stopped +
                  ": Stopped after 3 refused rows; 2 lines of " + stopped + " were not sent. [step 352]\n" +
                  refused(exact, 2) + refused(exact, 3) + refused(exact, 4));
    EXPECT_TRUE(lastLine(r.err).startsWith(
        "lodestave-import: 2 of 2 files imported, 3 rows stored, 6 refused, 2 not stored; report: "));
    EXPECT_EQ(readTable(db, "NewTable1"), (std::vector<Row>{{QString("a"), QString("b"), QString("c")},
                                                            {QString("1"), QString("2"), QString("3")},
                                                            {QString("4"), QString("5"), QString("6")},
                                                            {QString("1"), QString("1"), QString("1")}}));
}

// A file whose every row is refused: the report lists the first 1,000 refusals and reports and counts the
// rest, standard error shows the first 100 reports and the end message counts the others, and the rejects
// file still gets every line.
TEST_F(Cli, AFloodOfRefusedRowsIsCountedRatherThanKept) {
    testing::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(dir.file("state")));
    QByteArray bytes = "h1,h2,h3\n";  // the column names, stored as a row too
    for (int line = 2; line <= 1501; ++line) {
        bytes += QByteArray::number(line) + ",x\n";
    }
    const QString flood = dir.write("flood.csv", bytes);
    const QString report = dir.file("report.json");
    const Result r = run(sqlite() + QStringList{"--report", report, flood});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const QString refusal = "table NewTable1 has 3 columns but 2 values were supplied";
    EXPECT_EQ(r.err.count(refusal), 100);
    EXPECT_TRUE(r.err.contains(flood + ":101: " + refusal + " [step 240]\n"));
    EXPECT_TRUE(
        lastLine(r.err).startsWith("lodestave-import: 1 of 1 file imported, 1 row stored, 1,500 "
                                   "refused, 0 not stored, 1,400 more problems not shown; report: "))
        << r.err.toStdString();

    const QJsonObject file = readJson(report)["files"][0].toObject();
    EXPECT_EQ(file["rowsRefused"], 1500);
    const QJsonArray listed = file["refused"].toArray();
    ASSERT_EQ(listed.size(), 1000);
    EXPECT_EQ(listed[0]["line"], 2);
    EXPECT_EQ(listed[999]["line"], 1001);
    EXPECT_EQ(listed[999]["text"], refusal);
    EXPECT_EQ(file["refusedNotListed"], 500);
    EXPECT_EQ(file["errors"].toArray().size(), 1000);
    EXPECT_EQ(file["errorsNotListed"], 500);
    EXPECT_EQ(readBytes(file["rejects"].toString()), bytes);  // the column names, then every refused line
    EXPECT_EQ(readTable(db, "NewTable1").size(), 1u);
}

// --rejects never replaces a file: a name already taken, by an earlier run's rejects or by a source of this
// very run, gets " (2)", " (3)"... before its extension, and the report names the file written.
TEST_F(Cli, RejectsNeverReplaceAFileOfTheirFolder) {
    struct Case {
        const char* name;
        QStringList existing;  // files in the rejects folder before the run
        QStringList sources;   // "rejects/..." stands in the rejects folder
        QStringList written;   // the rejects file of each source, in the rejects folder
    };
    const Case cases[] = {
        {"an earlier run's rejects file", {"1-a.csv"}, {"a.csv"}, {"1-a (2).csv"}},
        {"both first names taken",
         {"1-a.csv", "1-a (2).csv"},
         {"a.csv", "b.csv"},
         {"1-a (3).csv", "2-b.csv"}},
        {"a source of the run named like the rejects of another",
         {},
         {"rejects/a.csv", "rejects/1-a.csv"},
         {"1-a (2).csv", "2-1-a.csv"}},
        {"a name without extension", {"1-data"}, {"data"}, {"1-data (2)"}},
    };
    testing::ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(dir.file("state")));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = dir.file(QString("case%1").arg(++n));
        const QString rejects = root + "/rejects";
        ASSERT_TRUE(QDir().mkpath(rejects));
        ASSERT_TRUE(QDir().mkpath(root + "/src"));
        std::map<QString, QByteArray> before;  // every file there is, with its bytes
        for (const QString& name : c.existing) {
            before[rejects + "/" + name] = "kept: " + name.toUtf8() + "\n";
        }
        QStringList sources;
        for (const QString& name : c.sources) {
            const QString path = name.startsWith("rejects/") ? root + "/" + name : root + "/src/" + name;
            before[path] = "h1,h2,h3\n1,2\n" + name.toUtf8() + "\n";  // two rows refused
            sources << path;
        }
        for (const auto& [path, bytes] : before) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        const Result r = run(QStringList{"--server", "sqlite", "--database", root + "/db", "--pattern",
                                         "T[counter]", "--rejects", rejects, "--report", "-"} +
                             sources);
        EXPECT_EQ(r.exitCode, 1);
        const QJsonArray files = QJsonDocument::fromJson(r.out.toUtf8()).object()["files"].toArray();
        ASSERT_EQ(files.size(), sources.size());
        for (qsizetype i = 0; i < sources.size(); ++i) {
            const QString written = rejects + "/" + c.written[i];
            EXPECT_EQ(files[i]["rejects"].toString(), written);
            EXPECT_EQ(readBytes(written), before[sources[i]]);  // every line: the names and two refused
        }
        for (const auto& [path, bytes] : before) {
            EXPECT_EQ(readBytes(path), bytes) << path.toStdString();
        }
    }
}

TEST_F(Cli, CountsTakeOnlyAPositiveWholeNumber) {
    const QString file = dir.write("a.csv", "a\r\n");
    for (const QString option : {"--max-errors", "--rows-per-request"}) {
        for (const char* value :
             {"0", "-1", "ten", "2147483648", "99999999999999999999", "1.5", "+3", "3 ", ""}) {
            SCOPED_TRACE(option.toStdString() + " " + value);
            const Result r = run(sqlite() + QStringList{option, value, file});
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.startsWith(
                QString("lodestave-import: %1 takes a whole number from 1 to 2147483647, not \"%2\".\n")
                    .arg(option, value)))
                << r.err.toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(db));
}

// Waits until the run has committed rows of the table, so that a signal arrives in the middle of the run.
bool waitForRows(const QString& db, const QString& table, QProcess& process) {
    for (int i = 0; i < 3000 && process.state() == QProcess::Running; ++i) {
        try {
            if (testing::queryInt(db, "SELECT count(*) FROM [" + table + "]") > 0) {
                return true;
            }
        } catch (const std::exception&) {
            // Neither the database nor the table may exist yet.
        }
        process.waitForFinished(20);
    }
    return false;
}

// The third field of each data line: wide enough that a run's log is copied into the database more than
// once within a second.
const QByteArray kPadding(64, 'p');

// A file of the header "v,n,p" and the lines "k,1,<padding>" to "k,<lines>,<padding>".
QString numberedLines(const TempDir& dir, int lines) {
    QByteArray text = "v,n,p\r\n";
    for (int i = 1; i <= lines; ++i) {
        text += "k," + QByteArray::number(i) + "," + kPadding + "\r\n";
    }
    return dir.write("big.csv", text);
}

// Checks that NewTable1 holds a committed prefix of such a file, the header row and then data lines 1 to k
// without a gap; returns its row count.
size_t expectCommittedPrefix(const QString& database) {
    const std::vector<Row> rows = readTable(database, "NewTable1");
    EXPECT_GT(rows.size(), 1u);
    if (!rows.empty()) {
        EXPECT_EQ(rows.front(), (Row{QString("v"), QString("n"), QString("p")}));
    }
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i] != Row{QString("k"), QString::number(i), QString(kPadding)}) {
            ADD_FAILURE() << "row " << i << " is not line " << i;
            break;
        }
    }
    return rows.size();
}

TEST_F(Cli, StopSignalsKeepTheRowsSentAndEndWithTheSignalsStatus) {
    constexpr int kLines = 1000000;
    const QString file = numberedLines(dir, kLines);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const QString database = dir.file(QString("signal%1.db").arg(signal));
        QProcess process;
        // Started as from a terminal: a test run in a background job would pass on an ignored SIGINT.
        process.setChildProcessModifier([signal] { std::signal(signal, SIG_DFL); });
        const QString report = dir.file(QString("signal%1.json").arg(signal));
        start(process, {"--server", "sqlite", "--database", database, "--report", report, file});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(waitForRows(database, "NewTable1", process));
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + signal);
        const QByteArray err = process.readAllStandardError();
        EXPECT_EQ(process.readAllStandardOutput(), "");

        // A prefix of the file, committed, and the cancel message and the report name its size.
        const size_t stored = expectCommittedPrefix(database);
        EXPECT_LT(stored, size_t(kLines) + 1);
        EXPECT_TRUE(
            err.startsWith(QStringLiteral("lodestave-import: Import cancelled.\nlodestave-import: "
                                          "NewTable1 was cut short: it holds the first %L1 rows of %2.\n"
                                          "lodestave-import: 0 of 1 file imported, %3 rows stored, ")
                               .arg(stored)
                               .arg(file)
                               .arg(grouped(qint64(stored)))
                               .toUtf8()))
            << err.toStdString();
        const QJsonObject json = readJson(report);
        EXPECT_EQ(json["outcome"], "cancelled");
        const QJsonObject cut = json["files"][0].toObject();
        EXPECT_EQ(cut["state"], "cut short");
        EXPECT_EQ(cut["rowsStored"].toInteger(), qint64(stored));
    }
}

// On a terminal the progress line shows the share of the file done and the rows, with their rate and the time
// left once they can be told, as the window does; the last line still stands whole on a line of its own.
TEST_F(Cli, OnATerminalTheProgressShowsTheShareTheRowsTheRateAndTheTimeLeft) {
    const QString file = numberedLines(dir, 1000000);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const QByteArray side = ::ptsname(terminal);
    QProcess process;
    process.setChildProcessModifier([&side] {
        const int fd = ::open(side.constData(), O_RDWR);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    });
    start(process, sqlite() + QStringList{file});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray seen;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char bytes[4096];
            const ssize_t n = ::read(terminal, bytes, sizeof bytes);
            if (n <= 0) {
                break;  // the command ended and closed the terminal
            }
            seen.append(bytes, n);
        }
    }
    ::close(terminal);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    const QString text = QString::fromUtf8(seen);
    const QRegularExpression shown(
        R"(\r1/1 big\.csv: (\d{1,3})%, [\d,]+ rows(, [\d,]+ a second)?(, about \d+:\d\d left)? )"
        R"(\(\d+:\d\d elapsed\)\x1b\[K)");
    qsizetype lines = 0;
    for (auto it = shown.globalMatch(text); it.hasNext();) {
        EXPECT_LE(it.next().captured(1).toInt(), 100);
        ++lines;
    }
    EXPECT_GT(lines, 0) << text.left(400).toStdString();
    // Cleared before the last line, which a terminal shows with its own line end.
    EXPECT_TRUE(text.contains("\r\x1b[Klodestave-import: 1 of 1 file imported, 1,000,001 rows stored, "))
        << text.right(400).toStdString();
}

// A run killed outright at any moment (while rows are stored, while the log is copied into the database by
// the other thread) leaves a sound database: the rows already there are untouched and the new table holds a
// committed prefix of the file.
TEST_F(Cli, AKilledRunLeavesASoundDatabaseHoldingACommittedPrefix) {
    constexpr int kLines = 1000000;
    const QString file = numberedLines(dir, kLines);
    for (const int delayMs : {0, 150, 400}) {
        SCOPED_TRACE(delayMs);
        const QString database = dir.file(QString("killed%1.db").arg(delayMs));
        ASSERT_EQ(run({"--server", "sqlite", "--database", database, "--pattern", "Kept",
                       dir.write("kept.csv", "a\r\nx\r\ny\r\n")})
                      .exitCode,
                  0);
        QProcess process;
        start(process, {"--server", "sqlite", "--database", database, file});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(waitForRows(database, "NewTable1", process));
        process.waitForFinished(delayMs);
        ::kill(pid_t(process.processId()), SIGKILL);
        ASSERT_TRUE(process.waitForFinished(60000));

        EXPECT_EQ(testing::queryInt(database,
                                    "SELECT count(*) FROM pragma_integrity_check WHERE "
                                    "integrity_check <> 'ok'"),
                  0);
        EXPECT_EQ(readTable(database, "Kept"),
                  (std::vector<Row>{{QString("a")}, {QString("x")}, {QString("y")}}));
        expectCommittedPrefix(database);
    }
}

// Names are bytes: a name that is not UTF-8 is imported and reported with its own bytes. The shell builds the
// argument, as QProcess would re-encode it.
TEST_F(Cli, AFileNameThatIsNotUtf8IsImportedAndReportedUnderItsName) {
    dir.write("data.csv", "x,y\r\n1,2\r\n");
    dir.write("empty.csv", "");
    QProcess process;
    process.setWorkingDirectory(dir.path());
    isolate(process);
    process.start("/bin/sh",
                  {"-c",
                   "mv data.csv \"$(printf 'd\\377.csv')\"; mv empty.csv \"$(printf 'e\\376.csv')\"; "
                   "exec \"$0\" --server sqlite --database cli.db \"$(printf 'd\\377.csv')\" "
                   "\"$(printf 'e\\376.csv')\"",
                   LODESTAVE_BINARY_DIR "/lodestave-import"});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(readTable(db, "NewTable1"),
              (std::vector<Row>{{QString("x"), QString("y")}, {QString("1"), QString("2")}}));
    EXPECT_TRUE(
        process.readAllStandardError().startsWith("e\xfe.csv: e\xfe.csv holds no lines. [step 170]\n"));
}

TEST_F(Cli, OutputToAPipeWithoutReaderCostsNoRow) {
    constexpr int kPairs = 10000;
    QByteArray text = "a,b\n";
    for (int i = 0; i < kPairs; ++i) {
        text += "1,2\n1,2,3\n";  // the second line of each pair is refused and reported
    }
    const QString file = dir.write("refused.csv", text);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // the reader is gone before the first line is written
    QProcess process;
    process.setChildProcessModifier([fd = fds[1]] {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    });
    start(process, sqlite() + QStringList{file});
    ::close(fds[1]);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM NewTable1"), 1 + kPairs);
}

TEST_F(Cli, TwoRunsSharingTheWorkingCopyTakeTurnsAndEachStoresItsOwnRows) {
    QByteArray a = "k,v\n", b = "k,v\n";
    for (int i = 0; i < 200000; ++i) {
        a += "A" + QByteArray::number(i) + ",x\n";
    }
    for (int i = 0; i < 1000; ++i) {
        b += "B" + QByteArray::number(i) + ",y\n";
    }
    const QString fileA = dir.write("a.csv", a), fileB = dir.write("b.csv", b);
    const auto start = [&](QProcess& p, const QString& database, const QString& file) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TEMP", dir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(LODESTAVE_BINARY_DIR "/lodestave-import"),
                {"--server", "sqlite", "--database", database, file});
        return p.waitForStarted();
    };
    // While another holder keeps the working copy, a run says that it waits, and goes on once it is free.
    QLockFile holder(dir.file("upload.txt.lock"));
    ASSERT_TRUE(holder.tryLock(0));
    QProcess first, second;
    ASSERT_TRUE(start(first, dir.file("a.db"), fileA));
    ASSERT_TRUE(start(second, dir.file("b.db"), fileB));
    QByteArray waitLine;
    first.setReadChannel(QProcess::StandardError);
    while (!waitLine.contains('\n') && first.waitForReadyRead(10000)) {
        waitLine += first.readAllStandardError();
    }
    EXPECT_EQ(waitLine, "Waiting for another import to end: it is using the working copy " +
                            QFile::encodeName(dir.file("upload.txt")) + ".\n");
    holder.unlock();
    for (QProcess* p : {&first, &second}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_EQ(p->readAllStandardOutput(), "");
    }
    EXPECT_EQ(testing::queryInt(dir.file("a.db"), "SELECT count(*) FROM NewTable1 WHERE k GLOB 'A*'"),
              200000);
    EXPECT_EQ(testing::queryInt(dir.file("a.db"), "SELECT count(*) FROM NewTable1"), 200001);
    EXPECT_EQ(testing::queryInt(dir.file("b.db"), "SELECT count(*) FROM NewTable1 WHERE k GLOB 'B*'"), 1000);
    EXPECT_EQ(testing::queryInt(dir.file("b.db"), "SELECT count(*) FROM NewTable1"), 1001);
}

}  // namespace
}  // namespace lodestave
