#include "app/shell.h"
#include "settings/settings_store.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"
#include "ui/qt_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace lodestave {
namespace {

using testing::IsolatedSettings;
using testing::TempDir;

// What a person saw in one message box.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString checkBox;  // empty when the box has none
    int buttons = 0;
    QString details;
};

// The import window with the program's real message boxes, answered by mouse clicks as they appear.
class ErrorBox : public ::testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Server, "sqlite").ok());
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Database, db).ok());
        dir.write("data.db", "");  // an empty database: the start-up probe creates none
        shell = std::make_unique<Shell>(dialogs, [] {});
        shell->start();
        ASSERT_NE(shell->form2(), nullptr);
        watcher.setInterval(5);
        QObject::connect(&watcher, &QTimer::timeout, [this] { answer(); });
        watcher.start();
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    Form2& form() { return *shell->form2(); }

    // Records the modal box on screen, ticks its check box when asked to, and presses OK.
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == answered) {
            return;
        }
        answered = box;
        boxes.push_back({box->windowTitle(), box->text(), box->icon(),
                         box->checkBox() ? box->checkBox()->text() : QString(), int(box->buttons().size()),
                         box->detailedText()});
        if (tickNextCheckBox && box->checkBox()) {
            tickNextCheckBox = false;
            QTest::mouseClick(box->checkBox(), Qt::LeftButton);
        }
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }

    // A file for a new table of three columns whose lines with four fields are refused.
    QString file(const QString& name, int good, int refused) {
        QByteArray text = "a,b,c\r\n";
        for (int i = 0; i < good; ++i) {
            text += QByteArray::number(i) + ",x,y\r\n";
        }
        for (int i = 0; i < refused; ++i) {
            text += QByteArray::number(i) + ",x,y,z\r\n";
        }
        return dir.write(name, text);
    }
    void startImporting() { QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton); }

    IsolatedSettings settings;
    TempDir dir;
    testing::ScopedEnv temp{"TEMP", QFile::encodeName(dir.path())};
    QString db = dir.file("data.db");
    QtDialogs dialogs;
    std::unique_ptr<Shell> shell;
    QTimer watcher;
    QPointer<QMessageBox> answered;
    bool tickNextCheckBox = false;
    std::vector<Box> boxes;
};

TEST_F(ErrorBox, TickingTheCheckBoxHoldsBackTheRunsFurtherErrorsAndTheNextRunShowsThemAgain) {
    const QString refusal =
        "table NewTable1 has 3 columns but 4 values were supplied\n"
        "in Lodestave11/7/2013.Form2.PushButton1_Click at line 240\n\n"
        "Please email screenshot of this message to support@quenwick.example";
    form().ui.ListView1->appendRow(file("many.csv", 50, 1235));
    tickNextCheckBox = true;
    startImporting();

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Application Error");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].text, refusal);
    EXPECT_EQ(boxes[0].checkBox, "Don't show further errors during this import");
    EXPECT_EQ(boxes[0].buttons, 1);
    EXPECT_EQ(boxes[1].title, "Lodestave");
    EXPECT_EQ(boxes[1].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes[1].text, "Done.\n1,234 more errors were not shown.");
    EXPECT_EQ(boxes[1].checkBox, "");
    // The header line and the good lines; every refused line cost that line only.
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM NewTable1"), 51);

    // The next run starts showing errors again, each box still offering to hold back the rest.
    boxes.clear();
    form().ui.ListView1->clear();
    form().ui.ListView1->appendRow(file("few.csv", 1, 2));
    form().ui.Text2->setText("Next[counter]");
    startImporting();
    ASSERT_EQ(boxes.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i].title, "Application Error");
        EXPECT_EQ(boxes[i].checkBox, "Don't show further errors during this import");
    }
    EXPECT_EQ(boxes[2].text, "Done.");
    EXPECT_EQ(testing::queryInt(db, "SELECT count(*) FROM Next1"), 2);
}

// The end message keeps its text and tells in its details what became of each file and where the report is.
TEST_F(ErrorBox, TheEndMessagesDetailsNameEachFileTheRefusedRowsAndTheReportsFolder) {
    const QString runs = qEnvironmentVariable("XDG_STATE_HOME") + "/Quenwick/Lodestave/runs/";
    const QString refused = file("refused.csv", 1, 1);
    const QString taken = file("taken.csv", 1, 0);
    form().ui.List1->addItem("NewTable2");
    form().ui.ListView1->appendRow(refused);
    form().ui.ListView1->appendRow(taken);
    startImporting();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Table(s) already exist.");
    QStringList lines = boxes[1].details.split(u'\n');
    ASSERT_EQ(lines.size(), 5) << boxes[1].details.toStdString();
    EXPECT_EQ(lines[0], refused + ": table NewTable1, 3 lines read, 2 rows stored, 1 refused");
    EXPECT_EQ(lines[1], taken + ": skipped: the table NewTable2 already exists");
    EXPECT_EQ(lines[2], "Refused rows: 1");
    EXPECT_TRUE(lines[3].startsWith("Report: " + runs)) << lines[3].toStdString();
    const QString folder = lines[3].mid(8);
    EXPECT_EQ(lines[4], "Rejects: " + folder);
    QFile rejects(folder + "/1-refused.csv");
    ASSERT_TRUE(rejects.open(QIODevice::ReadOnly));
    EXPECT_EQ(rejects.readAll(), QByteArray("a,b,c\r\n0,x,y,z\r\n"));

    // A clean run: one box, its details without a refused row or a rejects folder.
    boxes.clear();
    form().ui.ListView1->clear();
    form().ui.ListView1->appendRow(taken);
    form().ui.Text2->setText("Clean[counter]");
    startImporting();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Done.");
    lines = boxes[0].details.split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], taken + ": table Clean1, 2 lines read, 2 rows stored, 0 refused");
    EXPECT_EQ(lines[1], "Refused rows: 0");
    EXPECT_TRUE(lines[2].startsWith("Report: " + runs));
    EXPECT_FALSE(QFile::exists(lines[2].mid(8) + "/1-taken.csv"));
}

}  // namespace
}  // namespace lodestave
