#include "db/connection_probe.h"
#include "core/failure.h"
#include "db/connection.h"
#include "db/table_catalogue.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::TempDir;

TEST(CanConnect, TrueOnlyWhenTheOpenSucceeds) {
    TempDir dir;
    EXPECT_TRUE(CanConnect({"sqlite", "5000", "", "", dir.file("a.db")}));
    EXPECT_TRUE(CanConnect({"SQLite", "", "", "", dir.file("a.db")}));
    EXPECT_FALSE(CanConnect({"sqlite", "", "", "", dir.file("missing/a.db")}));
    EXPECT_FALSE(CanConnect({"", "5000", "", "", ""}));
}

TEST(testConnection, SaysWhetherItConnectedWhyNotAndAlwaysRestoresThePointer) {
    TempDir dir;
    const QString existing = dir.write("ok.db", "");  // an empty file is an empty SQLite database
    const QString missing = dir.file("new.db");
    struct Case {
        ConnectionSettings settings;
        QString message;
        QString details;  // the beginning of the reason given under "Show Details...", for a failure
    };
    const Case cases[] = {
        {{"sqlite", "5000", "", "", existing}, "Connection successful.", {}},
        // A missing file is not created by a test: it is "Next >" that creates it.
        {{"sqlite", "5000", "", "", missing},
         "The database file " + missing + " does not exist yet; \"Next >\" creates it.",
         {}},
        {{"sqlite", "5000", "", "", dir.file("no/folder/x.db")},
         "Could not connect.",
         "The folder of " + dir.file("no/folder/x.db") + " does not exist or cannot be written."},
        {{"", "5000", "", "", ""}, "Could not connect.", "No server name was given."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.server.toStdString() + " " + c.settings.database.toStdString());
        FakeDialogs dialogs;
        std::vector<Pointer> pointers;
        ErrorGuard guard(dialogs, procedureLabel("Form1", "PushButton7_Click"));
        testConnection(guard, c.settings, dialogs, [&](Pointer p) { pointers.push_back(p); });
        EXPECT_EQ(dialogs.messages, QStringList{c.message});
        if (c.details.isEmpty()) {
            EXPECT_TRUE(dialogs.details.isEmpty());
        } else {
            ASSERT_EQ(dialogs.details.size(), 1);
            EXPECT_TRUE(dialogs.details[0].startsWith(c.details)) << dialogs.details[0].toStdString();
        }
        EXPECT_TRUE(dialogs.errors.isEmpty());
        EXPECT_EQ(pointers, (std::vector<Pointer>{Pointer::Busy, Pointer::Default}));
    }
    EXPECT_FALSE(QFile::exists(missing));
}

// The probe at start-up and "Next >" read a relative database name from the current folder; only a file
// that is there counts as found, and the full path is what the settings keep once it opened.
TEST(DatabaseFile, AMissingFileIsFoundMissingAndARelativeNameGetsItsFullPath) {
    TempDir dir;
    const QString there = dir.write("there.db", "");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(missingDatabaseFile({"sqlite", "", "", "", "there.db"}), "");
    EXPECT_EQ(missingDatabaseFile({"SQLite", "", "", "", "gone.db"}), dir.file("gone.db"));
    EXPECT_EQ(missingDatabaseFile({"server", "5000", "", "", "gone.db"}), "");  // a server's database
    EXPECT_EQ(withFullDatabasePath({"sqlite", "", "", "", "there.db"}).database, there);
    EXPECT_EQ(withFullDatabasePath({"sqlite", "", "", "", there}).database, there);
    EXPECT_EQ(withFullDatabasePath({"server", "", "", "", "master"}).database, "master");
    EXPECT_FALSE(QFile::exists(dir.file("gone.db")));
    ASSERT_TRUE(QDir::setCurrent(before));
}

// A server that accepts the connection and never says a word: the probe, the table list and the run's
// connection each give up within the login time instead of waiting for ever.
TEST(OdbcLogin, AServerThatNeverAnswersIsReportedAfterTheLoginTime) {
    // Kept listening until the program ends, so the logins given up on stay parked rather than waking up
    // while the program ends.
    static QTcpServer* silent = new QTcpServer;
    ASSERT_TRUE(silent->isListening() || silent->listen(QHostAddress::LocalHost));
    const ConnectionSettings settings{"127.0.0.1", QString::number(silent->serverPort()), "sa", "pw", "db"};
    const ConnectionFactory open = openingWith({.loginSeconds = 2});

    QElapsedTimer clock;
    clock.start();
    try {
        open(settings);
        ADD_FAILURE() << "the open succeeded";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.description(), "The server did not answer in time (waited 2 seconds).");
    }
    QStringList tables{"stale"};
    EXPECT_THROW(FillTableList(tables, settings, {}, open), Failure);
    EXPECT_TRUE(tables.isEmpty());
    EXPECT_FALSE(CanConnect(settings, open));
    EXPECT_LT(clock.elapsed(), 60000);
}

}  // namespace
}  // namespace lodestave
