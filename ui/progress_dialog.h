#pragma once

#include "import/run/import_run.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace lodestave {

// Shows how far an import has come: the run (file i of n), the current file (bytes read of its size), the
// rows sent and their rate, the time taken and the time left for the file, with Cancel. It does not block the
// windows, so closing one of them still ends the program during a run.
class ProgressDialog : public QDialog {
    Q_OBJECT

  public:
    // Short runs end before a dialog would be worth reading.
    static constexpr int kShowAfterMs = 300;

    explicit ProgressDialog(QWidget* parent, int showAfterMs = kShowAfterMs);
    // Keeps the figures current; the dialog shows itself once a run has lasted long enough to need it.
    void showProgress(const ImportProgress& progress);
    // A line for what the run is waiting for; hidden while empty.
    void setStatus(const QString& text);
    // Moves the dialog beside a window shown during the run, above or below it, so that neither covers the
    // other, and brings it to the front.
    void keepInSight(const QWidget& beside);

  signals:
    void cancelRequested();

  public slots:
    void reject() override;  // Esc, Cancel and the close control all mean Cancel

  protected:
    bool event(QEvent* event) override;

  private:
    // The file's name and what is done with it, when a new file or its table begins.
    void showFile(const ImportProgress& progress);
    // Both bars; returns the share of the file's rows already sent (0 while it is read).
    double showBars(const ImportProgress& progress);
    void showRowsAndTime(const ImportProgress& progress, double fileDone);
    // The arrow over the dialog while the hourglass shows over the windows, so Cancel looks clickable.
    void arrowWhileOver(bool over);

    QLabel* file_;
    QProgressBar* runBar_;
    QLabel* stage_;
    QProgressBar* fileBar_;
    QLabel* rows_;
    QLabel* time_;
    QLabel* status_;
    QPushButton* cancel_;
    QElapsedTimer age_;    // since the run started
    QElapsedTimer clock_;  // since the current pass over a file started
    int showAfterMs_;
    int fileIndex_ = 0;
    QString table_;
    bool arrow_ = false;  // the dialog turned the hourglass into the arrow
};

}  // namespace lodestave
