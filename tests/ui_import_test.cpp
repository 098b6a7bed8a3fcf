#include "app/shell.h"
#include "db/connection.h"
#include "settings/settings_store.h"
#include "support/fake_dialogs.h"
#include "support/odbc_drivers.h"
#include "support/sqlite_reader.h"
#include "support/tds_server.h"
#include "support/temp_dir.h"
#include "ui/progress_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::IsolatedSettings;
using testing::readTable;
using testing::Row;
using testing::TempDir;

// The import window over a real SQLite file, used with the mouse and the keyboard as a person would.
class ImportWindow : public ::testing::Test {
  protected:
    void SetUp() override { startShell(); }
    void startShell() { startShell({"sqlite", kDefaultPort, "", "", db}); }
    // Starts the program with these connection values stored, as the connection window left them.
    void startShell(const ConnectionSettings& values, ConnectionFactory open = &Connection::open) {
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Server, values.server).ok());
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Port, values.port).ok());
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::User, values.user).ok());
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Password, values.password).ok());
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Database, values.database).ok());
        if (values.server == "sqlite" && !QFile::exists(values.database)) {
            // An empty database: the start-up probe creates none.
            QFile file(values.database);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // No delay before the progress dialog and a yield after every row: the run meets the test's events
        // at fixed points.
        shell = std::make_unique<Shell>(
            dialogs,
            [this] {
                ++quits;
                loop.exit(0);
            },
            Form2Options{.showProgressAfterMs = 0, .yieldEveryMs = 0}, std::move(open));
        shell->start();
        ASSERT_NE(shell->form2(), nullptr);
    }
    Form2& form() { return *shell->form2(); }
    ProgressDialog* progress() { return form().findChild<ProgressDialog*>(); }
    // The rows the progress dialog says were sent.
    qint64 rowsShown() {
        const QString text = progress()->findChild<QLabel*>("rows")->text();
        return QLocale().toLongLong(text.section(u' ', 0, 0));
    }
    QString dataFile(const QString& name, int lines) {
        QByteArray text = "a,b,c\r\n";
        for (int i = 0; i < lines; ++i) {
            text += QByteArray::number(i) + ",x,y\r\n";
        }
        return dir.write(name, text);
    }
    // Presses "Start Importing" from the event loop and runs the loop until the run is over and, when the
    // program ends, until it has ended. At each of the run's yields, `during` gets its turn until it returns
    // true.
    int startImporting(std::function<bool()> during) {
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (progress() && progress()->isVisible() && during()) {
                poll.stop();
            }
        });
        poll.start();
        QTimer::singleShot(0, [this] {
            QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
            if (!quits) {
                loop.exit(0);
            }
        });
        QTimer::singleShot(60000, [this] { loop.exit(1); });
        return loop.exec();
    }
    bool tableExists(const QString& name) {
        return testing::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'") == 1;
    }

    IsolatedSettings settings;
    TempDir dir;
    testing::ScopedEnv temp{"TEMP", QFile::encodeName(dir.path())};
    QString db = dir.file("data.db");
    FakeDialogs dialogs;
    QEventLoop loop;
    std::unique_ptr<Shell> shell;
    int quits = 0;
};

TEST_F(ImportWindow, StartImportingCreatesTheTableListsItFirstAndStoresEveryLine) {
    // The second file's name is listed already, in other letters: that file is skipped.
    form().ui.List1->addItems({"Existing", "NEWTABLE2"});
    const QString people = dir.write("people.csv", "Name,State\r\nDorun,NH\r\nJane,MA\r\n");
    for (int i = 0; i < 3; ++i) {
        form().ui.ListView1->appendRow(people);
    }
    QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, QStringList{"message: Table(s) already exist."});
    QStringList listed;
    for (int i = 0; i < form().ui.List1->count(); ++i) {
        listed.append(form().ui.List1->item(i)->text());
    }
    EXPECT_EQ(listed, (QStringList{"NewTable3", "NewTable1", "Existing", "NEWTABLE2"}));
    EXPECT_FALSE(tableExists("NewTable2"));
    EXPECT_TRUE(form().ui.PushButton1->isEnabled());
    EXPECT_EQ(readTable(db, "NewTable1"), (std::vector<Row>{{QString("Name"), QString("State")},
                                                            {QString("Dorun"), QString("NH")},
                                                            {QString("Jane"), QString("MA")}}));
}

