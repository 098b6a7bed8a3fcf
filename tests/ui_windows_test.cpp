#include "app/shell.h"
#include "db/connection.h"
#include "settings/settings_store.h"
#include "support/fake_dialogs.h"
#include "support/odbc_drivers.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"
#include "ui/progress_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::IsolatedSettings;
using testing::TempDir;

QString stored(const QString& name, const QString& defaultValue = {}) {
    return getSetting(kSettingsApplication, kSettingsSection, name, defaultValue);
}
void store(const QString& name, const QString& value) {
    EXPECT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, name, value).ok());
}

QStringList items(const QListWidget* list) {
    QStringList result;
    for (int i = 0; i < list->count(); ++i) {
        result << list->item(i)->text();
    }
    return result;
}

// A left click where a person would put the pointer: near the left end of the control, where an option
// button has its circle.
void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
}

// The close a window manager sends when its close control is pressed.
void closeByTitleBar(QWidget* window) {
    QCloseEvent close;
    QApplication::sendEvent(window->windowHandle(), &close);
}

void moveOver(QWidget* widget, QPoint at = {2, 2}) {
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// 3,000 rows under a header: a run over them lasts long enough to act during it.
QByteArray longFile() {
    QByteArray text = "a,b\r\n";
    for (int i = 0; i < 3000; ++i) {
        text += QByteArray::number(i) + ",x\r\n";
    }
    return text;
}

// The running import's progress dialog once it shows at least that many rows sent; none before.
ProgressDialog* progressPast(Form2& f, qint64 rows) {
    auto* progress = f.findChild<ProgressDialog*>();
    if (!progress || !progress->isVisible() ||
        QLocale().toLongLong(progress->findChild<QLabel*>("rows")->text().section(u' ', 0, 0)) < rows) {
        return nullptr;
    }
    return progress;
}

// The progress dialog at once and a yield after every row: a run meets the test's events at fixed points.
const Form2Options kStepByStep{.showProgressAfterMs = 0, .yieldEveryMs = 0};

class Windows : public ::testing::Test {
  protected:
    // Starts an import of 3,000 rows and, once its progress dialog shows 100 of them sent, does what a person
    // would do during the run. False when the run ended before. The window is made with kStepByStep.
    bool duringALongRun(Form2& f, const std::function<void(ProgressDialog&)>& act) {
        f.ui.ListView1->appendRow(dir.write("big.csv", longFile()));
        bool acted = false;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ProgressDialog* progress = progressPast(f, 100)) {
                poll.stop();
                acted = true;
                act(*progress);
            }
        });
        poll.start();
        click(f.ui.PushButton1);
        return acted;
    }
    void storeWorkingConnection() {
        store(key::Server, "sqlite");
        store(key::Database, db);
        exec(
            "CREATE TABLE [Customers]([a] TEXT, [b] TEXT); CREATE TABLE [sysdata]([x] TEXT);"
            "CREATE TABLE [Orders]([x] TEXT);");
    }
    void exec(const QString& sql) {
        auto c = Connection::open({"sqlite", "", "", "", db});
        c->execute(sql);
        c->close();
    }
    Shell& startShell(ConnectionFactory open) { return startShell({}, std::move(open)); }
    Shell& startShell(Form2Options importWindow = {}, ConnectionFactory open = &Connection::open) {
        shell = std::make_unique<Shell>(
            dialogs, [this] { ++quits; }, std::move(importWindow), std::move(open));
        shell->start();
        return *shell;
    }

    IsolatedSettings settings;
    TempDir dir;
    QString db = dir.file("data.db");
    FakeDialogs dialogs;
    std::unique_ptr<Shell> shell;
    int quits = 0;
};

