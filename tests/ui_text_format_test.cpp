// "Text Format..." and the header-only choice of the import window, used with the mouse and the keyboard.

#include "app/shell.h"
#include "settings/settings_store.h"
#include "support/fake_dialogs.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"
#include "ui/text_format_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::IsolatedSettings;
using testing::readTable;
using testing::Row;
using testing::TempDir;

QString stored(const QString& name) {
    return getSetting(kSettingsApplication, kSettingsSection, name, "(absent)");
}

// A click where a person would put the pointer: near the left end, where a check box has its box.
void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
}

class TextFormatWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Server, "sqlite").ok());
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Database, db).ok());
        dir.write("data.db", "");  // an empty database: the start-up probe creates none
        start();
    }
    void start() {
        shell = std::make_unique<Shell>(
            dialogs, [] {}, Form2Options{.showProgressAfterMs = 0, .yieldEveryMs = 0});
        shell->start();
        ASSERT_NE(shell->form2(), nullptr);
    }
    Form2& form() { return *shell->form2(); }
    // Opens the dialog with a click on "Text Format...".
    TextFormatDialog* open() {
        QTest::mouseClick(form().ui.PushButton7, Qt::LeftButton);
        auto* dialog = form().findChild<TextFormatDialog*>();
        EXPECT_TRUE(dialog && dialog->isVisible());
        return dialog;
    }
    static void press(TextFormatDialog* dialog, QDialogButtonBox::StandardButton which) {
        QTest::mouseClick(dialog->ui.Buttons->button(which), Qt::LeftButton);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The preview's cells, row by row, and which rows are marked.
    static std::vector<QStringList> cells(const TextFormatDialog* dialog) {
        std::vector<QStringList> rows;
        const QTableWidget* table = dialog->ui.Preview;
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < table->columnCount(); ++c) {
                row << (table->item(r, c) ? table->item(r, c)->text() : QString());
            }
            rows.push_back(row);
        }
        return rows;
    }
    static QStringList columns(const TextFormatDialog* dialog) {
        QStringList names;
        for (int c = 0; c < dialog->ui.Preview->columnCount(); ++c) {
            const QTableWidgetItem* item = dialog->ui.Preview->horizontalHeaderItem(c);
            names << (item ? item->text() : QString());
        }
        return names;
    }
    static std::vector<int> marked(const TextFormatDialog* dialog) {
        std::vector<int> rows;
        for (int r = 0; r < dialog->ui.Preview->rowCount(); ++r) {
            if (!dialog->ui.Preview->verticalHeaderItem(r)->toolTip().isEmpty()) {
                rows.push_back(r);
            }
        }
        return rows;
    }

    IsolatedSettings settings;
    TempDir dir;
    testing::ScopedEnv temp{"TEMP", QFile::encodeName(dir.path())};
    QString db = dir.file("data.db");
    FakeDialogs dialogs;
    std::unique_ptr<Shell> shell;
};

// The new row lies below the designed controls: each of them keeps its place and size.
TEST_F(TextFormatWindow, TheNewControlsTakeARowOfTheirOwnBelowTheDesignedOnes) {
    Form2& f = form();
    const int designedHeight = 8700 / 15;  // twips to pixels
    EXPECT_LE(f.height() - designedHeight, 40);
    for (QWidget* added : {static_cast<QWidget*>(f.ui.Check3), static_cast<QWidget*>(f.ui.PushButton7)}) {
        SCOPED_TRACE(added->objectName().toStdString());
        const QRect place(added->mapTo(&f, QPoint(0, 0)), added->size());
        EXPECT_GE(place.top(), designedHeight);
        EXPECT_LE(place.bottom(), f.height());
        for (QWidget* other : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != added) {
                EXPECT_FALSE(place.intersects(other->geometry())) << other->objectName().toStdString();
            }
        }
    }
}

