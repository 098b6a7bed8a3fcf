#include "core/failure.h"
#include "db/odbc_connection.h"
#include "db/sqlite_connection.h"
#include "import/read/line_reader.h"
#include "import/read/source_file.h"
#include "import/read/working_copy.h"
#include "import/run/import_run.h"
#include "import/write/batch_writer.h"
#include "support/fake_dialogs.h"
#include "support/odbc_drivers.h"
#include "support/run_reports.h"
#include "support/sqlite_reader.h"
#include "support/tds_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::queryInt;
using testing::readTable;
using testing::Report;
using testing::Row;
using testing::ScopedEnv;
using testing::TempDir;

const SqlValue N = std::nullopt;

// An import run against a real SQLite file, with the working copy in the test's own folder.
class Import : public ::testing::Test {
  protected:
    RunOutcome run(const QStringList& files, const ImportOptions& options = {}) {
        ImportRun importRun(dialogs, tables, hooks, factory);
        return importRun.run(files, options, settings);
    }
    QString write(const QString& name, const QByteArray& bytes) { return dir.write(name, bytes); }
    QByteArray workingCopy() const {
        QFile file(dir.file("upload.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    std::vector<Report> reports() const { return testing::runReports(dialogs.errors); }
    std::vector<int> reportedLines() const {
        std::vector<int> lines;
        for (const Report& r : reports()) {
            lines.push_back(r.line);
        }
        return lines;
    }
    // The CREATE TABLE text SQLite keeps for a table, as it was sent.
    QString schema(const QString& table) const {
        for (const Row& row : readTable(settings.database, "sqlite_master")) {
            if (row[1] == table) {
                return *row[4];
            }
        }
        return "(no table)";
    }
    void makeTable(const QString& sql) {
        auto c = Connection::open(settings);
        c->execute(sql);
        c->close();
    }
    static ImportOptions appendTo(const QString& table, bool skipHeader = false) {
        ImportOptions options;
        options.mode = TableMode::Append;
        options.appendTable = table;
        options.skipHeaderOnAppend = skipHeader;
        return options;
    }
    static ImportOptions typedNames() {
        ImportOptions options;
        options.headerRule = HeaderRule::Typed;
        return options;
    }

    TempDir dir;
    ScopedEnv temp{"TEMP", QFile::encodeName(dir.path())};
    ConnectionSettings settings{"sqlite", "5000", "", "", dir.file("import.db")};
    FakeDialogs dialogs;
    StringTableList tables;
    ImportHooks hooks;
    ConnectionFactory factory = &Connection::open;
};

TEST_F(Import, TheWorkingCopyHoldsTheDataLinesEachEndedByCrLf) {
    ImportOptions keep;  // create mode, names from the first line: the first line is data
    ImportOptions skip;  // the first line only names the columns
    skip.headerOnly = true;
    struct Case {
        QByteArray source;
        ImportOptions options;
        QByteArray copy;
    };
    const Case cases[] = {
        {"Name,State\r\nDorun,NH\r\nJane,MA\r\n", skip, "Dorun,NH\r\nJane,MA\r\n"},
        {"Name,State\r\nDorun,NH\r\nJane,MA\r\n", keep, "Name,State\r\nDorun,NH\r\nJane,MA\r\n"},
        {"Name,State\nDorun,NH\nJane,MA\n", skip, "Dorun,NH\r\nJane,MA\r\n"},
        {"a\rb\rc", keep, "a\r\nb\r\nc\r\n"},
        {"a\nb\r\nc", keep, "a\nb\r\nc\r\n"},
        {"a\r\n\r\n", keep, "a\r\n\r\n"},
        {"a\r\r\nb", keep, "a\r\n\r\nb\r\n"},
        {"a\nb\n\nc", keep, "a\r\nb\r\n\r\nc\r\n"},
        {"\xEF\xBB\xBFName\r\nx", keep, "Name\r\nx\r\n"},
        {"caf\xE9,\x80x\r\nZo\xC3\xAB,x", keep, "caf\xC3\xA9,\xE2\x82\xACx\r\nZo\xC3\xAB,x\r\n"},
        {"header only\r\n", skip, ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        tables = StringTableList();
        settings.database = dir.file(QString("copy%1.db").arg(++i));
        const QString path = write(QString("copy%1.txt").arg(i), c.source);
        EXPECT_EQ(run({path}, c.options), RunOutcome::Done);
        EXPECT_EQ(workingCopy(), c.copy);
    }
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
}

TEST_F(Import, TheWorkingCopyIsPrivateAndNeverWrittenThroughALink) {
    const QString elsewhere = write("elsewhere.txt", "untouched");
    ASSERT_TRUE(QFile::link(elsewhere, dir.file("upload.txt")));
    EXPECT_EQ(run({write("a.csv", "x,y\r\n1,2\r\n")}), RunOutcome::Done);
    const QFileInfo copy(dir.file("upload.txt"));
    EXPECT_FALSE(copy.isSymLink());
    EXPECT_EQ(copy.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(workingCopy(), "x,y\r\n1,2\r\n");
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "untouched");
}

TEST_F(Import, WithoutTempTheWorkingCopyLivesInAFolderOfTheUsersOwn) {
    ScopedEnv noTemp("TEMP", std::nullopt);
    const QString runtime = dir.file("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    EXPECT_EQ(workingCopyPath(), runtime + "/lodestave/upload.txt");
    EXPECT_EQ(QFileInfo(runtime + "/lodestave").permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                                   QFile::ExeOwner | QFile::ReadUser |
                                                                   QFile::WriteUser | QFile::ExeUser);
    // A folder that others can enter is not used.
    QFile::setPermissions(runtime + "/lodestave", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther);
    EXPECT_THROW(workingCopyPath(), Failure);
}

TEST_F(Import, NamesFromTheFirstLineMakeTheTableAndTheHeaderIsItsFirstRow) {
    EXPECT_EQ(run({write("people.csv", "First Name,e-mail,,Zip\r\nAnn,a@x.org,,03801\r\n")}),
              RunOutcome::Done);
    EXPECT_EQ(schema("NewTable1"), "CREATE TABLE [NewTable1]([FirstName] TEXT, [email] TEXT, [Zip] TEXT)");
    // Four fields against three columns: the database refuses both rows, one report each.
    EXPECT_EQ(reportedLines(), (std::vector<int>{240, 240}));
    EXPECT_EQ(reports()[0].description, "table NewTable1 has 3 columns but 4 values were supplied");

    // File 1 meets its name in the table list now; file 2 is made all the same.
    EXPECT_EQ(run({write("one.csv", "only\r\nx\r\n"), write("two.csv", "Name,City\r\nO'Hara,Zürich\r\n")}),
              RunOutcome::TablesExist);
    EXPECT_EQ(schema("NewTable1"), "CREATE TABLE [NewTable1]([FirstName] TEXT, [email] TEXT, [Zip] TEXT)");
    EXPECT_EQ(readTable(settings.database, "NewTable2"),
              (std::vector<Row>{{QString("Name"), QString("City")}, {QString("O'Hara"), QString("Zürich")}}));
    EXPECT_EQ(tables.entries(), (QStringList{"NewTable2", "NewTable1"}));
}

TEST_F(Import, AHeaderLineNamesEveryColumnAndANameCleanedAwayIsReported) {
    ImportOptions header;
    header.headerOnly = true;
    struct Case {
        const char* line;
        ImportOptions options;
        const char* schema;  // of NewTable<n>; empty: no table, one report naming the field
    };
    const Case cases[] = {
        {"a,,c", header, "[a] TEXT, [Column2] TEXT, [c] TEXT"},
        {"Name,City,name", header, "[Name] TEXT, [City] TEXT, [name_2] TEXT"},
        {"Имя,Фамилия", header, "[Имя] TEXT, [Фамилия] TEXT"},
        {"!!!,b", header, "[Column1] TEXT, [b] TEXT"},
        {"!!!,b", {}, ""},
        {"a,Имя", {}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ++n;
        ImportOptions options = c.options;
        options.namePattern = QString("T%1").arg(n);
        dialogs.errors.clear();
        const QString path = write(QString("h%1.csv").arg(n), QByteArray(c.line) + "\r\n1,2,3\r\n");
        run({path}, options);
        if (*c.schema) {
            EXPECT_EQ(schema(options.namePattern), QString("CREATE TABLE [T%1](%2)").arg(n).arg(c.schema));
            continue;
        }
        EXPECT_EQ(schema(options.namePattern), "(no table)");
        ASSERT_EQ(reports().size(), 1u);
        EXPECT_EQ(reports()[0].line, 208);
        EXPECT_TRUE(reports()[0].description.contains(path)) << reports()[0].description.toStdString();
    }
}

// Debian's own table of releases: a header of 8 names, and older releases without the last fields.
TEST_F(Import, ShortRowsArePaddedWithNullWhenAskedAndRefusedOtherwise) {
    const QString releases = "/usr/share/distro-info/debian.csv";
    QFile file(releases);
    if (!file.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "distro-info-data is not installed";
    }
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    const qsizetype columns = lines[0].count(',') + 1;
    qsizetype shortRows = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        shortRows += lines[i].count(',') + 1 < columns ? 1 : 0;
    }
    ASSERT_GT(shortRows, 0);
    for (const bool pad : {false, true}) {
        SCOPED_TRACE(pad ? "padded" : "refused");
        ImportOptions options;
        options.headerOnly = true;
        options.padShortRows = pad;
        options.namePattern = pad ? "Padded" : "Plain";
        ImportRun importRun(dialogs, tables, hooks, factory);
        importRun.run({releases}, options, settings);
        const FileOutcome& f = importRun.report().files.at(0).outcome;
        EXPECT_EQ(f.rowsPadded, pad ? shortRows : 0);
        EXPECT_EQ(qsizetype(f.refused.size()), pad ? 0 : shortRows);
        const std::vector<Row> rows = readTable(settings.database, options.namePattern);
        ASSERT_EQ(qsizetype(rows.size()), pad ? lines.size() - 1 : lines.size() - 1 - shortRows);
        if (pad) {
            // Buzz, the first release, has no LTS end: NULL, not an empty text.
            EXPECT_EQ(rows[0][1], SqlValue("Buzz"));
            EXPECT_EQ(rows[0][6], N);
            EXPECT_EQ(rows[0][7], N);
        }
    }
    // Appending the same file to the padded table pads the same rows.
    ImportOptions append = appendTo("Padded", true);
    append.padShortRows = true;
    ImportRun again(dialogs, tables, hooks, factory);
    again.run({releases}, append, settings);
    EXPECT_EQ(again.report().files.at(0).outcome.rowsPadded, shortRows);
    EXPECT_EQ(queryInt(settings.database, "SELECT COUNT(*) FROM Padded"), 2 * (lines.size() - 1));
}

TEST_F(Import, TypesFromTheDataMakeColumnsThatSortAndCompareAsNumbers) {
    ImportOptions options;
    options.headerOnly = true;
    options.typesFromData = true;
    // id: whole numbers, the first row's empty; zip: a leading zero keeps it text; amount: decimals; big:
    // beyond 32 bits; sci: an exponent; day: one impossible date keeps it text; none: never a value.
    const QString path = write("typed.csv",
                               "id,zip,amount,big,sci,day,none\r\n"
                               ",007,-0.50,2147483648,1e5,2024-02-29,\r\n"
                               "10,12345,3.25,-9223372036854775808,2.5,2024-02-30,\r\n"
                               "9,99999,100,1,-1E-3,2023-12-31,\r\n");
    ASSERT_EQ(run({path}, options), RunOutcome::Done);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    EXPECT_EQ(
        schema("NewTable1"),
        "CREATE TABLE [NewTable1]([id] INTEGER, [zip] TEXT, [amount] NUMERIC, [big] INTEGER, [sci] REAL, "
        "[day] TEXT, [none] TEXT)");
    const QString db = settings.database;
    // Numbers sort as numbers; the empty first field is NULL, not an empty text in a number column.
    EXPECT_EQ(queryInt(db, "SELECT COUNT(*) FROM NewTable1 WHERE id IS NULL"), 1);
    EXPECT_EQ(queryInt(db, "SELECT MIN(id) FROM NewTable1"), 9);  // as texts '10' would come first
    EXPECT_EQ(queryInt(db, "SELECT COUNT(*) FROM NewTable1 WHERE typeof(big) = 'integer'"), 3);
    EXPECT_EQ(queryInt(db, "SELECT COUNT(*) FROM NewTable1 WHERE zip = '007'"), 1);
    EXPECT_EQ(queryInt(db, "SELECT SUM(amount * 100) FROM NewTable1"), 10275);

    // Quoted fields, and the lines turn out to end at carriage returns after two that ended at line feeds:
    // the reading starts over, and nothing of the first reading stays. The first record is then
    // "a,b\n1,2\n3,4", whose fields name the columns a, b1, 23 and 4; the one row holds 5 and 6.
    options.quotes = true;
    options.padShortRows = true;
    options.namePattern = "Again";
    ASSERT_EQ(run({write("again.csv", "a,b\n1,2\n3,4\r5,6\r")}, options), RunOutcome::Done);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    EXPECT_EQ(schema("Again"), "CREATE TABLE [Again]([a] INTEGER, [b1] INTEGER, [23] TEXT, [4] TEXT)");
    EXPECT_EQ(readTable(db, "Again"), (std::vector<Row>{{QString("5"), QString("6"), N, N}}));
}

TEST_F(Import, EachFileGetsTheTableOfItsListPosition) {
    const QString a = write("a.csv", "Name,State\r\nDorun,NH\r\n");
    tables = StringTableList({"newtable2"});
    EXPECT_EQ(run({a, a, a}), RunOutcome::TablesExist);
    EXPECT_EQ(schema("NewTable1"), "CREATE TABLE [NewTable1]([Name] TEXT, [State] TEXT)");
    EXPECT_EQ(schema("NewTable2"), "(no table)");
    EXPECT_EQ(readTable(settings.database, "NewTable3"),
              (std::vector<Row>{{QString("Name"), QString("State")}, {QString("Dorun"), QString("NH")}}));
    EXPECT_EQ(tables.entries(), (QStringList{"NewTable3", "NewTable1", "newtable2"}));
    // Any skipped file decides the end message, not only the last.
    EXPECT_EQ(dialogs.messages, QStringList{"Table(s) already exist."});
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(Import, ANameTakenByAnEarlierFileSkipsTheLaterOnes) {
    const QString a = write("a.csv", "Name\r\nx\r\n");
    ImportOptions options;
    options.namePattern = "Fixed";
    EXPECT_EQ(run({a, a, a}, options), RunOutcome::TablesExist);
    EXPECT_EQ(readTable(settings.database, "Fixed").size(), 2u);
    EXPECT_EQ(tables.entries(), QStringList{"Fixed"});
    EXPECT_EQ(dialogs.messages, QStringList{"Table(s) already exist."});

    // An empty pattern makes no table and says nothing about it.
    dialogs.messages.clear();
    options.namePattern = "";
    EXPECT_EQ(run({a}, options), RunOutcome::Done);
    EXPECT_EQ(tables.entries(), QStringList{"Fixed"});
    EXPECT_EQ(dialogs.messages, QStringList{"Done."});
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(Import, TypedNamesAreAskedPerColumnAndTheFirstLineIsNotARow) {
    dialogs.inputAnswers = {"Id", "Full name", "City", "Id2", ""};
    const QString file = write("a.csv", "1,2,3\r\n7,Ann,Rye\r\n");
    const QString headerOnly = write("b.csv", "h1,h2\r\n");
    EXPECT_EQ(run({file, headerOnly}, typedNames()), RunOutcome::Done);
    EXPECT_EQ(
        dialogs.prompts,
        (QStringList{"Enter name for column #1:", "Enter name for column #2:", "Enter name for column #3:",
                     "Enter name for column #1:", "Enter name for column #2:"}));
    EXPECT_EQ(dialogs.inputTitles, QStringList(5, "Lodestave"));
    EXPECT_EQ(dialogs.inputDefaults, QStringList(5, ""));
    EXPECT_EQ(schema("NewTable1"), "CREATE TABLE [NewTable1]([Id] TEXT, [Fullname] TEXT, [City] TEXT)");
    EXPECT_EQ(readTable(settings.database, "NewTable1"),
              (std::vector<Row>{{QString("7"), QString("Ann"), QString("Rye")}}));
    // The second question was cancelled: no table, no entry, no report.
    EXPECT_EQ(schema("NewTable2"), "(no table)");
    EXPECT_EQ(tables.entries(), QStringList{"NewTable1"});
    EXPECT_TRUE(dialogs.errors.isEmpty());

    // A file that is all header still gets its table, with no rows.
    dialogs.inputAnswers = {"a", "b"};
    ImportOptions options = typedNames();
    options.namePattern = "Empty[counter]";
    EXPECT_EQ(run({write("c.csv", "x,y")}, options), RunOutcome::Done);
    EXPECT_EQ(schema("Empty1"), "CREATE TABLE [Empty1]([a] TEXT, [b] TEXT)");
    EXPECT_TRUE(readTable(settings.database, "Empty1").empty());
}

TEST_F(Import, FilesThatCannotMakeATableAreReportedAndSkipped) {
    makeTable("CREATE TABLE [NewTable2]([keep] TEXT);");
    const QString noNames = write("nonames.csv", ",,\r\nx,y,z\r\n");
    const QString taken = write("taken.csv", "a\r\nrow\r\n");
    EXPECT_EQ(run({noNames, taken}), RunOutcome::Done);
    EXPECT_EQ(reports(),
              (std::vector<Report>{{"The first line of " + noNames + " gives no column names.", 208},
                                   {"table [NewTable2] already exists", 208}}));
    EXPECT_EQ(schema("NewTable1"), "(no table)");
    // The refused table's rows are not sent into the table that had the name, nor is the name listed.
    EXPECT_TRUE(readTable(settings.database, "NewTable2").empty());
    EXPECT_TRUE(tables.entries().isEmpty());

    dialogs.errors.clear();
    const QString blank = write("blank.csv", "\r\nx\r\n");
    EXPECT_EQ(run({blank}, typedNames()), RunOutcome::Done);
    EXPECT_TRUE(dialogs.prompts.isEmpty());
    EXPECT_EQ(reports(),
              (std::vector<Report>{{"The first line of " + blank + " gives no column names.", 208}}));

    dialogs.errors.clear();
    ImportOptions bracket;
    bracket.namePattern = "T[COUNTER]";
    EXPECT_EQ(run({taken}, bracket), RunOutcome::Done);
    EXPECT_EQ(reports(), (std::vector<Report>{{"Table name T[COUNTER] cannot contain ].", 182}}));
    dialogs.errors.clear();
    EXPECT_EQ(run({taken}, appendTo("x]y")), RunOutcome::Done);
    EXPECT_EQ(reports(), (std::vector<Report>{{"Table name x]y cannot contain ].", 312}}));
}

TEST_F(Import, SourcesThatCannotBeReadAreReportedAndNeverImportAStaleCopy) {
    const QString good = write("good.csv", "Name\r\nfirst\r\n");
    const QString vanished = write("vanished.csv", "Name\r\nvanished\r\n");
    ASSERT_TRUE(QFile::remove(vanished));
    const QString folder = dir.file("folder.csv");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString empty = write("empty.csv", "");
    const QString last = write("last.csv", "Other\r\nlast\r\n");
    EXPECT_EQ(run({good, vanished, folder, empty, last}), RunOutcome::Done);
    const std::vector<Report> r = reports();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].line, 126);
    EXPECT_TRUE(r[0].description.contains(vanished)) << r[0].description.toStdString();
    EXPECT_EQ(r[1], (Report{folder + " is a folder, not a file.", 126}));
    EXPECT_EQ(r[2], (Report{empty + " holds no lines.", 170}));
    for (const char* table : {"NewTable2", "NewTable3", "NewTable4"}) {
        EXPECT_EQ(schema(table), "(no table)") << table;
    }
    EXPECT_EQ(schema("NewTable5"), "CREATE TABLE [NewTable5]([Other] TEXT)");
    EXPECT_EQ(workingCopy(), "Other\r\nlast\r\n");
    EXPECT_EQ(dialogs.messages, QStringList{"Done."});
}

TEST_F(Import, EmptyLinesSendNothingAndARefusedRowCostsThatRowOnly) {
    makeTable("CREATE TABLE [t]([a] TEXT, [b] TEXT);");
    std::vector<Row> expected;
    QByteArray lines;
    for (int i = 0; i < 12000; ++i) {  // more than one batch on either side of the refused rows
        if (i == 5000 || i == 11000) {
            lines += "only one field\r\n\r\n";
        }
        lines += QByteArray::number(i) + ",x\r\n";
        expected.push_back({QString::number(i), QString("x")});
    }
    EXPECT_EQ(run({write("rows.csv", lines)}, appendTo("t")), RunOutcome::Done);
    EXPECT_EQ(reports(), (std::vector<Report>{{"table t has 2 columns but 1 values were supplied", 352},
                                              {"table t has 2 columns but 1 values were supplied", 352}}));
    EXPECT_EQ(readTable(settings.database, "t"), expected);
}

TEST_F(Import, AppendingComparesTheFirstDataLineWithTheTablesColumns) {
    makeTable("CREATE TABLE [People]([Name] TEXT, [State] TEXT, [Zip] TEXT);");
    const QString matching = write("match.csv", "Name,State,Zip\r\nDorun,NH,\r\n");
    const QString trailing = write("trailing.csv", "a,b,\r\n");
    const QString shorter = write("short.csv", "a,b\r\nc,d,e\r\n");
    const QString headerOnly = write("header.csv", "Name,State,Zip\r\n");
    EXPECT_EQ(run({matching, shorter, trailing}, appendTo("People")), RunOutcome::Done);
    EXPECT_EQ(
        dialogs.messages,
        (QStringList{"The columns in the text file and the columns in the table must be identical.\r\n\r\n" +
                         shorter + " was split by , and has 2 columns. The table People has 3 columns.",
                     "Done."}));
    EXPECT_EQ(readTable(settings.database, "People"),
              (std::vector<Row>{{QString("Name"), QString("State"), QString("Zip")},
                                {QString("Dorun"), QString("NH"), N},
                                {QString("a"), QString("b"), N}}));

    dialogs.messages.clear();
    EXPECT_EQ(run({matching, headerOnly}, appendTo("People", true)), RunOutcome::Done);
    EXPECT_EQ(
        dialogs.messages,
        (QStringList{"The columns in the text file and the columns in the table must be identical.\r\n\r\n" +
                         headerOnly + " was split by , and has 0 columns. The table People has 3 columns.",
                     "Done."}));
    EXPECT_EQ(readTable(settings.database, "People").size(), 4u);
    EXPECT_TRUE(dialogs.errors.isEmpty());

    // A table that is gone: reported, and nothing is sent for the file.
    EXPECT_EQ(run({matching}, appendTo("Gone")), RunOutcome::Done);
    EXPECT_EQ(reports(), (std::vector<Report>{{"no such table: Gone", 312}}));
}

// A first line that names the columns sends each field to the column of its name, whatever the order, the
// letter case or the characters the clean-up drops; a column the file leaves out gets its default. A name the
// table lacks, or a column named twice, costs the whole file before any row is sent; the next file is stored.
TEST_F(Import, AppendingByNameFillsTheColumnsTheFirstLineNames) {
    LODESTAVE_NEEDS_ODBC_DRIVER("SQLite3");
    const QString reordered =
        write("reordered.csv", "name,ID,Amount ($),city\r\nZoe,9,1,Oslo\r\nAl,10,,Rome\r\n");
    const QString unknown = write("unknown.csv", "id,Town,NAME,name\r\n1,x,y,z\r\n");
    const QString fewer = write("fewer.csv", "city,id\r\nBern,11\r\n");
    ImportOptions options = appendTo("People");
    options.headerOnly = true;
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "embedded");
        dialogs.errors.clear();
        settings.database = dir.file(odbc ? "odbc.db" : "embedded.db");
        makeTable(
            "CREATE TABLE People(id INTEGER, name TEXT, city TEXT, amount REAL, note TEXT DEFAULT 'none');");
        if (odbc) {
            factory = [db = settings.database](const ConnectionSettings&) -> std::unique_ptr<Connection> {
                return OdbcConnection::open("DRIVER=SQLite3;SyncPragma=OFF;Database=" + db);
            };
        }
        EXPECT_EQ(run({reordered, unknown, fewer}, options), RunOutcome::Done);
        EXPECT_EQ(readTable(settings.database, "People"),
                  (std::vector<Row>{
                      {QString("9"), QString("Zoe"), QString("Oslo"), QString("1.0"), QString("none")},
                      {QString("10"), QString("Al"), QString("Rome"), N, QString("none")},
                      {QString("11"), N, QString("Bern"), N, QString("none")}}));
        EXPECT_EQ(
            reports(),
            (std::vector<Report>{{"The columns named in the first line of " + unknown +
                                      " must be columns of the table People, each named once: \"Town\", "
                                      "\"name\" twice. The file is not imported.",
                                  322}}));
    }
}

// The reading rules, written out here so that the expected rows never come from the code under test.
// A line is cut at every occurrence of the separator, taken literally, left to right; an empty line has
// no field, and an empty separator leaves the line one field.
QStringList splitLiterally(const QString& line, const QString& separator) {
    if (line.isEmpty()) {
        return {};
    }
    if (separator.isEmpty()) {
        return {line};
    }
    QStringList fields;
    qsizetype start = 0;
    for (qsizetype at; (at = line.indexOf(separator, start)) >= 0; start = at + separator.size()) {
        fields << line.mid(start, at - start);
    }
    fields << line.mid(start);
    return fields;
}

// The row a line's fields store: each field's text, except that an empty first field is the empty text and
// any later empty field is NULL.
Row storedRow(const QStringList& fields) {
    Row row;
    for (qsizetype k = 0; k < fields.size(); ++k) {
        row.push_back(fields[k].isEmpty() && k > 0 ? N : SqlValue(fields[k]));
    }
    return row;
}

// Lines with every kind of field the split and the value rules meet, with what the split must give.
struct Generated {
    QByteArray bytes;
    std::vector<Row> rows;
};

Generated generate(const QString& separator, const QByteArray& lineEnd, int count, quint32 seed) {
    QRandomGenerator random(seed);
    const QStringList pieces{"plain",  "O'Brien", "''",        "a,b",   "\"quoted\"",  "Zoë Ørsted",
                             "日本語", "😀",       " spaced ",  "NULL",  "back\\slash", "x|y",
                             "l'été",  "%_",      "tab\there", "12.50", "-",           "a;b"};
    QStringList usable;
    for (const QString& piece : pieces) {
        if (!piece.contains(separator)) {
            usable << piece;
        }
    }
    Generated g;
    const int fields = 5;
    QStringList header;
    for (int k = 0; k < fields; ++k) {
        header << QString("c%1").arg(k);
    }
    QStringList lines{header.join(separator)};
    for (int i = 0; i < count; ++i) {
        QStringList row;
        for (int k = 0; k < fields; ++k) {
            // Empty fields in every position, the last one making a trailing separator.
            row << (random.bounded(5) == 0 ? QString() : usable[random.bounded(int(usable.size()))]);
        }
        lines << row.join(separator);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (i % 7 == 3) {
            // Every seventh line in Windows-1252, which is not valid UTF-8 once it holds an accent.
            line.replace("日本語", "é").replace("😀", "€");
            for (const QChar c : line) {
                g.bytes += c == QChar(0x20AC) ? '\x80' : char(c.unicode());
            }
        } else {
            g.bytes += line.toUtf8();
        }
        g.bytes += lineEnd;
        g.rows.push_back(storedRow(splitLiterally(line, separator)));
    }
    return g;
}

TEST_F(Import, EveryValueComesBackAsTheSplitGaveIt) {
    struct Case {
        QString separator;
        QByteArray lineEnd;
        QByteArray prefix;
    };
    const Case cases[] = {
        {",", "\r\n", ""},     {"||", "\r", ""}, {";", "\n", "\xEF\xBB\xBF"},
        {"<sep>", "\r\n", ""}, {"\t", "\n", ""}, {"§", "\r\n", "\xEF\xBB\xBF"},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("separator " + c.separator.toStdString());
        const Generated g = generate(c.separator, c.lineEnd, 400, quint32(++i));
        ImportOptions options;
        options.separator = c.separator;
        options.namePattern = QString("RoundTrip%1").arg(i);
        EXPECT_EQ(run({write(QString("round%1.txt").arg(i), c.prefix + g.bytes)}, options), RunOutcome::Done);
        EXPECT_EQ(readTable(settings.database, options.namePattern), g.rows);
    }
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
}

TEST_F(Import, OdbcAndTheEmbeddedEngineStoreTheSameRows) {
    LODESTAVE_NEEDS_ODBC_DRIVER("SQLite3");
    Generated g = generate("|", "\r\n", 500, 99);
    g.bytes += "\r\nrefused|row\r\nlast|||x|\r\n";
    const QString file = write("both.txt", g.bytes);
    ImportOptions options;
    options.separator = "|";
    std::vector<std::vector<Report>> reported;
    std::vector<std::vector<Row>> stored;
    for (const bool odbc : {false, true}) {
        SCOPED_TRACE(odbc ? "ODBC" : "embedded");
        dialogs.errors.clear();
        settings.database = dir.file(odbc ? "odbc.db" : "embedded.db");
        tables = StringTableList();
        if (odbc) {
            // No sync per row: the rows stored are the same, the test much quicker.
            factory = [db = settings.database](const ConnectionSettings&) -> std::unique_ptr<Connection> {
                return OdbcConnection::open("DRIVER=SQLite3;SyncPragma=OFF;Database=" + db);
            };
        }
        EXPECT_EQ(run({file}, options), RunOutcome::Done);
        reported.push_back(reports());
        stored.push_back(readTable(settings.database, "NewTable1"));
    }
    g.rows.push_back({QString("last"), N, N, QString("x"), N});
    EXPECT_EQ(stored[0], g.rows);
    EXPECT_EQ(stored[1], stored[0]);
    ASSERT_EQ(reported[0].size(), 1u);
    ASSERT_EQ(reported[1].size(), 1u);
    EXPECT_EQ(reported[0][0].line, 240);
    EXPECT_EQ(reported[1][0].line, 240);
}

TEST_F(Import, CancelSendsNothingMoreAfterTheRowUnderWay) {
    makeTable("CREATE TABLE [t]([a] TEXT);");
    QByteArray lines;
    for (int i = 0; i < 400000; ++i) {
        lines += QByteArray::number(i) + "\n";
    }
    const QString file = write("many.txt", lines);
    ImportRun* current = nullptr;
    qint64 sentAtCancel = -1;
    hooks.progress = [&](const ImportProgress& p) {
        if (p.linesSent > 0 && sentAtCancel < 0) {
            sentAtCancel = p.linesSent;
            current->cancel();
        }
    };
    ImportRun importRun(dialogs, tables, hooks, factory);
    current = &importRun;
    EXPECT_EQ(importRun.run({file, file}, appendTo("t"), settings), RunOutcome::Cancelled);
    ASSERT_GT(sentAtCancel, 0);
    EXPECT_LT(sentAtCancel, 400000);
    EXPECT_EQ(queryInt(settings.database, "SELECT count(*) FROM t"), sentAtCancel);
    // The first line stays exactly as it was; then the table cut short and the file never started.
    EXPECT_EQ(dialogs.messages,
              QStringList{QString("Import cancelled.\r\nt was cut short: %L1 rows of %2 were added "
                                  "to it.\r\nNot started:\r\n%2")
                              .arg(sentAtCancel)
                              .arg(file)});
}

// The rejects file holds the refused lines as the run read them, even when the source is cut short or
// replaced while its rows are sent: the header, a Windows-1252 line, a line ended by a lone CR.
TEST_F(Import, RejectsHoldTheLinesTheRunReadThoughTheSourceChangedAfterwards) {
    ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(dir.file("state")));
    const QByteArray source = "a,b\r\n1,2\r\n3\xe9\r\n4,5\r\n6,7,8\r9,10";
    const QByteArray rejected = "a,b\r\n3\xe9\r\n6,7,8\r";
    struct Case {
        const char* name;
        bool replace;  // another file put at the path; else the file itself cut to nothing
    };
    for (const Case c : {Case{"cut short", false}, Case{"replaced", true}}) {
        SCOPED_TRACE(c.name);
        makeTable(QString("CREATE TABLE [%1]([a] TEXT, [b] TEXT);").arg(c.replace ? "r" : "t"));
        const QString file = write(QString("%1.csv").arg(c.replace), source);
        const QString rejects = dir.file(QString("rejects%1").arg(c.replace));
        ASSERT_TRUE(QDir().mkpath(rejects));
        bool changed = false;
        hooks.yieldEveryMs = 0;
        hooks.progress = [&](const ImportProgress& p) {
            if (changed || p.linesSent == 0) {
                return;
            }
            changed = true;
            if (c.replace) {
                const QString other = write("other.csv", "x,y\r\nchanged,3\r\n3\xe9,9\r\nlonger line\r\n");
                ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()),
                          0);
            } else {
                ASSERT_TRUE(QFile::resize(file, 0));
            }
        };
        ImportRun importRun(dialogs, tables, hooks, factory, RunSetup{.rejectsFolder = rejects});
        EXPECT_EQ(importRun.run({file}, appendTo(c.replace ? "r" : "t", true), settings), RunOutcome::Done);
        ASSERT_TRUE(changed);
        const FileReport& f = importRun.report().files.at(0);
        EXPECT_EQ(f.outcome.refused.lines(), (std::vector<qint64>{3, 5}));
        EXPECT_EQ(f.rejectsFile, rejects + "/1-" + QFileInfo(file).fileName());
        QFile written(f.rejectsFile);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), rejected);
        EXPECT_EQ(written.permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_TRUE(importRun.report().problems.isEmpty())
            << importRun.report().problems.join("\n").toStdString();
        // Nothing staged is left beside the working copy.
        EXPECT_EQ(QDir(dir.path()).entryList({"upload.txt.rejects*"}, QDir::Files), QStringList{});
    }
}