TEST_F(Windows, FirstStartWithAnEmptyStoreShowsTheConnectionWindowSilently) {
    Shell& s = startShell();
    EXPECT_TRUE(s.form1().isVisible());
    EXPECT_EQ(s.form2(), nullptr);
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(stored(key::Port), "5000");
    EXPECT_EQ(s.form1().ui.Text2->text(), "5000");
    EXPECT_EQ(s.form1().ui.Text1->text(), "");
    EXPECT_EQ(s.form1().windowTitle(), "Lodestave");
    EXPECT_EQ(s.form1().ui.Text4->echoMode(), QLineEdit::Password);
}

TEST_F(Windows, AStoredWorkingConnectionShowsOnlyTheImportWindow) {
    storeWorkingConnection();
    Shell& s = startShell();
    ASSERT_NE(s.form2(), nullptr);
    EXPECT_FALSE(s.form1().isVisible());
    EXPECT_TRUE(s.form2()->isVisible());
    EXPECT_EQ(items(s.form2()->ui.List1), (QStringList{"Customers", "Orders"}));
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(Windows, EveryEditIsStoredAtOnceAndWholeTextIsSelectedOnFocus) {
    Shell& s = startShell();
    s.form1().ui.Text4->setText(" p;w ö ");
    s.form1().ui.Text2->clear();
    EXPECT_EQ(stored(key::Password), " p;w ö ");
    EXPECT_EQ(stored(key::Port, kDefaultPort), "");
    s.form1().ui.Text3->setText("importer");
    s.form1().ui.Text3->deselect();
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(s.form1().ui.Text3, &focusIn);
    QApplication::processEvents();
    EXPECT_EQ(s.form1().ui.Text3->selectedText(), "importer");
}

TEST_F(Windows, ASettingsStoreThatCannotBeWrittenIsReportedOnceAndTheTypedValuesStay) {
    // A configuration folder beneath a regular file cannot be created, also for root.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.write("file", "x") + "/config");
    Shell& s = startShell();
    QTest::keyClicks(s.form1().ui.Text1, "ase1");
    QTest::keyClicks(s.form1().ui.Text3, "importer");
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_TRUE(
        dialogs.shown[0].startsWith("message: The connection values cannot be saved in " + dir.path()));
    EXPECT_TRUE(dialogs.shown[0].contains(": Not a directory.")) << dialogs.shown[0].toStdString();
    EXPECT_EQ(s.form1().connectionSettings().server, "ase1");
    EXPECT_EQ(s.form1().ui.Text3->text(), "importer");
}

TEST_F(Windows, NextWithABadConnectionChangesNothing) {
    Shell& s = startShell();
    s.form1().ui.Text1->setText("sqlite");
    s.form1().ui.Text5->setText(dir.file("no/such/folder/x.db"));
    click(s.form1().ui.PushButton3);
    EXPECT_TRUE(s.form1().isVisible());
    EXPECT_EQ(s.form2(), nullptr);
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

// One database wherever the program starts: a file no longer where the settings say is not created by the
// start-up probe, and the window says so; "Next >" creates it and keeps its full path, so that a start from
// another folder opens the same file.
TEST_F(Windows, TheDatabaseFileIsCreatedOnlyByNextAndKeptByItsFullPath) {
    store(key::Server, "sqlite");
    store(key::Database, db);  // never created
    Shell& s = startShell();
    EXPECT_TRUE(s.form1().isVisible());
    EXPECT_EQ(s.form2(), nullptr);
    EXPECT_FALSE(QFile::exists(db));
    EXPECT_TRUE(dialogs.shown.isEmpty());
    const QLabel* note = s.form1().findChild<QLabel*>("DatabaseFile");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->toolTip(), db);
    EXPECT_TRUE(note->text().startsWith("Database file (not there; Next > creates it): "));

    // Typed as a relative name, from the folder the program started in.
    const QString started = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    s.form1().ui.Text5->selectAll();
    QTest::keyClicks(s.form1().ui.Text5, "sales.db");
    click(s.form1().ui.PushButton7);  // Test Connection creates nothing
    EXPECT_EQ(dialogs.messages, QStringList{"The database file " + dir.file("sales.db") +
                                            " does not exist yet; \"Next >\" creates it."});
    EXPECT_FALSE(QFile::exists(dir.file("sales.db")));
    click(s.form1().ui.PushButton3);
    ASSERT_TRUE(QDir::setCurrent(started));
    EXPECT_TRUE(QFile::exists(dir.file("sales.db")));
    ASSERT_NE(s.form2(), nullptr);
    EXPECT_EQ(s.form1().ui.Text5->text(), dir.file("sales.db"));
    EXPECT_EQ(stored(key::Database), dir.file("sales.db"));
}

// Against a server that accepts and never answers: "Test Connection" and "Next >" show the hourglass at once,
// hold both buttons so that a click made meanwhile asks nothing more, end within the login time, and the
// test's "Could not connect." gives the reason under its details.
TEST_F(Windows, TheConnectionWindowAnswersAtOnceAndSaysWhyWhenTheServerNeverAnswers) {
    LODESTAVE_NEEDS_ODBC_DRIVER("FreeTDS");
    // Kept listening until the program ends, so the logins given up on stay parked.
    static QTcpServer* silent = new QTcpServer;
    ASSERT_TRUE(silent->isListening() || silent->listen(QHostAddress::LocalHost));
    Shell& s = startShell(openingWith({.loginSeconds = 2}));
    Form1& c = s.form1();
    c.ui.Text1->setText("127.0.0.1");
    c.ui.Text2->setText(QString::number(silent->serverPort()));
    c.ui.Text3->setText("sa");
    c.ui.Text5->setText("sales");
    for (QPushButton* button : {c.ui.PushButton7, c.ui.PushButton3}) {
        SCOPED_TRACE(button->objectName().toStdString());
        dialogs.shown.clear();
        bool looked = false;
        bool hourglass = false;
        bool held = false;
        QTimer::singleShot(300, [&] {
            looked = true;
            hourglass =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            held = !c.ui.PushButton3->isEnabled() && !c.ui.PushButton7->isEnabled();
            click(button);  // impatient
            click(c.ui.PushButton7);
        });
        QElapsedTimer clock;
        clock.start();
        click(button);
        const qint64 took = clock.elapsed();
        QApplication::processEvents();
        EXPECT_TRUE(looked);
        EXPECT_TRUE(hourglass);
        EXPECT_TRUE(held);
        // The login time and its grace, once: a queued second attempt would double it.
        EXPECT_LT(took, 7000);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(c.ui.PushButton3->isEnabled() && c.ui.PushButton7->isEnabled());
    }
    // Test Connection said it once, with the reason; Next > stayed silently in the window.
    EXPECT_EQ(dialogs.messages, QStringList{"Could not connect."});
    EXPECT_EQ(dialogs.details, QStringList{"The server did not answer in time (waited 2 seconds)."});
    EXPECT_EQ(s.form2(), nullptr);
    EXPECT_TRUE(c.isVisible());
}

TEST_F(Windows, TheFirstNextCreatesTheImportWindowWithEachTableListedOnce) {
    Shell& s = startShell();
    exec("CREATE TABLE [Customers]([a] TEXT); CREATE TABLE [MySys]([a] TEXT);");
    s.form1().ui.Text1->setText("SQLite");
    s.form1().ui.Text5->setText(db);
    click(s.form1().ui.PushButton3);
    ASSERT_NE(s.form2(), nullptr);
    EXPECT_FALSE(s.form1().isVisible());
    EXPECT_TRUE(s.form2()->isVisible());
    EXPECT_EQ(items(s.form2()->ui.List1), QStringList{"Customers"});
    EXPECT_EQ(s.form2()->ui.ListView1->headerItem()->text(0), "Text Files");
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(Windows, SetupConnectionThenNextKeepsFilesAndModeButResetsSeparatorAndPattern) {
    storeWorkingConnection();
    Shell& s = startShell();
    Form2& f = *s.form2();
    f.ui.ListView1->appendRow("/data/a.csv");
    f.ui.ListView1->appendRow("/data/b.csv");
    click(f.ui.Option2);
    f.ui.Text3->setText(";");
    f.ui.Text2->setText("Sales[counter]");
    f.ui.List1->setCurrentRow(1);
    click(f.ui.PushButton5);
    EXPECT_TRUE(s.form1().isVisible());
    EXPECT_FALSE(f.isVisible());

    exec("CREATE TABLE [Later]([x] TEXT);");
    click(s.form1().ui.PushButton3);
    EXPECT_FALSE(s.form1().isVisible());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.ui.ListView1->rows(), (QStringList{"/data/a.csv", "/data/b.csv"}));
    EXPECT_EQ(f.ui.ListView1->columnCount(), 1);
    EXPECT_TRUE(f.ui.Option2->isChecked());
    EXPECT_TRUE(f.ui.List1->isEnabled());
    EXPECT_EQ(f.ui.Text3->text(), ",");
    EXPECT_EQ(f.ui.Text2->text(), "NewTable[counter]");
    EXPECT_EQ(items(f.ui.List1), (QStringList{"Customers", "Orders", "Later"}));
    EXPECT_FALSE(f.importOptions().appendTable.has_value());
}

// Types over the field's whole text, as a person does after Ctrl+A; nothing typed clears it.
void typeInto(QLineEdit* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
        QTest::keyClick(field, Qt::Key_Delete);
    }
    QTest::keyClicks(field, text);
}