TEST_F(TextFormatWindow, ThePreviewFollowsTheChoicesAndOnlyOkAppliesThem) {
    const QString sheet = dir.write("sheet.csv",
                                    "Name;City;Zip\r\n\"M\xC3\xBCller; J\xC3\xBCrgen\";K\xC3\xB6ln;50667\r\n"
                                    "\"Line\r\nbreak\";x;12345\r\n");
    form().ui.ListView1->appendRow(sheet);
    TextFormatDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // As the window stands: split at ",", the first line is a row too.
    EXPECT_EQ(columns(dialog), QStringList{"NameCityZip"});
    EXPECT_EQ(dialog->ui.Preview->rowCount(), 4);

    // The separator typed, then quotes ticked, then the header-only choice: the table follows each.
    dialog->ui.Separator->selectAll();
    QTest::keyClicks(dialog->ui.Separator, ";");
    EXPECT_EQ(columns(dialog), (QStringList{"Name", "City", "Zip", ""}));
    EXPECT_EQ(cells(dialog)[1], (QStringList{"\"M\u00fcller", " J\u00fcrgen\"", "K\u00f6ln", "50667"}));
    EXPECT_EQ(marked(dialog), (std::vector<int>{1, 2}));  // 4 and 1 fields under 3 columns
    EXPECT_EQ(dialog->ui.Preview->item(1, 0)->background().color(), QColor(255, 214, 214));
    click(dialog->ui.Quotes);
    EXPECT_EQ(cells(dialog), (std::vector<QStringList>{{"Name", "City", "Zip"},
                                                       {"M\u00fcller; J\u00fcrgen", "K\u00f6ln", "50667"},
                                                       {"Line\u21B5break", "x", "12345"}}));
    EXPECT_TRUE(marked(dialog).empty());
    EXPECT_EQ(dialog->ui.Preview->verticalHeaderItem(2)->text(), "3");  // the record's first line
    click(dialog->ui.Header);
    EXPECT_EQ(dialog->ui.Preview->rowCount(), 2);
    click(dialog->ui.PadShortRows);

    // Cancel leaves the window as it was.
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(form().findChild<TextFormatDialog*>(), nullptr);
    ImportOptions options = form().importOptions();
    EXPECT_EQ(options.separator, ",");
    EXPECT_FALSE(options.quotes);
    EXPECT_FALSE(options.padShortRows);
    EXPECT_FALSE(form().ui.Check3->isChecked());

    // Detect suggests what the file holds; OK applies it, and the store keeps it under keys of their own.
    dialog = open();
    QTest::mouseClick(dialog->ui.Detect, Qt::LeftButton);
    EXPECT_EQ(dialog->ui.Separator->text(), ";");
    EXPECT_TRUE(dialog->ui.Quotes->isChecked());
    EXPECT_TRUE(dialog->ui.Header->isChecked());
    EXPECT_EQ(dialog->ui.Encoding->currentText(), "Automatic");
    EXPECT_EQ(dialog->ui.Preview->rowCount(), 2);
    EXPECT_TRUE(dialog->ui.Status->text().startsWith("Suggested: fields separated by \";\""));
    EXPECT_EQ(form().ui.Text3->text(), ",");             // not yet
    QTest::keyClick(dialog->ui.Encoding, Qt::Key_Down);  // UTF-8, the first name after Automatic
    EXPECT_FALSE(dialog->ui.PadShortRows->isChecked());  // Detect leaves it as it was
    click(dialog->ui.PadShortRows);
    QTest::keyClick(dialog->ui.ColumnTypes, Qt::Key_Down);  // from the data
    press(dialog, QDialogButtonBox::Ok);
    options = form().importOptions();
    EXPECT_EQ(form().ui.Text3->text(), ";");
    EXPECT_TRUE(options.quotes);
    EXPECT_TRUE(form().ui.Check3->isChecked());
    EXPECT_EQ(options.encoding, "UTF-8");
    EXPECT_TRUE(options.padShortRows);
    EXPECT_EQ(stored(key::QuotedFields), "1");
    EXPECT_EQ(stored(key::PadShortRows), "1");
    EXPECT_EQ(stored(key::TypesFromData), "1");
    EXPECT_TRUE(options.typesFromData);
    EXPECT_EQ(stored(key::HeaderOnly), "1");
    EXPECT_EQ(stored(key::Encoding), "UTF-8");
    EXPECT_EQ(storedConnection().server, "sqlite");
    EXPECT_EQ(stored(key::Port), "5000");

    // The import reads the file as the preview showed it.
    QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, QStringList{"message: Done."});
    EXPECT_EQ(readTable(db, "NewTable1"),
              (std::vector<Row>{{QString("M\u00fcller; J\u00fcrgen"), QString("K\u00f6ln"), QString("50667")},
                                {QString("Line\r\nbreak"), QString("x"), QString("12345")}}));
    // The zip codes hold whole numbers only: that column is typed from the data.
    EXPECT_EQ(testing::queryInt(db, "SELECT COUNT(*) FROM NewTable1 WHERE typeof(Zip) = 'integer'"), 2);

    // The next start takes the choices up again; the separator is "," again, as every load sets it.
    shell.reset();
    start();
    options = form().importOptions();
    EXPECT_TRUE(options.quotes);
    EXPECT_TRUE(options.headerOnly);
    EXPECT_TRUE(options.padShortRows);
    EXPECT_TRUE(options.typesFromData);
    EXPECT_EQ(options.encoding, "UTF-8");
    EXPECT_EQ(options.separator, ",");
    EXPECT_TRUE(open()->ui.PadShortRows->isChecked());
}

