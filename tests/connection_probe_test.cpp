#include "db/connection_probe.h"
#include "core/failure.h"
#include "db/odbc_connection.h"
#include "db/table_catalogue.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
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

TEST(testConnection, SaysWhetherItConnectedAndAlwaysRestoresThePointer) {
    TempDir dir;
    struct Case {
        ConnectionSettings settings;
        QString message;
    };
    const Case cases[] = {
        {{"sqlite", "5000", "", "", dir.file("ok.db")}, "Connection successful."},
        {{"sqlite", "5000", "", "", dir.file("no/folder/x.db")}, "Could not connect."},
        {{"", "5000", "", "", ""}, "Could not connect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.server.toStdString() + " " + c.settings.database.toStdString());
        FakeDialogs dialogs;
        std::vector<Pointer> pointers;
        testConnection(c.settings, dialogs, [&](Pointer p) { pointers.push_back(p); });
        EXPECT_EQ(dialogs.messages, QStringList{c.message});
        EXPECT_TRUE(dialogs.errors.isEmpty());
        EXPECT_EQ(pointers, (std::vector<Pointer>{Pointer::Busy, Pointer::Default}));
    }
}

// A server that accepts the connection and never says a word: the probe, the table list and the run's
// connection each give up within the login time instead of waiting for ever.
TEST(OdbcLogin, AServerThatNeverAnswersIsReportedAfterTheLoginTime) {
    // Kept listening until the program ends, so the logins given up on stay parked rather than waking up
    // while the program ends.
    static QTcpServer* silent = new QTcpServer;
    ASSERT_TRUE(silent->isListening() || silent->listen(QHostAddress::LocalHost));
    const ConnectionSettings settings{"127.0.0.1", QString::number(silent->serverPort()), "sa", "pw", "db"};
    OdbcConnection::setLoginTimeout(2);

    QElapsedTimer clock;
    clock.start();
    try {
        Connection::open(BuildConnectionString(settings));
        ADD_FAILURE() << "the open succeeded";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.description(), "The server did not answer in time (waited 2 seconds).");
    }
    QStringList tables{"stale"};
    EXPECT_THROW(FillTableList(tables, settings), Failure);
    EXPECT_TRUE(tables.isEmpty());
    EXPECT_FALSE(CanConnect(settings));
    EXPECT_LT(clock.elapsed(), 60000);
    OdbcConnection::setLoginTimeout(10);
}

}  // namespace
}  // namespace lodestave