// The designed controls of the connection window and where they are.
std::map<QString, QRect> designedPlaces(Form1& form) {
    std::map<QString, QRect> places;
    for (QWidget* w : form.findChildren<QWidget*>(QRegularExpression("^(Frame|Label|Text|PushButton)\\d$"))) {
        places[w->objectName()] = w->geometry();
    }
    return places;
}

TEST_F(Windows, WithServerSqliteTheDatabaseFileIsShownUnderTheFields) {
    Form1& c = startShell().form1();
    const std::map<QString, QRect> designed = designedPlaces(c);
    ASSERT_EQ(designed.size(), 14u);
    const QLabel* shown = c.findChild<QLabel*>("DatabaseFile");
    ASSERT_NE(shown, nullptr);
    struct Case {
        const char* name;
        QString server, database;
        QString path;  // the file shown; none when empty
    };
    const Case cases[] = {
        {"a relative name, from the folder the program started in", "sqlite", "sales.db",
         QDir::currentPath() + "/sales.db"},
        {"an absolute name, the server in capitals", "SQLite", db, db},
        {"a server", "ase1", "sales", ""},
        {"no database file yet", "sqlite", "", ""},
        {"a name with a semicolon", "sqlite", "a;b.db", QDir::currentPath() + "/a;b.db"},
        {"a path longer than the window", "sqlite", "/" + QString(60, 'd') + "/" + QString(60, 'e') + "/x.db",
         "/" + QString(60, 'd') + "/" + QString(60, 'e') + "/x.db"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        typeInto(c.ui.Text1, k.server);
        typeInto(c.ui.Text5, k.database);
        EXPECT_EQ(designedPlaces(c), designed);
        EXPECT_EQ(c.ui.Text5->toolTip(), k.path);
        if (k.path.isEmpty()) {
            EXPECT_FALSE(shown->isVisible());
            EXPECT_EQ(c.size(), QSize(536, 240));
            continue;
        }
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->toolTip(), k.path);
        // Whole where it fits, otherwise cut in the middle: the start and the file's own name stay.
        // A file that is not there yet is said to be so: "Next >" creates it.
        const QString whole =
            (QFileInfo::exists(k.path) ? QString("Database file: ")
                                       : QString("Database file (not there; Next > creates it): ")) +
            k.path;
        const qsizetype cut = shown->text().indexOf(u'\u2026');
        if (cut < 0) {
            EXPECT_EQ(shown->text(), whole);
            EXPECT_LT(k.path.size(), 100) << "a path this long does not fit";
        } else {
            EXPECT_GE(cut, 15) << shown->text().toStdString();
            EXPECT_TRUE(whole.startsWith(shown->text().left(cut))) << shown->text().toStdString();
            EXPECT_TRUE(whole.endsWith(shown->text().mid(cut + 1))) << shown->text().toStdString();
            EXPECT_TRUE(shown->text().endsWith(QFileInfo(k.path).fileName()));
        }
        EXPECT_GE(shown->y(), designed.at("PushButton3").bottom());
        EXPECT_LE(shown->geometry().bottom(), c.height());
        EXPECT_LE(c.height(), 240 + 30);  // one row more
        EXPECT_LE(shown->sizeHint().width(), shown->width());
    }
}