TEST_F(Import, AFiftyMegabyteLineIsOneRow) {
    makeTable("CREATE TABLE [big]([a] TEXT, [b] TEXT);");
    QByteArray line(50 * 1024 * 1024, 'x');
    line[123] = 'y';
    EXPECT_EQ(run({write("big.txt", line + ",end")}, appendTo("big")), RunOutcome::Done);
    EXPECT_TRUE(dialogs.errors.isEmpty());
    const std::vector<Row> rows = readTable(settings.database, "big");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0] == QString::fromLatin1(line));
    EXPECT_EQ(rows[0][1], QString("end"));
}

// Faults injected for real. Each checks the promise by counting: the rows stored plus the rows named in
// reports equal the data lines of the file.

// "<text>: N rows of <path> were not stored (lines F to L)." read back into its figures.
struct NotStored {
    qint64 count = 0, first = 0, last = 0;
};
NotStored notStored(const QString& description) {
    static const QRegularExpression shape(
        ": (\\d+) rows? of .* (?:was|were) not stored \\(lines? (\\d+)(?: to (\\d+))?\\)\\.$");
    const auto m = shape.match(description);
    if (!m.hasMatch()) {
        return {};
    }
    const qint64 first = m.captured(2).toLongLong();
    return {m.captured(1).toLongLong(), first, m.captured(3).isEmpty() ? first : m.captured(3).toLongLong()};
}

