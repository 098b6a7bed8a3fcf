#pragma once

#include <QStringList>
#include <QTreeWidget>

#include <functional>

namespace lodestave {

// The import window's file list: one row per file path, in import order, duplicates allowed.
class ListView1 : public QTreeWidget {
    Q_OBJECT

  public:
    explicit ListView1(QWidget* parent = nullptr);

    // Gives the list its single column "Text Files", 5000 twips wide, unless it has it already.
    void ensureColumn();

    void appendRow(const QString& path);
    int rowCount() const;
    // The text of row i, 1-based.
    QString rowText(int i) const;
    QStringList rows() const;

    // Called on every mouse move over the list before its own handling: the window's hover rule.
    void setHoverHook(std::function<void()> hook) { hoverHook_ = std::move(hook); }

  private:
    std::function<void()> hoverHook_;
};

}  // namespace lodestave