TEST_F(Windows, SetupConnectionDuringARunLeavesItsProgressAndCancelInSightAndTheRunItsValues) {
    storeWorkingConnection();
    Shell& s = startShell(kStepByStep);
    Form2& f = *s.form2();
    Form1& c = s.form1();
    const QLabel* note = c.findChild<QLabel*>("RunNote");
    ASSERT_NE(note, nullptr);
    const std::map<QString, QRect> designed = designedPlaces(c);
    const QString other = dir.file("other.db");
    const bool during = duringALongRun(f, [&](ProgressDialog& progress) {
        click(f.ui.PushButton5);
        EXPECT_TRUE(c.isVisible());
        EXPECT_FALSE(f.isVisible());
        EXPECT_TRUE(progress.isVisible());
        EXPECT_FALSE(progress.frameGeometry().intersects(c.frameGeometry()));
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), "An import is running; changed values apply from the next run.");
        EXPECT_GE(note->y(), designed.at("PushButton3").bottom());
        EXPECT_LE(note->geometry().bottom(), c.height());
        EXPECT_EQ(designedPlaces(c), designed);
        // Values typed now are stored for the next run; this one goes on with its own.
        typeInto(c.ui.Text5, other);
        QTest::mouseClick(progress.findChild<QPushButton*>(), Qt::LeftButton);
    });
    ASSERT_TRUE(during);
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages.back().startsWith("Import cancelled."))
        << dialogs.messages.back().toStdString();
    EXPECT_FALSE(note->isVisible());
    EXPECT_GE(testing::queryInt(db, "SELECT count(*) FROM NewTable1"), 100);
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_EQ(stored(key::Database), other);
    EXPECT_EQ(c.findChild<QLabel*>("DatabaseFile")->toolTip(), other);
}