TEST_F(Import, AFullDatabaseStoresWhatFitsAndReportsTheRestOnce) {
    // The database may grow to 1.2 MB: far less than the rows need.
    factory = [](const ConnectionSettings& values) {
        std::unique_ptr<Connection> c = Connection::open(values);
        c->execute(
            QString("PRAGMA max_page_count = %1").arg(1200 * 1024 / SqliteConnection::kNewFilePageSize));
        return c;
    };
    makeTable("CREATE TABLE [t]([a] TEXT, [b] TEXT);");
    QByteArray lines = "header,row\r\n";
    const int rows = 30000;
    for (int i = 1; i <= rows; ++i) {
        lines += QByteArray::number(i) + ",some text to fill the pages " + QByteArray::number(i) + "\r\n";
    }
    const QString file = write("full.csv", lines);
    EXPECT_EQ(run({file}, appendTo("t", true)), RunOutcome::DatabaseFailed);
    const std::vector<Report> r = reports();
    ASSERT_EQ(r.size(), 1u) << dialogs.errors.join("\n").toStdString();
    EXPECT_EQ(r[0].line, 352);
    EXPECT_TRUE(r[0].description.startsWith("database or disk is full: ")) << r[0].description.toStdString();
    const long long stored = queryInt(settings.database, "SELECT count(*) FROM t");
    const NotStored lost = notStored(r[0].description);
    EXPECT_GT(stored, 0);
    EXPECT_EQ(stored + lost.count, rows);
    // The rows stored are the first ones; the report names the rest by their lines in the file.
    EXPECT_EQ(queryInt(settings.database, "SELECT max(CAST(a AS INTEGER)) FROM t"), stored);
    EXPECT_EQ(lost.first, stored + 2);
    EXPECT_EQ(lost.last, rows + 1);
}

