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
        shell = std::make_unique<Shell>(dialogs, [] {});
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
    constexpr int kLines = 400000;
    QByteArray text = "a,b,c\r\n";
    for (int i = 0; i < kLines; ++i) {
        text += QByteArray::number(i) + ",x,y\r\n";
    }
    form().ui.ListView1->appendRow(dir.write("long.csv", text));
    form().ui.ListView1->appendRow(dir.write("second.csv", "a\r\n1\r\n"));
    // Cancel as soon as the first rows are in the database.
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* progress = form().findChild<ProgressDialog*>();
        const bool tableThere =
            testing::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 'NewTable1'") == 1;
        if (progress && progress->isVisible() && tableThere &&
            testing::queryInt(db, "SELECT count(*) FROM NewTable1") > 0) {
            progress->findChild<QPushButton*>()->click();
            watcher.stop();
        }
    });
    watcher.start();
    form().ui.PushButton1->click();
    EXPECT_EQ(dialogs.shown, QStringList{"message: Import cancelled."});
    const long long rows = testing::queryInt(db, "SELECT count(*) FROM NewTable1");
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, kLines + 1);
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 'NewTable2'"), 0);
}

}  // namespace
}  // namespace lodestave
