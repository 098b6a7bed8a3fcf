/*
 * Tests ImportRun's control flow: the precondition checks, one connection and FileJob per file,
 * cancelling and the closing message. RunFrame runs each import against a sqlite database in a
 * TempDir. It records each job as "index:path" in seen, passes the job to the action the test set,
 * and records every pointer change the run asks for. The per-file table work is only whatever that
 * action does.
 */
#include "import/run/import_run.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::TempDir;

// The frame of a run with a stand-in table action that records what it was given.
class RunFrame : public ::testing::Test {
  protected:
    RunOutcome run(const QStringList& files, const ImportOptions& options = {}) {
        // Jobs are numbered from 1; the recorder returns a default FileOutcome whatever the action
        // did.
        const FileAction recorded = [this](FileJob& job) {
            seen << QString::number(job.index) + ":" + job.path;
            if (action) {
                action(job);
            }
            return FileOutcome{};
        };
        // Passing Connection::open makes each file open the database itself, so one bad open
        // affects only that file.
        ImportRun importRun(dialogs, tables,
                            ImportHooks{.pointer = [this](Pointer p) { pointers.push_back(p); }},
                            &Connection::open, RunSetup{.fileAction = recorded});
        return importRun.run(files, options, settings);
    }

    TempDir dir;
    ConnectionSettings settings{"sqlite", "5000", "", "", dir.file("db.sqlite")};
    FakeDialogs dialogs;
    StringTableList tables;
    QStringList seen;
    std::vector<Pointer> pointers;
    std::function<void(FileJob&)> action;
};

TEST_F(RunFrame, PreconditionsAreCheckedInOrderBeforeAnythingIsSent) {
    struct Case {
        QStringList files;
        ImportOptions options;
        QStringList tables;
        RunOutcome outcome;
        QString message;
    };
    ImportOptions appendNone;
    appendNone.mode = TableMode::Append;
    ImportOptions fixedName;
    fixedName.namePattern = "customers";
    // The checks run in this order and stop at the first that fails: no files, then Append with no
    // table selected, then a fixed name already taken, compared without case ("customers" against
    // "Customers").
    const Case cases[] = {
        {{}, appendNone, {}, RunOutcome::NoFiles, "No files added."},
        {{"a.txt"}, appendNone, {"x"}, RunOutcome::NoTableSelected, "Please select a table."},
        {{"a.txt"}, fixedName, {"Customers"}, RunOutcome::TableNameExists, "Table name already exists."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        dialogs.messages.clear();
        seen.clear();
        tables = StringTableList(c.tables);
        EXPECT_EQ(run(c.files, c.options), c.outcome);
        EXPECT_EQ(dialogs.messages, QStringList{c.message});
        // When a precondition fails, nothing reaches the file action.
        EXPECT_TRUE(seen.isEmpty());
    }
}

TEST_F(RunFrame, EachFileGetsItsOwnConnectionInListOrderAndTheRunEndsWithDone) {
    // Each file creates a differently named table, so no statement fails.
    action = [](FileJob& job) {
        job.connection.execute(QString("CREATE TABLE [t%1]([x] TEXT);").arg(job.index));
    };
    EXPECT_EQ(run({"b.txt", "a.txt", "b.txt"}), RunOutcome::Done);
    EXPECT_EQ(seen, (QStringList{"1:b.txt", "2:a.txt", "3:b.txt"}));
    EXPECT_EQ(dialogs.messages, QStringList{"Done."});
    EXPECT_TRUE(dialogs.errors.isEmpty());
    // Busy and Default alternate once per file: three files give three pairs.
    EXPECT_EQ(pointers, (std::vector<Pointer>{Pointer::Busy, Pointer::Default, Pointer::Busy,
                                              Pointer::Default, Pointer::Busy, Pointer::Default}));
}

TEST_F(RunFrame, AnyFileSkippedForItsTableNameGivesTheTablesExistMessage) {
    // Only file 1 finds its table name taken; one such file is enough for TablesExist.
    action = [](FileJob& job) { job.tableFree = job.index != 1; };
    EXPECT_EQ(run({"1.txt", "2.txt"}), RunOutcome::TablesExist);
    EXPECT_EQ(dialogs.messages, QStringList{"Table(s) already exist."});
}

TEST_F(RunFrame, AFileWhoseConnectionFailsIsReportedOnceAndSkipped) {
    // The folder does not exist, so every open fails: each file gets one error at step 120, no
    // action runs, and the run still ends Done.
    settings.database = dir.file("no/such/folder/db.sqlite");
    EXPECT_EQ(run({"a.txt", "b.txt"}), RunOutcome::Done);
    EXPECT_TRUE(seen.isEmpty());
    ASSERT_EQ(dialogs.errors.size(), 2);
    EXPECT_EQ(dialogs.errors[0],
              "unable to open database file\r\nin Lodestave11/7/2013.Form2.PushButton1_Click at line 120\r\r"
              "Please email screenshot of this message to support@quenwick.example");
    EXPECT_EQ(dialogs.messages, QStringList{"Done."});
}

TEST_F(RunFrame, ARefusedStatementIsReportedAtItsLabelAndTheRunGoesOn) {
    action = [](FileJob& job) {
        // The second file's CREATE collides with the first file's table; the guard reports it at
        // step 208 and the run goes on to Done.
        job.guard.step(208, [&] { job.connection.execute("CREATE TABLE [t]([x] TEXT);"); });
    };
    EXPECT_EQ(run({"a.txt", "b.txt"}), RunOutcome::Done);
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_EQ(dialogs.errors[0],
              "table [t] already exists\r\nin Lodestave11/7/2013.Form2.PushButton1_Click at line 208\r\r"
              "Please email screenshot of this message to support@quenwick.example");
    EXPECT_EQ(dialogs.shown.last(), "message: Done.");
}

TEST_F(RunFrame, CancelStopsAfterTheCurrentFile) {
    action = [](FileJob& job) {
        if (job.index == 2) {
            // cancel is called inside file 2's action; the run finishes that file and then stops,
            // so files 3 and 4 never reach the action.
            static_cast<ImportRun&>(job.run).cancel();
        }
    };
    EXPECT_EQ(run({"1", "2", "3", "4"}), RunOutcome::Cancelled);
    EXPECT_EQ(seen, (QStringList{"1:1", "2:2"}));
    // File 2 sent no row to any table before the cancel, so it counts as not started.
    EXPECT_EQ(dialogs.messages, QStringList{"Import cancelled.\r\nNot started:\r\n2\r\n3\r\n4"});
}

}  // namespace
}  // namespace lodestave