// The same through FreeTDS: the server answers every row beyond what fits with ASE's error 1105 (the log or
// the database full). The file is reported once; the next file, on a connection of its own, is stored.
TEST_F(Import, OnTheAseRoadAFullDatabaseIsReportedOnceAndTheNextFileIsStored) {
    LODESTAVE_NEEDS_ODBC_DRIVER("FreeTDS");
    testing::TdsServer server(dir.path());
    ASSERT_EQ(server.problem(), "");
    settings = server.settings();
    int connections = 0;
    factory = [&](const ConnectionSettings& values) {
        std::unique_ptr<Connection> c = Connection::open(values);
        // The first file's connection may grow the database to 200 KB: far less than its rows need.
        if (++connections == 1) {
            c->execute("PRAGMA max_page_count = 50");
        }
        return c;
    };
    QByteArray lines = "header,row\r\n";
    const int rows = 10000;
    for (int i = 1; i <= rows; ++i) {
        lines += QByteArray::number(i) + ",some text to fill the pages " + QByteArray::number(i) + "\r\n";
    }
    const QString full = write("full.csv", lines);
    const QString next = write("next.csv", "a,b\r\n1,2\r\n");
    EXPECT_EQ(run({full, next}), RunOutcome::DatabaseFailed);
    const std::vector<Report> r = reports();
    ASSERT_EQ(r.size(), 1u) << dialogs.errors.join("\n").toStdString();
    EXPECT_EQ(r[0].line, 240);
    EXPECT_TRUE(r[0].description.contains("Can't allocate space for object 'NewTable1'"))
        << r[0].description.toStdString();
    const NotStored lost = notStored(r[0].description);
    const long long stored = queryInt(server.databaseFile(), "SELECT count(*) FROM NewTable1");
    EXPECT_GT(stored, 1);
    EXPECT_EQ(stored + lost.count, rows + 1);  // the header line is the table's first row
    EXPECT_EQ(lost.first, stored + 1);
    EXPECT_EQ(lost.last, rows + 1);
    EXPECT_EQ(readTable(server.databaseFile(), "NewTable2").size(), 2u);
    // Once the database had failed, no request was sent after the one that met it (the rows go 100 to a
    // request, the header line the first), which the server ended at the row that met it.
    const qsizetype sent = server.events("LANG").filter("INSERT INTO [NewTable1]").size();
    EXPECT_GT(sent, stored);
    EXPECT_LE(sent, (stored + 100) / 100 * 100);
}