// A tab cannot be seen in a field: a detected tab shows as \t in both separator fields, and \t typed there is
// read as a tab, so the rows are split at the tabs.
TEST_F(TextFormatWindow, ATabSeparatorShowsAsBackslashTAndIsReadBackAsATab) {
    const QString tabs = dir.write("tabs.txt", "Name\tCity\r\nAnn\tRome\r\nBo\tOslo\r\n");
    form().ui.ListView1->appendRow(tabs);
    TextFormatDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->ui.Detect, Qt::LeftButton);
    EXPECT_EQ(dialog->ui.Separator->text(), "\\t");
    EXPECT_EQ(columns(dialog), (QStringList{"Name", "City"}));
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(form().ui.Text3->text(), "\\t");
    EXPECT_EQ(form().importOptions().separator, "\t");

    // Typed by hand in the window's field.
    form().ui.Text3->selectAll();
    QTest::keyClicks(form().ui.Text3, "\\t");
    EXPECT_EQ(form().importOptions().separator, "\t");
    QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, QStringList{"message: Done."});
    EXPECT_EQ(readTable(db, "NewTable1"), (std::vector<Row>{{QString("Name"), QString("City")},
                                                            {QString("Ann"), QString("Rome")},
                                                            {QString("Bo"), QString("Oslo")}}));
}

// When appending, the header-only choice sends each field to the table's column of its name: the preview
// shows the table's names over the fields they go to, a field that names no column is marked, and the run
// stores a reordered file in the right columns.
TEST_F(TextFormatWindow, AppendingTheHeaderChoiceSendsEachFieldToTheColumnOfItsName) {
    auto c = Connection::open({"sqlite", "", "", "", db});
    c->execute(
        "CREATE TABLE [People]([id] TEXT, [name] TEXT, [city] TEXT, [amount] TEXT, "
        "[note] TEXT DEFAULT 'none');");
    c->close();
    shell.reset();
    start();
    const QString reordered = dir.write("reordered.csv", "name,ID,amount,city\nZoe,9,1,Oslo\nAb,10,2,Rome\n");
    const QString town = dir.write("town.csv", "name,Town,Name\nA,B,C\n");
    form().ui.ListView1->appendRow(reordered);
    form().ui.ListView1->appendRow(town);
    click(form().ui.Option2);
    form().ui.List1->setCurrentRow(0);
    EXPECT_TRUE(form().ui.Check3->isEnabled());
    EXPECT_TRUE(form().ui.Check2->isEnabled());

    // By position, the table's names in their order: four fields under five columns do not fit.
    TextFormatDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->ui.Header->text(), "First line only names the columns");
    EXPECT_TRUE(dialog->ui.Header->isEnabled());
    EXPECT_FALSE(dialog->ui.Header->isChecked());
    EXPECT_EQ(columns(dialog), (QStringList{"id", "name", "city", "amount", "note"}));
    EXPECT_EQ(marked(dialog), (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(dialog->ui.Statement->isVisible());
    // By name: each field under its column, the first line no row.
    click(dialog->ui.Header);
    EXPECT_EQ(columns(dialog), (QStringList{"name", "id", "amount", "city"}));
    EXPECT_EQ(cells(dialog),
              (std::vector<QStringList>{{"Zoe", "9", "1", "Oslo"}, {"Ab", "10", "2", "Rome"}}));
    EXPECT_TRUE(marked(dialog).empty());
    EXPECT_EQ(dialog->ui.Status->text(), "");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(form().ui.Check3->isChecked());
    EXPECT_EQ(stored(key::HeaderOnly), "1");
    // The first line is never a row now: "Ignore first line" shows so, and cannot be changed.
    EXPECT_TRUE(form().ui.Check2->isChecked());
    EXPECT_FALSE(form().ui.Check2->isEnabled());

    // The second file names a column the table lacks, and one twice.
    QTreeWidget* files = form().ui.ListView1;
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                      files->visualItemRect(files->topLevelItem(1)).center());
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->ui.Header->isChecked());
    EXPECT_EQ(columns(dialog), (QStringList{"name", "Town", "Name"}));
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(dialog->ui.Preview->horizontalHeaderItem(k)->icon().isNull(), k == 0);
    }
    EXPECT_EQ(dialog->ui.Status->text(),
              "The columns named in the first line must be columns of the table People, each named once: "
              "\"Town\", \"Name\" twice. The file would not be imported.");
    press(dialog, QDialogButtonBox::Cancel);

    // The run stores the first file by name and reports the second, before any of its rows.
    QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
    EXPECT_EQ(
        readTable(db, "People"),
        (std::vector<Row>{{QString("9"), QString("Zoe"), QString("Oslo"), QString("1"), QString("none")},
                          {QString("10"), QString("Ab"), QString("Rome"), QString("2"), QString("none")}}));
    ASSERT_FALSE(dialogs.shown.isEmpty());
    EXPECT_TRUE(
        dialogs.shown.join('\n').contains("must be columns of the table People, each named once: "
                                          "\"Town\", \"Name\" twice. The file is not imported."))
        << dialogs.shown.join('\n').toStdString();

    // Leaving the choice gives "Ignore first line" its own choice back.
    click(form().ui.Check3);
    EXPECT_FALSE(form().ui.Check2->isChecked());
    EXPECT_TRUE(form().ui.Check2->isEnabled());
}

