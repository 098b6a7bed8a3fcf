#include "app/engine/failure.h"
#include "db/odbc_connection.h"
#include "import/import_run.h"
#include "import/line_reader.h"
#include "import/statements.h"
#include "import/text_functions.h"
#include "import/working_copy.h"
#include "support/fake_dialogs.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::queryInt;
using testing::readTable;
using testing::Row;
using testing::ScopedEnv;
using testing::TempDir;

const SqlValue N = std::nullopt;

// Keeps an environment variable for the lifetime of the object.
struct Report {
    QString description;
    int line;
    bool operator==(const Report&) const = default;
};
void PrintTo(const Report& r, std::ostream* os) {
    *os << r.line << ": ";
    ::PrintTo(r.description, os);
}

// An import run against a real SQLite file, with the working copy in the test's own folder.
class Import : public ::testing::Test {
  protected:
    ImportOutcome run(const QStringList& files, const ImportOptions& options = {}) {
        ImportRun importRun(dialogs, tables, hooks, factory);
        return importRun.run(files, options, settings);
    }
    QString write(const QString& name, const QByteArray& bytes) { return dir.write(name, bytes); }
    QByteArray workingCopy() const {
        QFile file(dir.file("upload.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    std::vector<Report> reports() const {
        static const QRegularExpression shape(
            "^(.*)\\r\\nin Lodestave11/7/2013\\.Form2\\.PushButton1_Click at line (\\d+)\\r\\r",
            QRegularExpression::DotMatchesEverythingOption);
        std::vector<Report> result;
        for (const QString& error : dialogs.errors) {
            const auto match = shape.match(error);
            result.push_back(match.hasMatch() ? Report{match.captured(1), match.captured(2).toInt()}
                                              : Report{error, -1});
        }
        return result;
    }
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
        auto c = Connection::open(BuildConnectionString(settings));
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
    ImportOptions skip;
    skip.mode = TableMode::None;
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
        {"caf\xE9,\x80\r\nZo\xC3\xAB,x", keep, "caf\xC3\xA9,\xE2\x82\xAC\r\nZo\xC3\xAB,x\r\n"},
        {"header only\r\n", skip, ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        tables = StringTableList();
        settings.database = dir.file(QString("copy%1.db").arg(++i));
        const QString path = write(QString("copy%1.txt").arg(i), c.source);
        EXPECT_EQ(run({path}, c.options), ImportOutcome::Done);
        EXPECT_EQ(workingCopy(), c.copy) << c.source.toStdString();
    }
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
}

TEST_F(Import, TheWorkingCopyIsPrivateAndNeverWrittenThroughALink) {
    const QString elsewhere = write("elsewhere.txt", "untouched");
    ASSERT_TRUE(QFile::link(elsewhere, dir.file("upload.txt")));
    EXPECT_EQ(run({write("a.csv", "x,y\r\n1,2\r\n")}), ImportOutcome::Done);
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
    EXPECT_EQ(WorkingCopyPath(), runtime + "/lodestave/upload.txt");
    EXPECT_EQ(QFileInfo(runtime + "/lodestave").permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                                   QFile::ExeOwner | QFile::ReadUser |
                                                                   QFile::WriteUser | QFile::ExeUser);
    // A folder that others can enter is not used.
    QFile::setPermissions(runtime + "/lodestave", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther);
    EXPECT_THROW(WorkingCopyPath(), Failure);
}

TEST_F(Import, NamesFromTheFirstLineMakeTheTableAndTheHeaderIsItsFirstRow) {
    EXPECT_EQ(run({write("people.csv", "First Name,e-mail,,Zip\r\nAnn,a@x.org,,03801\r\n")}),
              ImportOutcome::Done);
    EXPECT_EQ(schema("NewTable1"), "CREATE TABLE [NewTable1]([FirstName] TEXT, [email] TEXT, [Zip] TEXT)");
    // Four fields against three columns: the database refuses both rows, one report each.
    EXPECT_EQ(reportedLines(), (std::vector<int>{240, 240}));
    EXPECT_EQ(reports()[0].description, "table NewTable1 has 3 columns but 4 values were supplied");

    // File 1 meets its name in the table list now; file 2 is made all the same.
    EXPECT_EQ(run({write("one.csv", "only\r\nx\r\n"), write("two.csv", "Name,City\r\nO'Hara,Zürich\r\n")}),
              ImportOutcome::TablesAlreadyExist);
    EXPECT_EQ(schema("NewTable1"), "CREATE TABLE [NewTable1]([FirstName] TEXT, [email] TEXT, [Zip] TEXT)");
    EXPECT_EQ(readTable(settings.database, "NewTable2"),
              (std::vector<Row>{{QString("Name"), QString("City")}, {QString("O'Hara"), QString("Zürich")}}));
    EXPECT_EQ(tables.entries(), (QStringList{"NewTable2", "NewTable1"}));
}

TEST_F(Import, EachFileGetsTheTableOfItsListPosition) {
    const QString a = write("a.csv", "Name,State\r\nDorun,NH\r\n");
    tables = StringTableList({"newtable2"});
    EXPECT_EQ(run({a, a, a}), ImportOutcome::TablesAlreadyExist);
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
    EXPECT_EQ(run({a, a, a}, options), ImportOutcome::TablesAlreadyExist);
    EXPECT_EQ(readTable(settings.database, "Fixed").size(), 2u);
    EXPECT_EQ(tables.entries(), QStringList{"Fixed"});
    EXPECT_EQ(dialogs.messages, QStringList{"Table(s) already exist."});

    // An empty pattern makes no table and says nothing about it.
    dialogs.messages.clear();
    options.namePattern = "";
    EXPECT_EQ(run({a}, options), ImportOutcome::Done);
    EXPECT_EQ(tables.entries(), QStringList{"Fixed"});
    EXPECT_EQ(dialogs.messages, QStringList{"Done."});
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(Import, TypedNamesAreAskedPerColumnAndTheFirstLineIsNotARow) {
    dialogs.inputAnswers = {"Id", "Full name", "City", "Id2", ""};
    const QString file = write("a.csv", "1,2,3\r\n7,Ann,Rye\r\n");
    const QString headerOnly = write("b.csv", "h1,h2\r\n");
    EXPECT_EQ(run({file, headerOnly}, typedNames()), ImportOutcome::Done);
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
    EXPECT_EQ(run({write("c.csv", "x,y")}, options), ImportOutcome::Done);
    EXPECT_EQ(schema("Empty1"), "CREATE TABLE [Empty1]([a] TEXT, [b] TEXT)");
    EXPECT_TRUE(readTable(settings.database, "Empty1").empty());
}

TEST_F(Import, FilesThatCannotMakeATableAreReportedAndSkipped) {
    makeTable("CREATE TABLE [NewTable2]([keep] TEXT);");
    const QString noNames = write("nonames.csv", ",,\r\nx,y,z\r\n");
    const QString taken = write("taken.csv", "a\r\nrow\r\n");
    EXPECT_EQ(run({noNames, taken}), ImportOutcome::Done);
    EXPECT_EQ(reports(),
              (std::vector<Report>{{"The first line of " + noNames + " gives no column names.", 208},
                                   {"table [NewTable2] already exists", 208}}));
    EXPECT_EQ(schema("NewTable1"), "(no table)");
    // The refused table's rows are not sent into the table that had the name, nor is the name listed.
    EXPECT_TRUE(readTable(settings.database, "NewTable2").empty());
    EXPECT_TRUE(tables.entries().isEmpty());

    dialogs.errors.clear();
    const QString blank = write("blank.csv", "\r\nx\r\n");
    EXPECT_EQ(run({blank}, typedNames()), ImportOutcome::Done);
    EXPECT_TRUE(dialogs.prompts.isEmpty());
    EXPECT_EQ(reports(),
              (std::vector<Report>{{"The first line of " + blank + " gives no column names.", 208}}));

    dialogs.errors.clear();
    ImportOptions bracket;
    bracket.namePattern = "T[COUNTER]";
    EXPECT_EQ(run({taken}, bracket), ImportOutcome::Done);
    EXPECT_EQ(reports(), (std::vector<Report>{{"Table name T[COUNTER] cannot contain ].", 182}}));
    dialogs.errors.clear();
    EXPECT_EQ(run({taken}, appendTo("x]y")), ImportOutcome::Done);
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
    EXPECT_EQ(run({good, vanished, folder, empty, last}), ImportOutcome::Done);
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
    EXPECT_EQ(run({write("rows.csv", lines)}, appendTo("t")), ImportOutcome::Done);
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
    EXPECT_EQ(run({matching, shorter, trailing}, appendTo("People")), ImportOutcome::Done);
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
    EXPECT_EQ(run({matching, headerOnly}, appendTo("People", true)), ImportOutcome::Done);
    EXPECT_EQ(
        dialogs.messages,
        (QStringList{"The columns in the text file and the columns in the table must be identical.\r\n\r\n" +
                         headerOnly + " was split by , and has 0 columns. The table People has 3 columns.",
                     "Done."}));
    EXPECT_EQ(readTable(settings.database, "People").size(), 4u);
    EXPECT_TRUE(dialogs.errors.isEmpty());

    // A table that is gone: reported, and nothing is sent for the file.
    EXPECT_EQ(run({matching}, appendTo("Gone")), ImportOutcome::Done);
    EXPECT_EQ(reports(), (std::vector<Report>{{"no such table: Gone", 312}}));
}

// Lines with every kind of field the split and the value rules meet, with what the split must give.
struct Generated {
    QByteArray bytes;
    std::vector<Row> rows;
};

Generated generate(const QString& separator, const QByteArray& lineEnd, int count, quint32 seed,
                   bool outsideBmp = true) {
    QRandomGenerator random(seed);
    const QStringList pieces{"plain",  "O'Brien", "''",        "a,b",   "\"quoted\"",  "Zoë Ørsted",
                             "日本語", "😀",       " spaced ",  "NULL",  "back\\slash", "x|y",
                             "l'été",  "%_",      "tab\there", "12.50", "-",           "a;b"};
    QStringList usable;
    for (const QString& piece : pieces) {
        if (!piece.contains(separator) && (outsideBmp || piece != "😀")) {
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
        const std::vector<SqlValue> values = RowValues(SplitFields(line, separator));
        g.rows.emplace_back(values.begin(), values.end());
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
        const Generated g = generate(c.separator, c.lineEnd, 400, quint32(++i));
        ImportOptions options;
        options.separator = c.separator;
        options.namePattern = QString("RoundTrip%1").arg(i);
        EXPECT_EQ(run({write(QString("round%1.txt").arg(i), c.prefix + g.bytes)}, options),
                  ImportOutcome::Done);
        EXPECT_EQ(readTable(settings.database, options.namePattern), g.rows)
            << "separator " << c.separator.toStdString();
    }
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("\n").toStdString();
}

TEST_F(Import, OdbcAndTheEmbeddedEngineStoreTheSameRows) {
    // Qt's ODBC driver with the SQLite3 ODBC driver refuses statements holding characters beyond U+FFFF,
    // whoever builds them, so this comparison leaves those out.
    Generated g = generate("|", "\r\n", 500, 99, false);
    g.bytes += "\r\nrefused|row\r\nlast|||x|\r\n";
    const QString file = write("both.txt", g.bytes);
    ImportOptions options;
    options.separator = "|";
    std::vector<std::vector<Report>> reported;
    std::vector<std::vector<Row>> stored;
    for (const bool odbc : {false, true}) {
        dialogs.errors.clear();
        settings.database = dir.file(odbc ? "odbc.db" : "embedded.db");
        tables = StringTableList();
        if (odbc) {
            // No sync per row: the rows stored are the same, the test much quicker.
            factory = [db = settings.database](const QString&) -> std::unique_ptr<Connection> {
                return OdbcConnection::open("DRIVER=SQLite3;SyncPragma=OFF;Database=" + db);
            };
        }
        EXPECT_EQ(run({file}, options), ImportOutcome::Done);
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
    EXPECT_EQ(importRun.run({file, file}, appendTo("t"), settings), ImportOutcome::Cancelled);
    ASSERT_GT(sentAtCancel, 0);
    EXPECT_LT(sentAtCancel, 400000);
    EXPECT_EQ(queryInt(settings.database, "SELECT count(*) FROM t"), sentAtCancel);
    // The first line stays exactly as it was; then the table cut short and the file never started.
    EXPECT_EQ(dialogs.messages,
              QStringList{QString("Import cancelled.\r\nt was cut short: %1 rows of %2 were added "
                                  "to it.\r\nNot started:\r\n%2")
                              .arg(sentAtCancel)
                              .arg(file)});
}

TEST_F(Import, AFiftyMegabyteLineIsOneRow) {
    makeTable("CREATE TABLE [big]([a] TEXT, [b] TEXT);");
    QByteArray line(50 * 1024 * 1024, 'x');
    line[123] = 'y';
    EXPECT_EQ(run({write("big.txt", line + ",end")}, appendTo("big")), ImportOutcome::Done);
    EXPECT_TRUE(dialogs.errors.isEmpty());
    const std::vector<Row> rows = readTable(settings.database, "big");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0] == QString::fromLatin1(line));
    EXPECT_EQ(rows[0][1], QString("end"));
}

}  // namespace
}  // namespace lodestave