// The run reads and adds to the table list and keeps to its database: "Next >" pressed meanwhile, with
// another database typed in, leaves the list as the run has it and reads the other database's once the run
// has ended.
TEST_F(Windows, NextDuringARunReadsTheTableListOnceTheRunHasEnded) {
    storeWorkingConnection();
    Shell& s = startShell(kStepByStep);
    Form2& f = *s.form2();
    Form1& c = s.form1();
    const QStringList before = items(f.ui.List1);
    ASSERT_FALSE(before.isEmpty());
    const QString other = dir.file("other.db");
    const bool during = duringALongRun(f, [&](ProgressDialog& progress) {
        click(f.ui.PushButton5);
        typeInto(c.ui.Text5, other);
        click(c.ui.PushButton3);
        EXPECT_TRUE(f.isVisible());
        EXPECT_EQ(items(f.ui.List1), before);
        QTest::mouseClick(progress.findChild<QPushButton*>(), Qt::LeftButton);
    });
    ASSERT_TRUE(during);
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages.back().startsWith("Import cancelled."));
    EXPECT_EQ(items(f.ui.List1), QStringList());
    EXPECT_GE(testing::queryInt(db, "SELECT count(*) FROM NewTable1"), 100);
}

// Option3 Option4 Label5 Text2 Frame3 | Frame4 Check2 Label2 List1 | Frame2
QString enabledStates(Form2& f) {
    QString state;
    for (QWidget* w : std::initializer_list<QWidget*>{f.ui.Option3, f.ui.Option4, f.ui.Label5, f.ui.Text2,
                                                      f.ui.Frame3, f.ui.Frame4, f.ui.Check2, f.ui.Label2,
                                                      f.ui.List1, f.ui.Frame2, f.ui.Check3}) {
        state += w->isEnabled() ? '1' : '0';
    }
    return state;
}
// Which option of each pair is selected: "1" or "2" for the mode, "3" or "4" for the header rule.
QString selected(Form2& f) {
    QString state;
    for (QRadioButton* option : {f.ui.Option1, f.ui.Option2, f.ui.Option3, f.ui.Option4}) {
        if (option->isChecked()) {
            state += option->objectName().back();
        }
    }
    return state;
}
// The header-only check box below the designed controls stays enabled: when appending it is the choice of
// columns by name.
const QString kCreateEnabled = "11111000011";
const QString kAppendEnabled = "00001111111";

