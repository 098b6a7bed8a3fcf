#include "ui/list_view1.h"

#include "files/add_folder.h"
#include "files/native_names.h"
#include "ui/appearance.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QUrl>

#include <algorithm>

namespace lodestave {

namespace {
constexpr int kTwipsPerPixel = 15;
// Screen rows above which, and from which on, a reorder brings the neighbouring row into view.
constexpr int kScrollUpAbove = 305;
constexpr int kScrollDownFrom = 365;

// Stands in for the window's dialogs when none were given: failures go unseen.
class Unseen : public Dialogs {
  public:
    void message(const QString&) override {}
    void error(const QString&) override {}
    QString input(const QString&, const QString&, const QString&) override { return {}; }
    QString openFiles(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&) override { return {}; }
};
}  // namespace

ListView1::ListView1(QWidget* parent, ListView1Options options)
    : QTreeWidget(parent),
      screenPosition_(options.screenPosition ? std::move(options.screenPosition)
                                             : std::function<QPoint()>([] { return QCursor::pos(); })),
      programFolder_(options.programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                     : std::move(options.programFolder)) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are reordered by the list's own exchange rule, never by Qt's item drag or drag-selection.
    setDragEnabled(false);
    setAutoScroll(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setMouseTracking(true);
    setColumnCount(0);
    setToolTip(
        QStringLiteral("Drag and drop files here. Double-click item to remove it. Move bar to right and out "
                       "of window to reveal "
                       "full names."));
}

void ListView1::ensureColumn() {
    if (columnCount() >= 1 && headerItem()->text(0) == QLatin1String("Text Files")) {
        return;
    }
    setColumnCount(1);
    setHeaderLabels({QStringLiteral("Text Files")});
    header()->setStretchLastSection(false);
    setColumnWidth(0, 5000 / kTwipsPerPixel);
}

void ListView1::appendRow(const QString& path) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, path);
    scrollToItem(item);
}

void ListView1::paintEvent(QPaintEvent* event) {
    QTreeWidget::paintEvent(event);
    // An empty list still shows that it has the focus.
    if (hasFocus() && topLevelItemCount() == 0) {
        QPainter painter(viewport());
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.state |=
            QStyle::State_KeyboardFocusChange;  // also before the first key press, as a field shows
        focus.rect = viewport()->rect().adjusted(1, 1, -1, -1);
        focus.backgroundColor = palette().color(QPalette::Base);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void ListView1::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    // The selection spans the whole row, also beyond the column's width.
    const int columnEnd = header()->sectionViewportPosition(0) + header()->sectionSize(0);
    if (selectionModel()->isSelected(index) && columnEnd < viewport()->width()) {
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        painter->fillRect(
            QRect(columnEnd, option.rect.top(), viewport()->width() - columnEnd, option.rect.height()),
            palette().brush(group, QPalette::Highlight));
    }
    QTreeWidget::drawRow(painter, option, index);
}

int ListView1::rowCount() const {
    return topLevelItemCount();
}

QStringList ListView1::rows() const {
    QStringList result;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        result.append(topLevelItem(i)->text(0));
    }
    return result;
}

// Without a selected row there is nothing to remove, and nothing is said.
void ListView1::removeSelectedRow() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (!selected.isEmpty()) {
        delete selected.first();
    }
}

