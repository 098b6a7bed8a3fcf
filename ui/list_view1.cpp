#include "ui/list_view1.h"

#include <QHeaderView>

namespace lodestave {

namespace {
constexpr int kTwipsPerPixel = 15;
}

ListView1::ListView1(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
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
}

int ListView1::rowCount() const {
    return topLevelItemCount();
}

QString ListView1::rowText(int i) const {
    return topLevelItem(i - 1)->text(0);
}

QStringList ListView1::rows() const {
    QStringList result;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        result.append(topLevelItem(i)->text(0));
    }
    return result;
}

}  // namespace lodestave
