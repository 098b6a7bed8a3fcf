#include "app/shell.h"
#include "settings/settings_store.h"
#include "support/fake_dialogs.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"
#include "ui/progress_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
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
    void startShell() {
        saveSetting(kSettingsApplication, kSettingsSection, key::Server, "sqlite");
        saveSetting(kSettingsApplication, kSettingsSection, key::Database, db);
        shell = std::make_unique<Shell>(dialogs, [this] {
            ++quits;
            loop.exit(0);
        });
        shell->start();
        ASSERT_NE(shell->form2(), nullptr);
        // No delay before the progress dialog and a yield after every row: the run meets the test's events
        // at fixed points.
        form().setProgressTiming(0, 0);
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
    form().ui.List1->addItem("Existing");
    form().ui.ListView1->appendRow(dir.write("people.csv", "Name,State\r\nDorun,NH\r\nJane,MA\r\n"));
    QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, QStringList{"message: Done."});
    EXPECT_EQ(form().ui.List1->item(0)->text(), "NewTable1");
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
                                      "%2 rows of %3.\r\nNot started:\r\n%4\r\n%5")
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