// The database file taken from its path while rows are stored: once its first batch is committed, the file is
// removed, renamed away, or replaced by another database. The rows not committed yet and the rest of the
// file are reported once as not stored, and nothing of the run touches a file put in its place.
TEST_F(Import, ADatabaseFileRemovedOrReplacedDuringARunIsReportedAndLeftAlone) {
    enum class Action { Remove, RenameAway, Replace };
    struct Case {
        const char* name;
        Action action;
    };
    const Case cases[] = {
        {"removed", Action::Remove}, {"renamed away", Action::RenameAway}, {"replaced", Action::Replace}};
    const int rows = 30000;  // several batches
    QByteArray lines;
    for (int i = 1; i <= rows; ++i) {
        lines += QByteArray::number(i) + ",some text " + QByteArray::number(i) + "\n";
    }
    const QString file = write("moved.csv", lines);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.errors.clear();
        settings.database = dir.file(QString(c.name).remove(' ') + ".db");
        const QString db = settings.database;
        const QString away = db + ".away";
        const QString theirs = db + ".theirs";
        makeTable("CREATE TABLE [t]([a] TEXT, [b] TEXT);");
        {
            // Someone else's database, in WAL mode too, so that a log beside the path would be read with it.
            auto other = Connection::open({"sqlite", "", "", "", theirs});
            other->execute("CREATE TABLE [their_own]([x] TEXT);");
            other->execute("INSERT INTO [their_own] VALUES('kept');");
            other->close();
        }
        bool moved = false;
        hooks.yieldEveryMs = 0;
        hooks.progress = [&](const ImportProgress& p) {
            // A batch holds at most this many rows: the first one is committed by now.
            if (moved || p.linesSent <= BatchWriter::kBatchRows) {
                return;
            }
            moved = true;
            const QByteArray path = QFile::encodeName(db);
            switch (c.action) {
                case Action::Remove:
                    ASSERT_EQ(::unlink(path.constData()), 0);
                    break;
                case Action::RenameAway:
                    ASSERT_EQ(::rename(path.constData(), QFile::encodeName(away).constData()), 0);
                    break;
                case Action::Replace:
                    ASSERT_EQ(::rename(QFile::encodeName(theirs).constData(), path.constData()), 0);
                    break;
            }
        };
        ImportRun importRun(dialogs, tables, hooks, factory);
        EXPECT_EQ(importRun.run({file}, appendTo("t"), settings), RunOutcome::DatabaseFailed);
        ASSERT_TRUE(moved);

        const QString gone = "The database file " + db + " was removed or replaced during the import";
        EXPECT_EQ(reports(),
                  (std::vector<Report>{{gone + "; the rows of " + file + " were not stored in it.", 352}}));
        const RunReport& report = importRun.report();
        EXPECT_EQ(report.outcome, RunOutcome::DatabaseFailed);
        ASSERT_EQ(report.files.size(), 1u);
        const FileReport& f = report.files[0];
        EXPECT_EQ(f.outcome.databaseFailure, std::optional<QString>(gone));
        // The rows committed before the file left are counted stored, every later one not stored.
        EXPECT_GT(f.rowsStored(), 0);
        EXPECT_LT(f.rowsStored(), rows);
        EXPECT_EQ(f.rowsStored() + f.outcome.rowsNotStored, rows);
        EXPECT_EQ(f.outcome.notStoredFrom, f.rowsStored() + 1);
        EXPECT_EQ(f.outcome.notStoredTo, rows);

        // No log or shared memory of the run is left beside the path for the next one who opens it.
        EXPECT_FALSE(QFile::exists(db + "-wal"));
        EXPECT_FALSE(QFile::exists(db + "-shm"));
        switch (c.action) {
            case Action::Remove:
                EXPECT_FALSE(QFile::exists(db));
                break;
            case Action::RenameAway:
                // The file renamed away holds the rows counted stored, and them only.
                EXPECT_EQ(testing::queryInt(away,
                                            "SELECT count(*) FROM pragma_integrity_check "
                                            "WHERE integrity_check = 'ok'"),
                          1);
                EXPECT_EQ(testing::queryInt(away, "SELECT count(*) FROM t"), f.rowsStored());
                EXPECT_EQ(testing::queryInt(away, "SELECT max(CAST(a AS INTEGER)) FROM t"), f.rowsStored());
                break;
            case Action::Replace:
                EXPECT_EQ(testing::queryInt(db,
                                            "SELECT count(*) FROM pragma_integrity_check "
                                            "WHERE integrity_check = 'ok'"),
                          1);
                EXPECT_EQ(readTable(db, "sqlite_master").size(), 1u);
                EXPECT_EQ(readTable(db, "their_own"), std::vector<Row>{{QString("kept")}});
                break;
        }
    }
}

