/*
 * Tests the file list and the two ways of adding files to it, driving a shown list with real
 * mouse, key and drag-and-drop events. The FileList fixture builds the list with an injected
 * screen position and program folder, and its helpers turn 1-based row numbers into viewport
 * points for presses, moves and releases. FileListDrop adds drag-enter, drag-move and drop events
 * carrying file URLs. vanishingAtTheLastYield counts the yields of a probe walk, then deletes a
 * folder at that same yield of the real walk, so a folder is found but can no longer be read. The
 * AddFolder tests answer dialogs from queued FakeDialogs answers and record each pointer change.
 */
#include "files/add_folder.h"
#include "settings/settings_store.h"
#include "support/fake_dialogs.h"
#include "support/printers.h"
#include "support/temp_dir.h"
#include "ui/add_files.h"
#include "ui/list_view1.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <optional>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::IsolatedSettings;
using testing::TempDir;

// Makes the folder vanish at the last yield of a walk of `root`: after the walk found it, before its files
// are listed.
std::function<void()> vanishingAtTheLastYield(const QString& root, const QString& folder) {
    // The probe walk runs synchronously, so capturing `total` by reference is enough; each of its
    // yields adds one to the count the real walk is expected to reach over the same tree.
    QStringList probe{root + "/"};
    int total = 0;
    AppendSubfolders(probe, true, [&] { ++total; });
    // The returned function copies `total` and `folder` and keeps its own call count; with three
    // yields in the probe, the third call deletes the folder.
    return [total, folder, calls = 0]() mutable {
        if (++calls == total) {
            QDir(folder).removeRecursively();
        }
    };
}

