#pragma once

#include "core/dialogs.h"

#include <QPersistentModelIndex>
#include <QPoint>
#include <QStringList>
#include <QTreeWidget>

#include <functional>

class QMimeData;

namespace lodestave {

// What a list is given at its making; the defaults are the real pointer and the program's own folder.
struct ListView1Options {
    // Where the auto-scroll of a reorder reads the pointer's screen position; the real pointer when empty.
    std::function<QPoint()> screenPosition;
    // The folder that holds "drag.ico"; the program's own folder when empty.
    QString programFolder;
};

// The import window's file list: one row per file path, in import order, duplicates allowed. Rows are
// removed with Delete or a double-click, reordered by dragging them over each other, and added by dropping
// files and folders from the desktop. The list never drags its rows out to other programs.
class ListView1 : public QTreeWidget {
    Q_OBJECT

  public:
    explicit ListView1(QWidget* parent = nullptr, ListView1Options options = {});

    // Gives the list its single column "Text Files", 5000 twips wide, unless it has it already.
    void ensureColumn();

    void appendRow(const QString& path);
    int rowCount() const;
    QStringList rows() const;

    // Called on every mouse move over the list before its own handling: the window's hover rule.
    void setHoverHook(std::function<void()> hook) { hoverHook_ = std::move(hook); }
    // Shows the failures met while expanding a dropped folder (a folder that cannot be read); without
    // dialogs they go unseen.
    void setDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }
    // Lets the window system run while a dropped folder is walked.
    void setYieldHook(std::function<void()> hook) { yieldHook_ = std::move(hook); }

    // Drag over the list: true (the source's effect stands) only for a list of local files.
    bool ListView1_OLEDragOver(const QMimeData* mime) const;
    // Drop on the list: each dropped file appended as it is, each visible folder expanded into all its files.
    void ListView1_OLEDragDrop(const QMimeData* mime);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;

  private:
    void removeSelectedRow();
    // Moves the selected row up (-1) or down (1); nothing at either end.
    void moveSelectedRow(int by);
    void ListView1_ItemClick();
    void ListView1_MouseMove(const QPoint& position);
    void scrollNextTo(int p);

    // A mouse button went down on the list and has not come up yet.
    bool DragInProgress = false;
    // The row holding the text being dragged; it outlives the mouse up, and a removed row counts as none.
    QPersistentModelIndex DraggedItem;
    // The row under the pointer, only within one mouse move.
    QTreeWidgetItem* HoverItem = nullptr;

    std::function<void()> hoverHook_;
    std::function<void()> yieldHook_;
    std::function<QPoint()> screenPosition_;
    Dialogs* dialogs_ = nullptr;
    QString programFolder_;
};

}  // namespace lodestave