// Between two files of a run, the database is moved away and another one put at its path: each file's rows
// go to the file at the path when its connection opens, and the second file's never to the first one's.
TEST_F(Import, ADatabaseReplacedBetweenFilesKeepsEachFilesTableApart) {
    const QString db = settings.database;
    const QString away = db + ".away";
    const QString theirs = db + ".theirs";
    {
        auto other = Connection::open({"sqlite", "", "", "", theirs});
        other->execute("CREATE TABLE [their_own]([x] TEXT);");
        other->close();
    }
    int files = 0;
    hooks.pointer = [&](Pointer pointer) {
        // Busy for the second time: the first file's connection is closed, the second one's not yet open.
        if (pointer == Pointer::Busy && ++files == 2) {
            ASSERT_EQ(::rename(QFile::encodeName(db).constData(), QFile::encodeName(away).constData()), 0);
            ASSERT_EQ(::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(db).constData()), 0);
        }
    };
    const QString first = write("first.csv", "a,b\n1,2\n3,4\n");
    const QString second = write("second.csv", "a,b\n5,6\n");
    EXPECT_EQ(run({first, second}), RunOutcome::Done);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    // The run's last connection closed: no log is left beside the path, neither the first file's nor its own.
    EXPECT_FALSE(QFile::exists(db + "-wal"));

    const auto tableNames = [](const QString& file) {
        QStringList names;
        for (const Row& row : readTable(file, "sqlite_master")) {
            names.append(*row[1]);
        }
        return names;
    };
    EXPECT_EQ(tableNames(away), QStringList{"NewTable1"});
    EXPECT_EQ(readTable(away, "NewTable1").size(), 3u);
    EXPECT_EQ(tableNames(db), (QStringList{"their_own", "NewTable2"}));
    EXPECT_EQ(readTable(db, "NewTable2"),
              (std::vector<Row>{{QString("a"), QString("b")}, {QString("5"), QString("6")}}));
    for (const QString& file : {away, db}) {
        EXPECT_EQ(queryInt(file, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"),
                  1);
    }
}