TEST_F(Windows, ChoosingOptionsWithTheMouse) {
    storeWorkingConnection();
    Form2& f = *startShell().form2();
    EXPECT_EQ(selected(f), "13");
    EXPECT_EQ(enabledStates(f), kCreateEnabled);
    struct Step {
        QRadioButton* option;
        QString selected;
        QString enabled;
    };
    // Each pair keeps exactly one choice; clicking the selected one changes nothing; the header choice
    // survives the mode changes.
    const Step steps[] = {
        {f.ui.Option2, "23", kAppendEnabled}, {f.ui.Option1, "13", kCreateEnabled},
        {f.ui.Option1, "13", kCreateEnabled}, {f.ui.Option4, "14", kCreateEnabled},
        {f.ui.Option4, "14", kCreateEnabled}, {f.ui.Option2, "24", kAppendEnabled},
        {f.ui.Option2, "24", kAppendEnabled}, {f.ui.Option3, "24", kAppendEnabled},  // greyed: no effect
        {f.ui.Option1, "14", kCreateEnabled}, {f.ui.Option3, "13", kCreateEnabled},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.option->objectName().toStdString() + " -> " + step.selected.toStdString());
        click(step.option);
        EXPECT_EQ(selected(f), step.selected);
        EXPECT_EQ(enabledStates(f), step.enabled);
    }
}

TEST_F(Windows, TheKeyboardReachesEveryEnabledControlTopToBottom) {
    storeWorkingConnection();
    Shell& s = startShell();
    Form2& f = *s.form2();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    const auto focused = [] {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString("none");
    };
    const auto tabs = [&](int count) {
        QStringList path{focused()};
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            path << focused();
        }
        return path;
    };
    // Each pair is one stop, at its selected choice.
    EXPECT_EQ(tabs(12), QStringList({"ListView1", "PushButton3", "PushButton4", "Text3", "PushButton6",
                                     "Option1", "Option3", "Text2", "PushButton1", "PushButton5", "Check3",
                                     "PushButton7", "ListView1"}));
    // The arrows choose within a pair.
    f.ui.Option3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.ui.Option3, Qt::Key_Down);
    EXPECT_EQ(focused(), "Option4");
    EXPECT_EQ(selected(f), "14");
    f.ui.Option1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.ui.Option1, Qt::Key_Down);
    EXPECT_EQ(focused(), "Option2");
    EXPECT_EQ(selected(f), "24");
    EXPECT_EQ(enabledStates(f), kAppendEnabled);
    // In append mode Tab goes on to the append options; Space ticks the check box.
    EXPECT_EQ(tabs(4), QStringList({"Option2", "Check2", "List1", "PushButton1", "PushButton5"}));
    f.ui.Check2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.ui.Check2, Qt::Key_Space);
    EXPECT_TRUE(f.ui.Check2->isChecked());
    QTest::keyClick(f.ui.Check2, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), "Option2");
    QTest::keyClick(f.ui.Option2, Qt::Key_Up);
    EXPECT_EQ(selected(f), "14");
    EXPECT_EQ(enabledStates(f), kCreateEnabled);

    // Enter and Space press the focused button: "?" shows its text, "Setup Connection" the connection window,
    // where the keyboard order follows the fields.
    f.ui.PushButton6->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.ui.PushButton6, Qt::Key_Return);
    EXPECT_EQ(dialogs.messages.size(), 1);
    f.ui.PushButton5->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.ui.PushButton5, Qt::Key_Space);
    ASSERT_TRUE(s.form1().isVisible());
    EXPECT_FALSE(f.isVisible());
    s.form1().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.form1()));
    s.form1().ui.Text1->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(tabs(8), QStringList({"Text1", "Text2", "Text3", "Text4", "Text5", "PushButton7", "PushButton6",
                                    "PushButton3", "Text1"}));
}

