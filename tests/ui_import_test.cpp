#include "app/shell/shell.h"
#include "settings/settings_store.h"
#include "support/fake_dialogs.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"
#include "ui/progress_dialog.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTimer>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::IsolatedSettings;
using testing::readTable;
using testing::Row;
using testing::TempDir;

// The import window over a real SQLite file, its buttons clicked as a person would.
class ImportWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        SaveSetting(kSettingsApplication, kSettingsSection, key::Server, "sqlite");
        SaveSetting(kSettingsApplication, kSettingsSection, key::Database, db);
        shell = std::make_unique<Shell>(dialogs, [this] { ++quits; });
        shell->start();
        ASSERT_NE(shell->form2(), nullptr);
    }
    Form2& form() { return *shell->form2(); }

    IsolatedSettings settings;
    TempDir dir;
    testing::ScopedEnv temp{"TEMP", QFile::encodeName(dir.path())};
    QString db = dir.file("data.db");
    FakeDialogs dialogs;
    std::unique_ptr<Shell> shell;
    int quits = 0;

    // A file long enough that a run is still going when the watcher acts.
    QString longFile(int lines) {
        QByteArray text = "a,b,c\r\n";
        for (int i = 0; i < lines; ++i) {
            text += QByteArray::number(i) + ",x,y\r\n";
        }
        return dir.write("long.csv", text);
    }
    // Runs the action once the first rows of NewTable1 are in the database and the window is ready for it,
    // while the import goes on.
    void whenRowsArrive(
        QTimer& watcher, std::function<void()> action, std::function<bool()> ready = [] { return true; }) {
        watcher.setInterval(5);
        QObject::connect(&watcher, &QTimer::timeout, [this, &watcher, action, ready] {
            const bool tableThere =
                testing::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 'NewTable1'") == 1;
            if (ready() && tableThere && testing::queryInt(db, "SELECT count(*) FROM NewTable1") > 0) {
                watcher.stop();
                action();
            }
        });
        watcher.start();
    }
};

TEST_F(ImportWindow, StartImportingCreatesTheTableListsItFirstAndStoresEveryLine) {
    form().ui.List1->addItem("Existing");
    form().ui.ListView1->appendRow(dir.write("people.csv", "Name,State\r\nDorun,NH\r\nJane,MA\r\n"));
    form().ui.PushButton1->click();
    EXPECT_EQ(dialogs.shown, QStringList{"message: Done."});
    EXPECT_EQ(form().ui.List1->item(0)->text(), "NewTable1");
    EXPECT_TRUE(form().ui.PushButton1->isEnabled());
    EXPECT_EQ(readTable(db, "NewTable1"), (std::vector<Row>{{QString("Name"), QString("State")},
                                                            {QString("Dorun"), QString("NH")},
                                                            {QString("Jane"), QString("MA")}}));
}

TEST_F(ImportWindow, CancelStopsALongImportAndKeepsTheRowsSent) {
    // Long enough for the progress dialog to show itself.
    constexpr int kLines = 1000000;
    form().ui.ListView1->appendRow(longFile(kLines));
    form().ui.ListView1->appendRow(dir.write("second.csv", "a\r\n1\r\n"));
    QTimer watcher;
    const auto progress = [this] { return form().findChild<ProgressDialog*>(); };
    whenRowsArrive(
        watcher, [&] { progress()->findChild<QPushButton*>()->click(); },
        [&] { return progress() && progress()->isVisible(); });
    form().ui.PushButton1->click();
    EXPECT_EQ(dialogs.shown, QStringList{"message: Import cancelled."});
    const long long rows = testing::queryInt(db, "SELECT count(*) FROM NewTable1");
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, kLines + 1);
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 'NewTable2'"), 0);
    EXPECT_TRUE(form().ui.PushButton1->isEnabled());
}

TEST_F(ImportWindow, ClosingTheWindowDuringAnImportEndsTheProgramAndSendsNothingMore) {
    constexpr int kLines = 400000;
    form().ui.ListView1->appendRow(longFile(kLines));
    form().ui.ListView1->appendRow(dir.write("second.csv", "a\r\n1\r\n"));
    QTimer watcher;
    whenRowsArrive(watcher, [this] { form().close(); });
    form().ui.PushButton1->click();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(form().isVisible());
    EXPECT_LT(testing::queryInt(db, "SELECT count(*) FROM NewTable1"), kLines + 1);
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 'NewTable2'"), 0);
}

}  // namespace
}  // namespace lodestave
