#pragma once

#include "import/import_run.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

namespace lodestave {

// Shows how far an import has come: the file (i of n), its name, the lines sent and the rate, with Cancel.
class ProgressDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ProgressDialog(QWidget* parent);
    // Keeps the figures current; the dialog shows itself once a run has lasted long enough to need it.
    void update(const ImportProgress& progress);

  signals:
    void cancelRequested();

  protected:
    void reject() override;  // Esc and the close control mean Cancel

  private:
    QLabel* file_;
    QLabel* name_;
    QLabel* lines_;
    QPushButton* cancel_;
    QElapsedTimer clock_;  // since the current file started
    QElapsedTimer age_;    // since the run started
    int fileIndex_ = 0;
};

}  // namespace lodestave