void ListView1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        removeSelectedRow();
        event->accept();
        return;
    }
    // What dragging does, for the keyboard: the order of the list is the order of the import.
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
        event->modifiers() == Qt::ControlModifier) {
        moveSelectedRow(event->key() == Qt::Key_Up ? -1 : 1);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void ListView1::moveSelectedRow(int by) {
    QTreeWidgetItem* item = currentItem();
    if (!item || !item->isSelected()) {
        return;
    }
    const int to = indexOfTopLevelItem(item) + by;
    if (to < 0 || to >= topLevelItemCount()) {
        return;
    }
    takeTopLevelItem(indexOfTopLevelItem(item));
    insertTopLevelItem(to, item);
    setCurrentItem(item);
    item->setSelected(true);
    scrollToItem(item);
}

void ListView1::mouseDoubleClickEvent(QMouseEvent* event) {
    removeSelectedRow();
    event->accept();
}

void ListView1::mousePressEvent(QMouseEvent* event) {
    DragInProgress = true;
    QTreeWidget::mousePressEvent(event);
    if (itemAt(event->position().toPoint())) {
        ListView1_ItemClick();
    }
}

void ListView1::ListView1_ItemClick() {
    if (const auto cursor = cursorFromFile(programFolder_ + QStringLiteral("/drag.ico"))) {
        viewport()->setCursor(*cursor);
    }
    setDragEnabled(false);
    const QList<QTreeWidgetItem*> selected = selectedItems();
    DraggedItem =
        selected.isEmpty() ? QPersistentModelIndex() : QPersistentModelIndex(indexFromItem(selected.first()));
}

void ListView1::mouseMoveEvent(QMouseEvent* event) {
    ListView1_MouseMove(event->position().toPoint());
    // Qt's own handling would drag-select rows under a held button, against the exchange rule.
    if (!DragInProgress) {
        QTreeWidget::mouseMoveEvent(event);
    }
}

void ListView1::ListView1_MouseMove(const QPoint& position) {
    if (hoverHook_) {
        hoverHook_();
    }
    if (!DragInProgress) {
        return;
    }
    HoverItem = itemAt(position);
    QTreeWidgetItem* dragged = DraggedItem.isValid() ? itemFromIndex(DraggedItem) : nullptr;
    if (HoverItem && dragged && HoverItem->text(0) != dragged->text(0)) {
        const QString kept = dragged->text(0);
        dragged->setText(0, HoverItem->text(0));
        HoverItem->setText(0, kept);
        setCurrentItem(HoverItem);
        DraggedItem = QPersistentModelIndex(indexFromItem(HoverItem));
        scrollNextTo(indexOfTopLevelItem(HoverItem) + 1);
    }
    HoverItem = nullptr;
}

// Brings the row before or after row p into view, by where the pointer stands on the screen.
void ListView1::scrollNextTo(int p) {
    const int y = screenPosition_().y();
    if (y < kScrollUpAbove && p - 1 > 0) {
        scrollToItem(topLevelItem(p - 2));
    } else if (y >= kScrollDownFrom && p + 1 <= rowCount()) {
        scrollToItem(topLevelItem(p));
    }
}

void ListView1::mouseReleaseEvent(QMouseEvent* event) {
    DragInProgress = false;
    viewport()->setCursor(Qt::ArrowCursor);
    QTreeWidget::mouseReleaseEvent(event);
}

bool ListView1::ListView1_OLEDragOver(const QMimeData* mime) const {
    if (!mime || !mime->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = mime->urls();
    return !urls.isEmpty() &&
           std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

void ListView1::ListView1_OLEDragDrop(const QMimeData* mime) {
    if (!ListView1_OLEDragOver(mime)) {
        return;
    }
    // Read the whole file list first: the folder walks below let other events run.
    const QList<QUrl> urls = mime->urls();
    // A folder that cannot be read is reported as a button's failure is, under the drop's own name.
    Unseen unseen;
    ErrorGuard guard(dialogs_ ? *dialogs_ : unseen,
                     procedureLabel(QStringLiteral("Form2"), QStringLiteral("ListView1_OLEDragDrop")));
    const FolderSink sink{[this](const QString& path) { appendRow(path); }, yieldHook_};
    for (const QUrl& url : urls) {
        const QString path = localPathOfUrl(url);
        if (isDroppedFolder(path)) {
            AddFolderToList(guard, path, QStringLiteral("*.*"), sink);
        } else {
            appendRow(path);
        }
    }
}

void ListView1::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void ListView1::dragMoveEvent(QDragMoveEvent* event) {
    if (ListView1_OLEDragOver(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void ListView1::dropEvent(QDropEvent* event) {
    if (!ListView1_OLEDragOver(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    ListView1_OLEDragDrop(event->mimeData());
}

}  // namespace lodestave
