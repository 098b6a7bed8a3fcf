#include "settings/settings_store.h"
#include "support/printers.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QLockFile>
#include <QProcess>

namespace lodestave {
namespace {

using testing::IsolatedSettings;
using testing::readTable;
using testing::Row;
using testing::TempDir;

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built lodestave-import with its own settings store and working-copy folder.
class Cli : public ::testing::Test {
  protected:
    Result run(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TEMP", dir.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(LODESTAVE_BINARY_DIR "/lodestave-import"), arguments);
        if (!process.waitForStarted()) {
            return {};
        }
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QStringList sqlite() const { return {"--server", "sqlite", "--database", db}; }

    IsolatedSettings store;
    TempDir dir;
    QString db = dir.file("cli.db");
};

TEST_F(Cli, HelpExplainsEveryOption) {
    const Result r = run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"--server", "--port", "--user", "--database", "--password-file",
                               "--password-stdin", "--separator", "--create", "--append", "--pattern",
                               "--header-names", "--columns", "--skip-header", "Exit status"}) {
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
    };
    for (const QStringList& arguments : cases) {
        const Result r = run(sqlite() + arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith("lodestave-import: ")) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(db));
}

TEST_F(Cli, CreatesTablesWithTheStoredConnectionValues) {
    SaveSetting(kSettingsApplication, kSettingsSection, key::Server, "SQLite");
    SaveSetting(kSettingsApplication, kSettingsSection, key::Database, db);
    const QString a = dir.write("a.csv", "Name,State\r\nDorun,NH\r\n");
    const QString b = dir.write("b.txt", "x||y\n1||2,5\n");
    Result r = run({a});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readTable(db, "NewTable1"),
              (std::vector<Row>{{QString("Name"), QString("State")}, {QString("Dorun"), QString("NH")}}));

    // The table list is read from the database at the start, as the import window reads it.
    r = run({"--pattern", "newtable1", a});
    EXPECT_EQ(r.out, "Table name already exists.\n");

    r = run({"--pattern", "Typed[counter]", "--separator", "||", "--columns", "Id,Amount", b, b});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "Enter name for column #1: Id\nEnter name for column #2: Amount\n"
              "Enter name for column #1: Id\nEnter name for column #2: Amount\nDone.\n");
    EXPECT_EQ(readTable(db, "Typed2"), (std::vector<Row>{{QString("1"), QString("2,5")}}));
}

TEST_F(Cli, AppendsReportsMismatchesOnStandardOutputAndRefusedRowsOnStandardError) {
    const QString password = dir.write("password", "not used by the embedded engine\n");
    ASSERT_EQ(run(sqlite() + QStringList{dir.write("t.csv", "a,b,c\r\n")}).exitCode, 0);
    const QString matching = dir.write("m.csv", "1,2,3\r\n");
    const QString shorter = dir.write("s.csv", "1,2\r\n");
    Result r =
        run(sqlite() + QStringList{"--password-file", password, "--append", "NewTable1", shorter, matching});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "The columns in the text file and the columns in the table must be identical.\r\n\r\n" +
                         shorter +
                         " was split by , and has 2 columns. The table NewTable1 has 3 columns.\nDone.\n");

    const QString refused = dir.write("r.csv", "h1,h2,h3\r\n4,5,6\r\n7,8\r\n9,10,11\r\n");
    r = run(sqlite() + QStringList{"--password-stdin", "--append", "NewTable1", "--skip-header", refused},
            "secret\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Done.\n");
    EXPECT_EQ(r.err,
              "table NewTable1 has 3 columns but 2 values were supplied\r\n"
              "in Lodestave11/7/2013.Form2.PushButton1_Click at line 352\r\r"
              "Please email screenshot of this message to support@quenwick.example\n");
    EXPECT_EQ(readTable(db, "NewTable1").size(), 4u);  // a,b,c; 1,2,3; 4,5,6; 9,10,11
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
        EXPECT_EQ(p->readAllStandardOutput(), "Done.\n");
    }
    EXPECT_EQ(testing::queryInt(dir.file("a.db"), "SELECT count(*) FROM NewTable1 WHERE k GLOB 'A*'"),
              200000);
    EXPECT_EQ(testing::queryInt(dir.file("a.db"), "SELECT count(*) FROM NewTable1"), 200001);
    EXPECT_EQ(testing::queryInt(dir.file("b.db"), "SELECT count(*) FROM NewTable1 WHERE k GLOB 'B*'"), 1000);
    EXPECT_EQ(testing::queryInt(dir.file("b.db"), "SELECT count(*) FROM NewTable1"), 1001);
}

}  // namespace
}  // namespace lodestave