TEST_F(Import, RowsRefusedOnlyAtCommitAreEachReportedAndTheOthersStored) {
    // A deferred foreign key is checked at COMMIT: the batch fails there as a whole.
    factory = [](const ConnectionSettings& values) {
        std::unique_ptr<Connection> c = Connection::open(values);
        c->execute("PRAGMA foreign_keys = ON");
        return c;
    };
    makeTable("CREATE TABLE [p]([id] TEXT PRIMARY KEY);");
    makeTable("INSERT INTO [p] VALUES('ok');");
    makeTable("CREATE TABLE [t]([a] TEXT REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED, [b] TEXT);");
    QByteArray lines;
    std::vector<int> refused;
    int tooLongRows = 0;
    const int rows = 12000;  // more than two batches
    for (int i = 1; i <= rows; ++i) {
        // Rows refused when first sent (one value too many) sit inside the failing batches too: sending the
        // batch again must not send them again.
        const bool bad = i % 1000 == 7;
        const bool tooLong = i % 1000 == 3;
        if (bad) {
            refused.push_back(i);
        }
        tooLongRows += tooLong ? 1 : 0;
        lines += (bad ? "missing," : "ok,") + QByteArray::number(i) + (tooLong ? ",x" : "") + "\n";
    }
    const QString file = write("fk.csv", lines);
    EXPECT_EQ(run({file}, appendTo("t")), RunOutcome::Done);
    std::vector<int> reportedRows;
    int tooLongReports = 0;
    for (const Report& r : reports()) {
        EXPECT_EQ(r.line, 352);
        if (r.description == "table t has 2 columns but 3 values were supplied") {
            ++tooLongReports;
            continue;
        }
        const auto m = QRegularExpression("^FOREIGN KEY constraint failed \\(line (\\d+) of (.*)\\)$")
                           .match(r.description);
        ASSERT_TRUE(m.hasMatch()) << r.description.toStdString();
        EXPECT_EQ(m.captured(2), file);
        reportedRows.push_back(m.captured(1).toInt());
    }
    EXPECT_EQ(reportedRows, refused);
    EXPECT_EQ(tooLongReports, tooLongRows);
    EXPECT_EQ(queryInt(settings.database, "SELECT count(*) FROM t"),
              rows - qint64(refused.size()) - tooLongRows);
}

// A table may drop a row without an error: such a row was not stored, so it is refused (reported at its
// row step and listed with its line), and the report's stored rows are the rows the table holds.
TEST_F(Import, ARowTheTableIgnoresIsRefusedAndNotCountedAsStored) {
    struct Case {
        const char* name;
        QStringList tableSql;
        std::vector<qint64> ignoredLines;
    };
    const Case cases[] = {
        {"a unique column that ignores conflicts",
         {"CREATE TABLE [u1]([k] TEXT UNIQUE ON CONFLICT IGNORE, [v] TEXT);"},
         {3, 5}},
        {"a trigger that ignores some rows",
         {"CREATE TABLE [u2]([k] TEXT, [v] TEXT);",
          "CREATE TRIGGER [skip] BEFORE INSERT ON [u2] WHEN NEW.v IN ('3', '5') BEGIN SELECT RAISE(IGNORE); "
          "END;"},
         {3, 5}},
    };
    const QString ignored = "The table ignored the row; it was not stored.";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.errors.clear();
        for (const QString& sql : c.tableSql) {
            makeTable(sql);
        }
        const QString table = QString("u%1").arg(++n);
        const QString file = write(table + ".csv", "a,1\nb,2\na,3\nc,4\nb,5\n");
        ImportRun importRun(dialogs, tables, hooks, factory);
        EXPECT_EQ(importRun.run({file}, appendTo(table), settings), RunOutcome::Done);
        const FileReport& report = importRun.report().files.at(0);
        EXPECT_EQ(report.rowsStored(), queryInt(settings.database, "SELECT count(*) FROM " + table));
        EXPECT_EQ(report.rowsStored(), 3);
        std::vector<qint64> refusedLines;
        for (const RefusedLine& r : report.outcome.refused.listed()) {
            refusedLines.push_back(r.line);
            EXPECT_EQ(r.text, ignored);
        }
        EXPECT_EQ(refusedLines, c.ignoredLines);
        EXPECT_EQ(reportedLines(), (std::vector<int>{352, 352}));
        for (const Report& r : reports()) {
            EXPECT_EQ(r.description, ignored);
        }
    }
}

TEST_F(Import, RunsSharingTheWorkingCopyTakeTurns) {
    const QString file = write("a.csv", "x,y\r\n1,2\r\n");
    QLockFile other(dir.file("upload.txt.lock"));
    ASSERT_TRUE(other.tryLock(0));
    QStringList statuses;
    hooks.progress = [&](const ImportProgress& p) {
        if (!p.status.isEmpty() && !statuses.contains(p.status)) {
            statuses << p.status;
        }
    };
    ImportRun waiting(dialogs, tables, hooks, factory, RunSetup{.turnWaitMs = 300});
    EXPECT_EQ(waiting.run({file}, {}, settings), RunOutcome::NoTurn);
    EXPECT_EQ(statuses, QStringList{"Waiting for another import to end: it is using the working copy " +
                                    dir.file("upload.txt") + "."});
    ASSERT_EQ(reportedLines(), std::vector<int>{100});
    EXPECT_TRUE(reports()[0].description.startsWith("Another import has been using the working copy"));
    EXPECT_FALSE(QFile::exists(settings.database));  // nothing was sent
    other.unlock();

    // A lock left by a run that was killed is taken over.
    dialogs.errors.clear();
    const pid_t child = fork();
    if (child == 0) {
        QLockFile killed(dir.file("upload.txt.lock"));
        _exit(killed.tryLock(0) ? 0 : 1);  // leaves without unlocking, as a killed process would
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(QFile::exists(dir.file("upload.txt.lock")));
    EXPECT_EQ(run({file}), RunOutcome::Done);
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
    EXPECT_EQ(readTable(settings.database, "NewTable1").size(), 2u);
}

TEST_F(Import, OnlyRegularFilesAreReadAndNothingBlocks) {
    const QString fifo = dir.file("fifo.csv");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString good = write("good.csv", "a\r\n1\r\n");
    EXPECT_EQ(run({fifo, "/dev/zero", "/dev/null", good}), RunOutcome::Done);
    EXPECT_EQ(reports(), (std::vector<Report>{{fifo + " is not a regular file.", 126},
                                              {"/dev/zero is not a regular file.", 126},
                                              {"/dev/null is not a regular file.", 126}}));
    EXPECT_EQ(readTable(settings.database, "NewTable4").size(), 2u);
}

// A source written to while its working copy is made (a program still exporting it) would give a torn row:
// it is reported and nothing of it imported; the next file is imported as usual.
TEST_F(Import, ASourceThatChangesWhileItIsCopiedIsNotImported) {
    enum class Change { Appended, Truncated, Rewritten, Replaced };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {{"appended", Change::Appended},
                          {"truncated", Change::Truncated},
                          {"rewritten in place, same size", Change::Rewritten},
                          {"another file renamed to its path", Change::Replaced}};
    QByteArray lines = "a,b\n";
    for (int i = 1; i <= 200000; ++i) {  // far more than is read at once
        lines += QByteArray::number(i) + ",some text\n";
    }
    const QString next = write("next.csv", "x\r\n1\r\n");
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.errors.clear();
        tables = StringTableList();
        settings.database = dir.file(QString("changed%1.db").arg(++i));
        const QString source = write(QString("changed%1.csv").arg(i), lines);
        const QString other = write(QString("other%1.csv").arg(i), lines);
        bool changed = false;
        hooks.yieldEveryMs = 0;
        hooks.progress = [&](const ImportProgress& p) {
            // While the copy is made: bytes of the file read, no table yet.
            if (changed || p.path != source || p.bytesRead <= 0 || !p.table.isEmpty()) {
                return;
            }
            changed = true;
            const QByteArray path = QFile::encodeName(source);
            switch (c.change) {
                case Change::Appended: {
                    QFile file(source);
                    ASSERT_TRUE(file.open(QIODevice::Append));
                    file.write("200001,half a li");
                    break;
                }
                case Change::Truncated:
                    ASSERT_EQ(::truncate(path.constData(), lines.size() / 2), 0);
                    break;
                case Change::Rewritten: {
                    // The last line written again, as a later write would leave it: the same size, a new
                    // time.
                    QFile file(source);
                    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                    ASSERT_TRUE(file.seek(lines.size() - 5));
                    file.write("text\n");
                    file.close();
                    struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
                    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
                    break;
                }
                case Change::Replaced:
                    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), path.constData()), 0);
                    break;
            }
        };
        EXPECT_EQ(run({source, next}), RunOutcome::Done);
        EXPECT_TRUE(changed);
        EXPECT_EQ(
            reports(),
            (std::vector<Report>{{source + " changed while it was being read; it is not imported.", 126}}));
        EXPECT_EQ(schema("NewTable1"), "(no table)");
        EXPECT_EQ(readTable(settings.database, "NewTable2").size(), 2u);
    }
}