class FileList : public ::testing::Test {
  protected:
    void SetUp() override {
        // The column is set up before showing, and the wait for exposure ensures row rectangles
        // and viewport coordinates are valid before any test computes a point.
        list.ensureColumn();
        list.resize(400, 300);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    void fill(const QStringList& rows) {
        for (const QString& row : rows) {
            list.appendRow(row);
        }
    }
    QWidget* area() { return list.viewport(); }
    // Row numbers are 1-based: rowCentre(1) is the centre of top-level item 0.
    QPoint rowCentre(int i) { return list.visualItemRect(list.topLevelItem(i - 1)).center(); }
    // A point 4 pixels above the viewport's bottom edge, below the last row as long as the rows do
    // not fill the view.
    QPoint emptyArea() { return {10, area()->height() - 4}; }
    // Presses on row `from` (or the empty area for 0), moves over each row of `over`, and releases there.
    void drag(int from, const std::vector<int>& over) {
        // A `from` of 0 presses on the empty area instead of on a row.
        const QPoint start = from ? rowCentre(from) : emptyArea();
        QTest::mousePress(area(), Qt::LeftButton, {}, start);
        QPoint at = start;
        for (int row : over) {
            at = rowCentre(row);
            QTest::mouseMove(area(), at);
        }
        // With an empty `over`, the release comes at the press point.
        QTest::mouseRelease(area(), Qt::LeftButton, {}, at);
    }
    // A move with no button down (QTest only moves the cursor then).
    void hover(QPoint at) {
        // sendEvent delivers the move synchronously, so the list's move handling has finished
        // before the caller checks the rows.
        QMouseEvent move(QEvent::MouseMove, at, area()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(area(), &move);
    }
    // Press, release, double-click, release: what a real double-click delivers.
    void doubleClick(QPoint at) {
        QTest::mouseClick(area(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(area(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(area(), Qt::LeftButton, {}, at);
    }

    // The pointer's height on the screen, when a test sets it; otherwise the real pointer's.
    std::optional<int> screenY;
    // The list's program folder, without "drag.ico" unless a test puts it there.
    TempDir programFolder;
    // Built after screenY and programFolder, which are declared first, so the options can refer to
    // both. The position lambda reports x 500 and the test's height whenever screenY is set.
    ListView1 list{nullptr,
                   ListView1Options{
                       .screenPosition = [this] { return screenY ? QPoint(500, *screenY) : QCursor::pos(); },
                       .programFolder = programFolder.path()}};
};

TEST_F(FileList, HasOneColumnTheTooltipAndNoDragOfItsOwn) {
    // SetUp already called this; a second call must still leave exactly one column.
    list.ensureColumn();
    EXPECT_EQ(list.columnCount(), 1);
    EXPECT_EQ(list.headerItem()->text(0), "Text Files");
    // Integer division: 5000 / 15 gives 333 pixels.
    EXPECT_EQ(list.columnWidth(0), 5000 / 15);
    EXPECT_EQ(
        list.toolTip(),
        "Drag and drop files here. Double-click item to remove it. Move bar to right and out of window to "
        "reveal full names.");
    // The list starts no drag of its own, yet still takes drops from outside.
    EXPECT_FALSE(list.dragEnabled());
    EXPECT_TRUE(list.acceptDrops());
    // Rows are kept as given: duplicates, spaces and case untouched.
    fill({"/d/A.txt ", "/d/A.txt ", "relative\\x"});
    EXPECT_EQ(list.rows(), QStringList({"/d/A.txt ", "/d/A.txt ", "relative\\x"}));
    EXPECT_EQ(list.rows().at(2), "relative\\x");
}

TEST_F(FileList, DeleteAndDoubleClickRemoveTheSelectedRowOnly) {
    // Nothing selected: nothing happens and nothing fails.
    QTest::keyClick(&list, Qt::Key_Delete);
    // With an empty list, a double-click in the empty area has no row to remove.
    doubleClick(emptyArea());
    EXPECT_EQ(list.rowCount(), 0);

    fill({"p1", "p2", "p3", "p4"});
    QTest::mouseClick(area(), Qt::LeftButton, {}, rowCentre(2));
    // None of these keys removes a row, with or without Shift.
    for (auto key : {Qt::Key_Backspace, Qt::Key_A, Qt::Key_Insert, Qt::Key_Period}) {
        QTest::keyClick(&list, key);
        QTest::keyClick(&list, key, Qt::ShiftModifier);
    }
    EXPECT_EQ(list.rows(), QStringList({"p1", "p2", "p3", "p4"}));
    // Delete removes the selected row even with Shift and Ctrl held.
    QTest::keyClick(&list, Qt::Key_Delete, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(list.rows(), QStringList({"p1", "p3", "p4"}));
    // In p1, p3, p4, row 3 is p4.
    doubleClick(rowCentre(3));
    EXPECT_EQ(list.rows(), QStringList({"p1", "p3"}));
    // A double-click below the rows removes nothing: the press there clears the selection.
    QTest::mouseClick(area(), Qt::LeftButton, {}, rowCentre(1));
    doubleClick(emptyArea());
    EXPECT_EQ(list.rows(), QStringList({"p1", "p3"}));
}

// The keyboard's way to reorder: Ctrl+Up and Ctrl+Down move the selected row, which stays selected; the
// plain arrows only move the selection.
TEST_F(FileList, CtrlUpAndCtrlDownMoveTheSelectedRow) {
    // Ctrl+Down with nothing selected must leave the order alone.
    fill({"p1", "p2", "p3", "p4"});
    list.setFocus();
    list.clearSelection();
    QTest::keyClick(&list, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(list.rows(), QStringList({"p1", "p2", "p3", "p4"}));  // nothing selected, nothing moved
    QTest::mouseClick(area(), Qt::LeftButton, {}, rowCentre(2));
    struct Step {
        Qt::Key key;
        QStringList rows;
    };
    // p2 starts at index 1. Two Ctrl+Downs bring it to the end, where a third changes nothing.
    // Three Ctrl+Ups bring it to the top, where a fourth changes nothing.
    const Step steps[] = {
        {Qt::Key_Down, {"p1", "p3", "p2", "p4"}}, {Qt::Key_Down, {"p1", "p3", "p4", "p2"}},
        {Qt::Key_Down, {"p1", "p3", "p4", "p2"}},  // at the end
        {Qt::Key_Up, {"p1", "p3", "p2", "p4"}},   {Qt::Key_Up, {"p1", "p2", "p3", "p4"}},
        {Qt::Key_Up, {"p2", "p1", "p3", "p4"}},   {Qt::Key_Up, {"p2", "p1", "p3", "p4"}},  // at the top
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(++n);
        QTest::keyClick(&list, step.key, Qt::ControlModifier);
        EXPECT_EQ(list.rows(), step.rows);
        ASSERT_EQ(list.selectedItems().size(), 1);
        EXPECT_EQ(list.selectedItems()[0]->text(0), "p2");
    }
    // From p2 at the top, a plain Down moves the selection to p1 without moving any row.
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.rows(), QStringList({"p2", "p1", "p3", "p4"}));
    ASSERT_EQ(list.selectedItems().size(), 1);
    EXPECT_EQ(list.selectedItems()[0]->text(0), "p1");
}

TEST_F(FileList, DraggingExchangesTextsWithTheRowUnderThePointer) {
    struct Case {
        std::vector<int> over;
        QStringList result;
    };
    // Traced for p1 pressed on row 1: over row 2 gives p2 p1 p3 p4; over 3 gives p2 p3 p1 p4; over
    // 4 gives p2 p3 p4 p1. A jump straight to row 4 swaps rows 1 and 4 only.
    const Case cases[] = {
        {{2, 3, 4}, {"p2", "p3", "p4", "p1"}},  // slowly, row by row
        {{4}, {"p4", "p2", "p3", "p1"}},        // one jump
        {{4, 1}, {"p1", "p2", "p3", "p4"}},     // and straight back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.join(' ').toStdString());
        list.clear();
        fill({"p1", "p2", "p3", "p4"});
        drag(1, c.over);
        EXPECT_EQ(list.rows(), c.result);
        // The release ended the drag: a move over another row exchanges nothing.
        hover(rowCentre(2));
        EXPECT_EQ(list.rows(), c.result);
        ASSERT_EQ(list.selectedItems().size(), 1);
        // The selection follows the dragged text p1 to wherever it ended.
        EXPECT_EQ(list.selectedItems()[0]->text(0), "p1");
    }
}

TEST_F(FileList, APressOnTheEmptyAreaMovesTheRowClickedLast) {
    fill({"p1", "p2", "p3", "p4"});
    // Row 2 (p2) is the row clicked last, so a press on the empty area followed by a move over row
    // 4 swaps p2 and p4.
    QTest::mouseClick(area(), Qt::LeftButton, {}, rowCentre(2));
    drag(0, {4});
    EXPECT_EQ(list.rows(), QStringList({"p1", "p4", "p3", "p2"}));
    // Without a press nothing moves, whatever was clicked before.
    hover(rowCentre(1));
    EXPECT_EQ(list.rows(), QStringList({"p1", "p4", "p3", "p2"}));
}

TEST_F(FileList, EqualTextsAreNotExchanged) {
    fill({"same", "same", "other"});
    // Over row 2 the texts are equal, so nothing is swapped and the dragged row stays row 1. The
    // move over row 3 then swaps rows 1 and 3.
    drag(1, {2});
    EXPECT_EQ(list.rows(), QStringList({"same", "same", "other"}));
    drag(1, {2, 3});
    EXPECT_EQ(list.rows(), QStringList({"other", "same", "same"}));
}

TEST_F(FileList, ARemovedDraggedRowCountsAsNone) {
    fill({"p1", "p2", "p3"});
    // The clicked row p1 is deleted, so the next press on the empty area has no row to drag, and
    // moving over rows 1 and 2 changes nothing.
    QTest::mouseClick(area(), Qt::LeftButton, {}, rowCentre(1));
    QTest::keyClick(&list, Qt::Key_Delete);
    ASSERT_EQ(list.rows(), QStringList({"p2", "p3"}));
    drag(0, {1, 2});
    EXPECT_EQ(list.rows(), QStringList({"p2", "p3"}));
}

TEST_F(FileList, TheHoverRuleRunsFirstOnEveryMove) {
    fill({"p1", "p2"});
    QStringList seen;
    // One entry comes from the hover and one from the drag's single move. Both show p1,p2, so the
    // hook runs before that move's exchange.
    list.setHoverHook([&] { seen.append(list.rows().join(',')); });
    hover(rowCentre(1));
    drag(1, {2});
    EXPECT_EQ(seen, QStringList({"p1,p2", "p1,p2"}));
    EXPECT_EQ(list.rows(), QStringList({"p2", "p1"}));
}

// An exchange brings the neighbouring row into view by the pointer's height on the screen: above 305 the row
// before, from 365 on the row after, nothing in between, and nothing beyond the first or the last row.
TEST_F(FileList, AnExchangeScrollsByThePointersScreenPosition) {
    QStringList rows;
    for (int i = 1; i <= 60; ++i) {
        rows.append(QString("row %1").arg(i));
    }
    fill(rows);
    // Sixty rows in a 120-pixel view make the list scroll, so a scroll shift can be measured.
    list.resize(400, 120);
    QScrollBar* bar = list.verticalScrollBar();

    struct Case {
        int y;
        bool atTop;  // an exchange with the first visible row, or with the last one
        int shift;   // rows the view moves
    };
    const Case cases[] = {{304, true, -1}, {305, true, 0},  {364, true, 0}, {365, true, 0},
                          {365, false, 1}, {364, false, 0}, {0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "y " << c.y << (c.atTop ? ", first row" : ", last row"));
        // Top-level item 20 is "row 21"; the assertion fixes scroll value 20 as the starting
        // point.
        list.scrollToItem(list.topLevelItem(20), QAbstractItemView::PositionAtTop);
        ASSERT_EQ(bar->value(), 20);
        int last = 21;  // rows are 1-based here
        // Stops when 1-based row last+1 reaches the viewport's bottom edge, so 1-based row `last`
        // is the last row fully in view.
        while (list.visualItemRect(list.topLevelItem(last)).bottom() < area()->height()) {
            ++last;
        }
        screenY = c.y;
        // At the top, row 22 is dragged over row 21, the first visible row. Otherwise the row
        // before the last visible row is dragged over it. At y 365 with the first row, the next
        // row is already visible, so nothing scrolls; the same holds at y 0 with the last row.
        drag(c.atTop ? 22 : last - 1, {c.atTop ? 21 : last});
        EXPECT_EQ(bar->value() - 20, c.shift);
    }

    // Row 1 at the top of the screen, the last row at the bottom: there is no row beyond them.
    list.scrollToTop();
    screenY = 304;
    // Row 1 has no row before it, so y 304 cannot scroll above the top.
    drag(2, {1});
    EXPECT_EQ(bar->value(), 0);
    list.scrollToBottom();
    const int bottom = bar->value();
    screenY = 365;
    // Row 60 has no row after it. The check below shows the swap still happened: index 59 now
    // holds "row 59".
    drag(59, {60});
    EXPECT_EQ(bar->value(), bottom);
    EXPECT_EQ(list.rows().at(59), "row 59");
}

TEST_F(FileList, AnItemClickShowsTheDragPointerAndMouseUpTheArrow) {
    // The press looks for drag.ico in the injected program folder, which is empty unless a test
    // copies the icon there.
    ASSERT_TRUE(QFile::copy(LODESTAVE_SOURCE_DIR "/app/drag.ico", programFolder.file("drag.ico")));
    fill({"p1", "p2"});

    QTest::mousePress(area(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(area()->cursor().shape(), Qt::BitmapCursor);
    QTest::mouseRelease(area(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(area()->cursor().shape(), Qt::ArrowCursor);

    // Without the icon the click still picks the row to drag.
    ASSERT_TRUE(QFile::remove(programFolder.file("drag.ico")));
    // Without the icon the pointer stays an arrow, but the press still chooses p2 for the drag
    // that follows.
    QTest::mousePress(area(), Qt::LeftButton, {}, rowCentre(2));
    EXPECT_EQ(area()->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(area(), rowCentre(1));
    QTest::mouseRelease(area(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(list.rows(), QStringList({"p2", "p1"}));
}

// Drops, sent as the window system delivers them.
class FileListDrop : public FileList {
  protected:
    // The enter and the move must agree on acceptance; the move's answer is what the caller gets.
    bool dragOver(const QMimeData& data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area(), &enter);
        QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area(), &move);
        EXPECT_EQ(enter.isAccepted(), move.isAccepted());
        return move.isAccepted();
    }
    void drop(const QMimeData& data) {
        QDropEvent event(QPointF(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area(), &event);
    }
    // Returns a new QMimeData that the caller owns; the tests hold it in a unique_ptr.
    static QMimeData* files(const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths) {
            urls.append(QUrl::fromLocalFile(path));
        }
        data->setUrls(urls);
        return data;
    }
};

TEST_F(FileListDrop, FilesAreAppendedAsTheyAreAndFoldersExpanded) {
    TempDir tmp;
    const QString f1 = tmp.write("f1.txt", "x"), f2 = tmp.write("~f2.dat", "x");
    tmp.write("D/~tmp.txt", "x");
    const QString data = tmp.write("D/data.csv", "x");
    const QString deep = tmp.write("D/sub/x.bin", "x");
    tmp.write("D/.hid/y.txt", "x");
    const QString hidden = tmp.file(".H");
    tmp.write(".H/z.txt", "x");
    const QString e = tmp.write("E/e", "x");
    const QString missing = tmp.file("gone.txt");

    list.appendRow("before");
    // Expected: plain files are kept as given, ~f2.dat included. D becomes data.csv and sub/x.bin,
    // with neither ~tmp.txt nor the .hid contents. The dropped .H path, the missing path and the
    // repeated f1 are each added as they stand, and E becomes its file e.
    std::unique_ptr<QMimeData> mime(files({f1, f2, tmp.file("D"), hidden, missing, tmp.file("E"), f1}));
    EXPECT_TRUE(dragOver(*mime));
    drop(*mime);
    EXPECT_EQ(list.rows(), QStringList({"before", f1, f2, data, deep, hidden, missing, e, f1}));
}

TEST_F(FileListDrop, AnythingButLocalFilesIsRefused) {
    QMimeData text;
    text.setText("/etc/passwd");
    QMimeData remote;
    // Once a single URL is remote, the whole drop is refused, even with a local file in the same
    // drop.
    remote.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.com/b.txt")});
    QMimeData none;
    none.setUrls({});
    for (const QMimeData* data : {&text, &remote, &none}) {
        SCOPED_TRACE(data == &text ? "text" : data == &remote ? "a remote file" : "no file");
        EXPECT_FALSE(dragOver(*data));
        // Calling the drop handler directly must add nothing either.
        list.ListView1_OLEDragDrop(data);
    }
    EXPECT_EQ(list.rowCount(), 0);
}

TEST_F(FileListDrop, AFolderThatCannotBeReadIsReportedAndTheRestStillComes) {
    TempDir tmp;
    const QString r = tmp.file("R");
    const QString kept = tmp.write("R/A/a.txt", "x");
    tmp.write("R/B/b.txt", "x");
    const QString after = tmp.write("after.txt", "x");
    // B is found by the walk and removed before its files are listed, so only A's file and
    // after.txt arrive.
    list.setYieldHook(vanishingAtTheLastYield(r, r + "/B"));
    FakeDialogs dialogs;
    // FakeDialogs records the error text instead of showing a box.
    list.setDialogs(&dialogs);

    std::unique_ptr<QMimeData> mime(files({r, after}));
    ASSERT_TRUE(dragOver(*mime));
    drop(*mime);
    EXPECT_EQ(list.rows(), QStringList({kept, after}));
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].startsWith("Cannot read the folder " + r + "/B ("));
    EXPECT_TRUE(
        dialogs.errors[0].contains("\r\nin Lodestave11/7/2013.Form2.ListView1_OLEDragDrop at line 124\r\r"));
}

TEST(AddTextFiles, AppendsTheDialogsAnswerSplitAtEachNul) {
    const QChar nul(0);
    // An empty answer adds nothing. A NUL-separated answer is a folder followed by names joined to
    // it, and a root folder "/" does not double the slash. openFileAnswer builds the answer for
    // files chosen in two folders.
    const std::pair<QString, QStringList> cases[] = {
        {"", {}},
        {"/d/one file.csv", {"/d/one file.csv"}},
        {QString("/d") + nul + "c.txt" + nul + "a.txt" + nul + "b.txt", {"/d/c.txt", "/d/a.txt", "/d/b.txt"}},
        {QString("/") + nul + "a.txt" + nul + "b.txt", {"/a.txt", "/b.txt"}},
        {openFileAnswer({"/d/e/a.txt", "/d/f/b.txt"}), {"/d/e/a.txt", "/d/f/b.txt"}},
    };
    for (const auto& [answer, rows] : cases) {
        SCOPED_TRACE(rows.join(' ').toStdString());
        ListView1 list;
        FakeDialogs dialogs;
        // One answer is queued for each of the two calls; the second call appends the same rows
        // again.
        dialogs.openAnswers = {answer, answer};
        addTextFiles(dialogs, list);
        EXPECT_EQ(list.rows(), rows);
        addTextFiles(dialogs, list);
        EXPECT_EQ(list.rows(), rows + rows);
        EXPECT_EQ(dialogs.openTitles, QStringList(2, "Add File(s) - Hold Ctrl to select multiple files"));
        EXPECT_EQ(dialogs.openFilters.value(0),
                  "Text Files (*.txt)|*.txt|CSV Files (*.csv)|*.csv|All Files (*.*)|*.*|");
        EXPECT_TRUE(dialogs.shown.isEmpty());
    }
}

class AddFolder : public ::testing::Test {
  protected:
    void click() {
        // The pointer callback records each change, and `yield` lets a test count the walk's
        // yields or hook into them.
        addFolderFiles(
            dialogs, list, [&](Pointer p) { pointers.push_back(p); }, yield);
    }
    QString extension() { return getSetting(kSettingsApplication, kSettingsSection, key::Extension); }

    IsolatedSettings settings;
    TempDir tmp;
    FakeDialogs dialogs;
    ListView1 list;
    std::vector<Pointer> pointers;
    std::function<void()> yield;
};

TEST_F(AddFolder, AsksForTheExtensionThenTheFolderAndAddsTheMatchingFiles) {
    const QString r = tmp.file("R");
    const QString a = tmp.write("R/a.txt", "x");
    tmp.write("R/~lock.txt", "x");
    tmp.write("R/b.csv", "x");
    const QString c = tmp.write("R/S/c.TXT", "x");
    tmp.write("R/.hidden/d.txt", "x");
    dialogs.inputAnswers = {"txt"};
    dialogs.folderAnswers = {r};
    int yields = 0;
    yield = [&] { ++yields; };
    click();

    EXPECT_EQ(dialogs.prompts,
              QStringList{"Enter file extension to load:\r\r(* for all files, txt for all txt files, "
                          "doc for all doc files, etc.)"});
    EXPECT_EQ(dialogs.inputDefaults, QStringList{"txt"});
    EXPECT_EQ(dialogs.inputTitles, QStringList{"Lodestave"});
    EXPECT_EQ(dialogs.browseTitles, QStringList{"Please select folder:"});
    EXPECT_EQ(extension(), "txt");
    // The extension matches regardless of case (c.TXT). b.csv, ~lock.txt and the .hidden contents
    // are left out, and the top folder's file comes before the subfolder's.
    EXPECT_EQ(list.rows(), QStringList({a, c}));
    EXPECT_EQ(pointers, (std::vector<Pointer>{Pointer::Busy, Pointer::Default}));
    EXPECT_GT(yields, 0);
    EXPECT_TRUE(dialogs.errors.isEmpty());
}

TEST_F(AddFolder, CancellingStopsBeforeTheBusyPointer) {
    struct Case {
        QString extension, folder, saved;
        int browsed;
    };
    // The extension is saved before the folder is asked for; an empty extension saves nothing.
    const Case cases[] = {{"", tmp.path(), "before", 0}, {"csv", "", "csv", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("extension " + c.extension.toStdString());
        ASSERT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key::Extension, "before").ok());
        dialogs.inputAnswers = {c.extension};
        dialogs.folderAnswers = {c.folder};
        dialogs.browseTitles.clear();
        click();
        EXPECT_EQ(extension(), c.saved);
        EXPECT_EQ(dialogs.browseTitles.size(), c.browsed);
    }
    // Neither case reached the busy pointer, so nothing was recorded.
    EXPECT_TRUE(pointers.empty());
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_TRUE(dialogs.errors.isEmpty());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(AddFolder, AFolderThatCannotBeReadIsReportedAtItsStepAndTheWalkGoesOn) {
    const QString r = tmp.file("R");
    const QString a = tmp.write("R/A/a.txt", "x");
    tmp.write("R/B/b.txt", "x");
    const QString top = tmp.write("R/top.txt", "x");
    dialogs.inputAnswers = {"txt"};
    dialogs.folderAnswers = {r};
    yield = vanishingAtTheLastYield(r, r + "/B");
    click();
    // The files of R itself come first, then A's file; B vanished after it was found.
    EXPECT_EQ(list.rows(), QStringList({top, a}));
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].startsWith("Cannot read the folder " + r + "/B ("));
    EXPECT_TRUE(
        dialogs.errors[0].contains("\r\nin Lodestave11/7/2013.Form2.PushButton4_Click at line 124\r\r"));
    // Even after the error, the last pointer change restores the default pointer.
    EXPECT_EQ(pointers.back(), Pointer::Default);
}

}  // namespace
}  // namespace lodestave