TEST_F(Windows, BothWindowsShareTheirFontsAndShowEveryCaptionWhole) {
    storeWorkingConnection();
    Shell& s = startShell();
    EXPECT_EQ(s.form1().font(), s.form2()->font());
    EXPECT_EQ(s.form1().font().family(), "Arial");
    EXPECT_TRUE(s.form1().font().bold());
    EXPECT_EQ(s.form1().ui.PushButton3->font(), s.form2()->ui.PushButton1->font());
    for (QWidget* window : {static_cast<QWidget*>(&s.form1()), static_cast<QWidget*>(s.form2())}) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            SCOPED_TRACE(w->objectName().toStdString());
            const QFontMetrics metrics(w->font());
            if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QLabel*>(w)) {
                EXPECT_LE(w->sizeHint().width(), w->width());
            } else if (auto* button = qobject_cast<QPushButton*>(w)) {
                EXPECT_LE(metrics.horizontalAdvance(button->text()) + 8, button->width());
            } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
                EXPECT_LE(metrics.horizontalAdvance(group->title()) + 20, group->width());
            }
        }
    }
}

TEST_F(Windows, HelpAndExampleTextsAreExact) {
    storeWorkingConnection();
    Shell& s = startShell();
    click(s.form1().ui.PushButton6);
    click(s.form2()->ui.PushButton6);
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(
        dialogs.messages[0],
        QString::fromUtf8(
            "This is how I was able to make a Sybase ASE connection: \r\rI purchased\r\r"
            "Sybase Adaptive Server Enterprise \u2013 Developer's Edition\r\rvia www.sybase.com\r\r"
            "and downloaded the Sybase 15.01 Client\r\rspecifically\r\rase1501clientwin32.zip\r\r"
            "Make sure you select Custom instead of Typical and Full and make sure\r\r"
            "ASE Data Providers (ASE ODBC Driver)\r\rare installed during the client installation.\r\r"
            "No system keyring (Secret Service) answered, so the password is kept in the settings file ") +
            settingsFilePath(kSettingsApplication) + ".\r\r");
    EXPECT_EQ(
        dialogs.messages[1],
        "Text files should look like this:\r\n\r\nName,State\r\nDorun,NH\r\nJane,MA\r\n\r\n"
        "Also, if appending, make sure the number of columns in the text file match the number of columns in "
        "the table.\r\n\r\nWhen appending, number of columns and data types (number, decimal, text, etc.) "
        "must "
        "be identical.");
}