TEST_F(ImportWindow, CancelStopsTheRunKeepsTheRowsSentAndSaysWhatWasLeft) {
    struct Way {
        const char* name;
        std::function<void(ProgressDialog*)> cancel;
    };
    const Way ways[] = {
        {"Cancel clicked",
         [](ProgressDialog* d) { QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton); }},
        {"Escape", [](ProgressDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
    };
    int n = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const QString pattern = QString("T%1_[counter]").arg(++n);
        form().ui.ListView1->clear();
        const QStringList files{dataFile("first.csv", 5000), dataFile("second.csv", 3),
                                dataFile("third.csv", 3)};
        for (const QString& file : files) {
            form().ui.ListView1->appendRow(file);
        }
        form().ui.Text2->setText(pattern);
        dialogs.shown.clear();
        qint64 sent = -1;
        ASSERT_EQ(startImporting([&] {
                      if (rowsShown() < 1000) {
                          return false;
                      }
                      ProgressDialog* dialog = progress();
                      // A dialog's title buttons only; the windows are not blocked; the arrow over the dialog
                      // while the hourglass shows elsewhere.
                      EXPECT_FALSE(dialog->windowFlags() &
                                   (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
                      EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
                      EXPECT_EQ(dialog->findChild<QProgressBar*>("run")->text(), "File 1 of 3");
                      EXPECT_GT(dialog->findChild<QProgressBar*>("fileBar")->value(), 0);
                      EXPECT_EQ(dialog->findChild<QLabel*>("stage")->text(),
                                "Sending rows to T" + QString::number(n) + "_1");
                      // Beside the window, where the pointer can only be over the dialog.
                      dialog->move(form().frameGeometry().topRight() + QPoint(20, 0));
                      QTest::mouseMove(dialog);
                      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);
                      QTest::mouseMove(form().ui.Frame2);
                      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
                      sent = rowsShown();
                      way.cancel(dialog);
                      return true;
                  }),
                  0);
        const QString table = pattern.left(3) + "1";
        ASSERT_GT(sent, 0);
        EXPECT_LT(sent, 5001);
        EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM " + table), sent);
        EXPECT_FALSE(tableExists(pattern.left(3) + "2"));
        EXPECT_EQ(dialogs.shown,
                  QStringList{QString("message: Import cancelled.\r\n%1 was cut short: it holds the first "
                                      "%L2 rows of %3.\r\nNot started:\r\n%4\r\n%5")
                                  .arg(table)
                                  .arg(sent)
                                  .arg(files[0], files[1], files[2])});
        EXPECT_TRUE(form().ui.PushButton1->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(quits, 0);
    }
}

TEST_F(ImportWindow, ClosingEitherWindowDuringARunEndsTheProgramWithTheRowsSentKept) {
    struct Way {
        const char* name;
        std::function<QWidget*(Form2&)> windowToClose;
    };
    const Way ways[] = {
        {"import window", [](Form2& f) { return static_cast<QWidget*>(&f); }},
        {"connection window",
         [this](Form2& f) {
             QTest::mouseClick(f.ui.PushButton5, Qt::LeftButton);
             return static_cast<QWidget*>(&shell->form1());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        db = dir.file(QString(way.name) + ".db");
        quits = 0;
        startShell();
        form().ui.ListView1->appendRow(dataFile("first.csv", 5000));
        form().ui.ListView1->appendRow(dataFile("second.csv", 3));
        qint64 sent = -1;
        QWidget* closed = nullptr;
        EXPECT_EQ(startImporting([&] {
                      if (rowsShown() < 500) {
                          return false;
                      }
                      sent = rowsShown();
                      closed = way.windowToClose(form());
                      EXPECT_TRUE(closed->isVisible());
                      // What the window manager sends when the window's close control is pressed.
                      QCloseEvent close;
                      QApplication::sendEvent(closed->windowHandle(), &close);
                      return true;
                  }),
                  0);
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(shell->form1().isVisible());
        EXPECT_FALSE(form().isVisible());
        ASSERT_GT(sent, 0);
        EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM NewTable1"), sent);
        EXPECT_FALSE(tableExists("NewTable2"));
    }
}

}  // namespace
}  // namespace lodestave

namespace lodestave {
namespace {

// The import window over the Sybase ASE road: FreeTDS and the suite's TDS 5.0 server, which logs what came
// over the wire.
class AseImportWindow : public ImportWindow {
  protected:
    void SetUp() override {}
    // Starts the server with its options, then the program connected to it.
    void startWith(const QStringList& options, ConnectionFactory open = &Connection::open) {
        server.emplace(dir.path(), options);
        ASSERT_EQ(server->problem(), "");
        startShell(server->settings(), std::move(open));
    }
    std::optional<testing::TdsServer> server;
};

TEST_F(AseImportWindow, TheServersTablesAreListedAndAFileIsAppendedToTheOneClicked) {
    LODESTAVE_NEEDS_ODBC_DRIVER("FreeTDS");
    Connection::open({"sqlite", "", "", "", testing::TdsServer::databaseFileIn(dir.path())})
        ->execute("CREATE TABLE Customers(Id TEXT NULL, Name TEXT NULL); CREATE TABLE Orders(x TEXT NULL);");
    startWith({});
    QListWidget* list = form().ui.List1;
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Customers");
    EXPECT_EQ(list->item(1)->text(), "Orders");
    QTest::mouseClick(form().ui.Option2, Qt::LeftButton);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QTest::mouseClick(form().ui.Check2, Qt::LeftButton);
    form().ui.ListView1->appendRow(dir.write("more.csv", "Id,Name\r\n7,Ann\r\n8,\r\n"));
    QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, QStringList{"message: Done."});
    EXPECT_EQ(readTable(server->databaseFile(), "Customers"),
              (std::vector<Row>{{QString("7"), QString("Ann")}, {QString("8"), std::nullopt}}));
}

// The server stops answering after running three rows of a request, their results sent: the request is given
// up within the statement time, once, and its transaction undone; nothing more is sent on that connection;
// the next file gets a connection of its own.
TEST_F(AseImportWindow, AServerThatStopsAnsweringIsGivenUpOnceAndTheNextFileIsImported) {
    LODESTAVE_NEEDS_ODBC_DRIVER("FreeTDS");
    startWith({"--stall-after-rows", "3"}, openingWith({.statementSeconds = 2}));
    const QString first = dataFile("first.csv", 10);
    const QString second = dir.write("second.csv", "a,b\r\n1,2\r\n");
    form().ui.ListView1->appendRow(first);
    form().ui.ListView1->appendRow(second);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
    // Far below the 60 seconds the statement time is otherwise, and above the 2 it is here.
    EXPECT_LT(clock.elapsed(), 30000);
    ASSERT_EQ(dialogs.errors.size(), 1) << dialogs.errors.join("\n").toStdString();
    // The header line and the ten data lines went in one request, which was never committed.
    EXPECT_TRUE(dialogs.errors[0].startsWith("The server did not answer within 2 seconds ("))
        << dialogs.errors[0].toStdString();
    EXPECT_TRUE(
        dialogs.errors[0].contains("): 11 rows of " + first + " were not stored (lines 1 to 11).\r\nin "))
        << dialogs.errors[0].toStdString();
    EXPECT_TRUE(dialogs.errors[0].contains(" at line 240\r\r"));
    EXPECT_EQ(dialogs.messages, QStringList{"Done."});
    EXPECT_EQ(testing::queryInt(server->databaseFile(), "SELECT count(*) FROM NewTable1"), 0);
    EXPECT_EQ(readTable(server->databaseFile(), "NewTable2"),
              (std::vector<Row>{{QString("a"), QString("b")}, {QString("1"), QString("2")}}));
    // One cancel of the one statement under way; no request came after it on that connection.
    const QStringList cancels = server->events("CANCEL");
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_TRUE(cancels[0].endsWith(" stalled"));
    EXPECT_EQ(server->events("IGNORED"), QStringList{});
}

}  // namespace
}  // namespace lodestave