TEST_F(Import, UnicodeTextWithAByteOrderMarkIsDecoded) {
    // Long enough that lines and characters straddle the chunks the file is decoded in.
    QString text = "Name\tCity\r\n";
    std::vector<Row> expected{{QString("Name"), QString("City")}};
    for (int i = 0; i < 30000; ++i) {
        const QString name = QString("Zoë %1 😀").arg(i);
        const QString city = i % 3 ? QString("Zürich\nnord") : QString();  // a lone LF stays in the line
        text += name + "\t" + city + (i % 2 ? "\r\n" : "\r");
        expected.push_back({name, city.isEmpty() ? N : SqlValue(city)});
    }
    struct Case {
        QStringConverter::Encoding encoding;
        QByteArray mark;
    };
    const Case cases[] = {{QStringConverter::Utf16LE, "\xFF\xFE"},
                          {QStringConverter::Utf16BE, "\xFE\xFF"},
                          {QStringConverter::Utf32LE, QByteArray("\xFF\xFE\0\0", 4)},
                          {QStringConverter::Utf32BE, QByteArray("\0\0\xFE\xFF", 4)}};
    ImportOptions options;
    options.separator = "\t";
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark.toHex().toStdString());
        options.namePattern = QString("Unicode%1").arg(++i);
        QStringEncoder encode(c.encoding);
        const QByteArray bytes = c.mark + QByteArray(encode(text));
        EXPECT_EQ(run({write(QString("u%1.txt").arg(i), bytes)}, options), RunOutcome::Done);
        EXPECT_EQ(readTable(settings.database, options.namePattern), expected);
    }
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
}

TEST(LineReader, ALineLongerThanTheLimitFailsWithoutGrowingPastIt) {
    // Read up to any line end, a lone CR splits the first line but lines are still counted by line feeds.
    const std::pair<LineEnd, QByteArray> cases[] = {{LineEnd::LineFeed, "short\n"},
                                                    {LineEnd::Any, "sh\rort\n"}};
    for (const auto& [mode, head] : cases) {
        SCOPED_TRACE(head.toStdString());
        QByteArray bytes = head + QByteArray(3 * 1024 * 1024, 'x') + "\nnext\n";
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        LineReader reader(buffer, mode, "big.csv", 1024 * 1024);
        QByteArray read;
        QByteArrayView line;
        try {
            while (reader.next(line)) {
                read += line;
            }
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(
                failure.description(),
                "Line 2 of big.csv is longer than 1 MiB, the longest line that can be imported; the file is "
                "not imported.");
        }
        EXPECT_EQ(read, "short");
    }
}

// The rows a file must give, worked out here from the reading rules alone: line ends, the Windows-1252
// fallback, the literal split and the value rules.
struct Expected {
    std::vector<Row> rows;
    int refused = 0;        // lines whose field count differs from the table's
    bool mismatch = false;  // the first line's field count differs: nothing is sent
    int empty = 0;          // files without any line
};

QString fromWindows1252(const QByteArray& bytes) {
    static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                      0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
    QString text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text += QChar(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b));
    }
    return text;
}

Expected oracle(const QByteArray& file, const QString& separator, int columns) {
    std::vector<QByteArray> lines;
    QByteArray current;
    const bool anyCr = file.contains('\r');
    bool pending = false;
    for (qsizetype i = 0; i < file.size(); ++i) {
        const char c = file[i];
        if (anyCr ? c == '\r' : c == '\n') {
            lines.push_back(current);
            current.clear();
            pending = false;
            if (anyCr && i + 1 < file.size() && file[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
            pending = true;
        }
    }
    if (pending) {
        lines.push_back(current);
    }
    Expected e;
    bool first = true;
    for (const QByteArray& bytes : lines) {
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString line = utf8(bytes);
        if (utf8.hasError()) {
            line = fromWindows1252(bytes);
        }
        const QStringList fields = splitLiterally(line, separator);
        if (first && fields.size() != columns) {
            e.mismatch = true;
            return e;
        }
        first = false;
        if (fields.isEmpty()) {
            continue;
        }
        if (fields.size() != columns) {
            ++e.refused;
            continue;
        }
        e.rows.push_back(storedRow(fields));
    }
    return e;
}

TEST_F(Import, RandomFilesGiveTheRowsTheReadingRulesSay) {
    QRandomGenerator random(20131107);
    const QStringList separators{",", "\t", ";", "||", "<>", "ab", "é", "aa"};
    const std::vector<QByteArray> pieces{"plain",
                                         "O'Brien",
                                         "'",
                                         "''",
                                         "a",
                                         "b",
                                         "aab",
                                         "|",
                                         ",",
                                         ";",
                                         " ",
                                         "Zo\xC3\xAB",
                                         "\xE6\x97\xA5",
                                         "\xF0\x9F\x98\x80",
                                         "caf\xE9 ",
                                         "\x80\x81\x9D",
                                         "\xC3",
                                         "NULL",
                                         "\"q\"",
                                         "<",
                                         ">"};
    const std::vector<QByteArray> ends{"\r\n", "\n", "\r"};
    constexpr int kChunk = 256 * 1024;
    for (int columns = 1; columns <= 4; ++columns) {
        const QString& separator = separators[random.bounded(int(separators.size()))];
        const QByteArray sep = separator.toUtf8();
        QStringList definitions;
        for (int k = 0; k < columns; ++k) {
            definitions << QString("[c%1] TEXT").arg(k);
        }
        makeTable(QString("CREATE TABLE [T%1](%2);").arg(columns).arg(definitions.join(", ")));
        QStringList files;
        Expected all;
        for (int f = 0; f < 75; ++f) {
            QByteArray file;
            const bool lfOnly = random.bounded(3) == 0;
            const int lines = random.bounded(40);
            for (int l = 0; l < lines; ++l) {
                QByteArray line;
                if (random.bounded(12) != 0) {  // else an empty line
                    const int fields = random.bounded(8) == 0 ? columns + 1 : columns;
                    for (int k = 0; k < fields; ++k) {
                        if (k > 0) {
                            line += sep;
                        }
                        for (int n = random.bounded(4); n > 0; --n) {
                            line += pieces[static_cast<size_t>(random.bounded(int(pieces.size())))];
                        }
                    }
                }
                if (l == 0 && f % 7 == 0) {
                    // A long first field that puts this line's end at the edge of a read chunk.
                    line.prepend(QByteArray(kChunk - 1 - line.size() - random.bounded(2), 'L'));
                }
                QByteArray end = lfOnly ? QByteArray("\n") : ends[static_cast<size_t>(random.bounded(3))];
                if (l == 0 && f % 14 == 0) {
                    end = "\n";  // the first chunk read holds no CR, yet a later one may
                }
                file += line + end;
            }
            if (random.bounded(4) == 0 && file.endsWith('\n')) {
                file.chop(1);  // a last line with no end, or a CR left alone
            }
            files << write(QString("p%1_%2.txt").arg(columns).arg(f), file);
            const Expected e = oracle(file, separator, columns);
            all.rows.insert(all.rows.end(), e.rows.begin(), e.rows.end());
            all.refused += e.refused;
            all.empty += file.isEmpty();  // reported as holding no lines
        }
        SCOPED_TRACE(QString("separator %1, %2 columns").arg(separator).arg(columns).toStdString());
        dialogs.errors.clear();
        ImportOptions options = appendTo(QString("T%1").arg(columns));
        options.separator = separator;
        EXPECT_EQ(run(files, options), RunOutcome::Done);
        EXPECT_EQ(reports().size(), size_t(all.refused + all.empty));
        const std::vector<Row> stored = readTable(settings.database, QString("T%1").arg(columns));
        for (size_t i = 0; i < std::min(stored.size(), all.rows.size()); ++i) {
            ASSERT_EQ(stored[i], all.rows[i]) << "row " << i;
        }
        EXPECT_EQ(stored.size(), all.rows.size());
        EXPECT_GT(all.rows.size(), 200u);  // the files are not mostly refused
    }
}

}  // namespace
}  // namespace lodestave