// With types from the data, each column's type stands under its name and the dialog shows the CREATE TABLE
// the import sends: the table the run makes has exactly it.
TEST_F(TextFormatWindow, TypesFromTheDataShowUnderTheNamesWithTheStatementTheRunSends) {
    form().ui.ListView1->appendRow(dir.write("other.csv", "x\n1\n"));
    const QString sales = dir.write("sales.csv",
                                    "id,amount,day,name,code\n1,2.50,2024-01-05,Ann,007\n"
                                    "2,10.25,2024-02-29,Bo,012\n-3,7,2023-12-31,Cy,100\n");
    form().ui.ListView1->appendRow(sales);
    QTreeWidget* files = form().ui.ListView1;
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                      files->visualItemRect(files->topLevelItem(1)).center());
    click(form().ui.Check3);
    TextFormatDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(columns(dialog), (QStringList{"id", "amount", "day", "name", "code"}));
    EXPECT_EQ(dialog->ui.Statement->toPlainText(),
              "CREATE TABLE [NewTable2]([id] TEXT, [amount] TEXT, [day] TEXT, [name] TEXT, [code] TEXT);");
    EXPECT_FALSE(dialog->ui.StatementLabel->isVisible());

    QTest::keyClick(dialog->ui.ColumnTypes, Qt::Key_Down);  // from the data
    EXPECT_EQ(columns(dialog),
              (QStringList{"id\nINTEGER", "amount\nNUMERIC", "day\nTEXT", "name\nTEXT", "code\nTEXT"}));
    const QString statement =
        "CREATE TABLE [NewTable2]([id] INTEGER, [amount] NUMERIC, [day] TEXT, [name] TEXT, [code] TEXT)";
    EXPECT_EQ(dialog->ui.Statement->toPlainText(), statement + ";");
    EXPECT_TRUE(dialog->ui.Statement->isReadOnly());
    EXPECT_TRUE(dialog->ui.StatementLabel->isVisible());
    EXPECT_EQ(dialog->ui.StatementLabel->text(),
              "The types are read from the first 50 rows here and from the whole file at import.");
    press(dialog, QDialogButtonBox::Ok);

    QTest::mouseClick(form().ui.PushButton1, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown, QStringList{"message: Done."});
    bool found = false;
    for (const Row& row : readTable(db, "sqlite_master")) {
        if (row[1] == QString("NewTable2")) {
            found = true;
            EXPECT_EQ(row[4], statement);
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace lodestave