TEST_F(Windows, TheAddButtonsFillTheFileListThroughTheDialogs) {
    storeWorkingConnection();
    Form2& f = *startShell().form2();
    const QString folder = dir.file("in");
    dir.write("in/a.csv", "x");
    dir.write("in/b.txt", "x");
    dialogs.openAnswers.push_back(folder + QChar(0) + "b.txt" + QChar(0) + "a.csv");
    click(f.ui.PushButton3);
    dialogs.inputAnswers.push_back("CSV");
    dialogs.folderAnswers.push_back(folder);
    click(f.ui.PushButton4);
    EXPECT_EQ(f.ui.ListView1->rows(), (QStringList{folder + "/b.txt", folder + "/a.csv", folder + "/a.csv"}));
    // Rows added below the visible part are scrolled into view.
    for (int i = 0; i < 8; ++i) {
        dialogs.openAnswers.push_back(folder + "/b.txt");
        click(f.ui.PushButton3);
    }
    const QTreeWidgetItem* last = f.ui.ListView1->topLevelItem(f.ui.ListView1->rowCount() - 1);
    EXPECT_TRUE(f.ui.ListView1->viewport()->rect().contains(f.ui.ListView1->visualItemRect(last)));
    EXPECT_EQ(stored(key::Extension), "CSV");
    EXPECT_EQ(f.windowPointer().current(), Pointer::Default);
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(Windows, ClosingEitherWindowEndsTheProgram) {
    storeWorkingConnection();
    Shell& s = startShell();
    closeByTitleBar(s.form2());
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(s.form1().isVisible());
    EXPECT_FALSE(s.form2()->isVisible());
}

TEST_F(Windows, HoverRulesSetTheHandOverButtonsAndNeverReplaceTheHourglass) {
    storeWorkingConnection();
    Form2& f = *startShell().form2();
    WindowPointer& pointer = f.windowPointer();
    moveOver(f.ui.PushButton1);
    EXPECT_EQ(pointer.current(), Pointer::Custom);
    EXPECT_EQ(f.cursor().shape(), Qt::PointingHandCursor);
    moveOver(f.ui.Label5);  // no rule of its own
    EXPECT_EQ(pointer.current(), Pointer::Custom);
    moveOver(f.ui.Frame2, {2, f.ui.Frame2->height() - 3});
    EXPECT_EQ(pointer.current(), Pointer::Default);
    pointer.set(Pointer::Busy);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    moveOver(f.ui.PushButton4);
    moveOver(&f, {1, f.height() - 1});
    EXPECT_EQ(pointer.current(), Pointer::Busy);
    pointer.set(Pointer::Default);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Appearance, CentreOnScreenAllowsNegativeCoordinates) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (const QSize size : {QSize(300, 200), QSize(screen.width() + 401, screen.height() + 301)}) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
        QWidget window;
        window.resize(size);
        CentreOnScreen(&window);
        EXPECT_EQ(window.x(), screen.x() + qRound((screen.width() - window.frameGeometry().width()) / 2.0));
        EXPECT_EQ(window.y(), screen.y() + qRound((screen.height() - window.frameGeometry().height()) / 2.0));
    }
    QWidget big;
    big.resize(screen.width() + 400, 100);
    CentreOnScreen(&big);
    EXPECT_LT(big.x(), 0);
}

TEST(Appearance, TheHandPointerComesFromItsCursorFileOrThePlatform) {
    TempDir dir;
    QWidget window;
    WindowPointer without(&window);
    without.loadHandCursor(dir.path());
    EXPECT_EQ(without.customCursor().shape(), Qt::PointingHandCursor);

    QFile icon(LODESTAVE_SOURCE_DIR "/app/drag.ico");
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QByteArray cursorFile = icon.readAll();
    cursorFile[2] = 2;  // the resource type of a cursor file
    dir.write("HAND-M.CUR", cursorFile);
    WindowPointer with(&window);
    with.loadHandCursor(dir.path());
    EXPECT_EQ(with.customCursor().shape(), Qt::BitmapCursor);
    with.set(Pointer::Custom);
    EXPECT_EQ(window.cursor().shape(), Qt::BitmapCursor);
}

TEST(Appearance, TheSkinIsAppliedOnlyWhenItsFileIsPresent) {
    TempDir dir;
    QWidget window;
    ApplySkin(&window, dir.path());
    EXPECT_EQ(window.styleSheet(), "");
    dir.write("x/o.cjs", "QWidget { color: navy; }");
    ApplySkin(&window, dir.path());
    EXPECT_EQ(window.styleSheet(), "QWidget { color: navy; }");
    EXPECT_TRUE(FileExists(dir.file("x/o.cjs")));
    EXPECT_FALSE(FileExists(dir.file("x/none.cjs")));
}

}  // namespace
}  // namespace lodestave
