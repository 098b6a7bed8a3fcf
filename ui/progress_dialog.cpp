/*
 * Shows an import's progress in a non-modal, fixed-width dialog that is fed one ImportProgress at
 * a time through showProgress. Each update runs showFile when the file index or table changes,
 * then showBars, whose returned share of the file drives the rate and time-left text in
 * showRowsAndTime, then the status line. The dialog stays hidden until showAfterMs_ has passed
 * since construction or a status arrives. While the pointer is over it, a wait override cursor
 * becomes the arrow and is put back on leave or hide. Cancel, Esc and the close control only emit
 * cancelRequested and leave the dialog open.
 */
#include "ui/progress_dialog.h"

#include "core/display_text.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>

namespace lodestave {

namespace {

// Used both for the fixed size and for the room the file line is elided into.
constexpr int kWidth = 440;
// Both bars run from 0 to this, so a share shows in tenths of a percent: 0.4567 of a file sets the
// bar to 457.
constexpr int kBarSteps = 1000;
constexpr int kGap = 8;  // between the dialog and a window beside it

}  // namespace

// The hints give a title and a close control but no minimise or maximise; every child is parented
// to the dialog, so Qt deletes them with it.
ProgressDialog::ProgressDialog(QWidget* parent, int showAfterMs)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      file_(new QLabel(this)),
      runBar_(new QProgressBar(this)),
      stage_(new QLabel(this)),
      fileBar_(new QProgressBar(this)),
      rows_(new QLabel(this)),
      time_(new QLabel(this)),
      status_(new QLabel(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      showAfterMs_(showAfterMs) {
    setWindowTitle(QStringLiteral("Importing"));
    // The windows stay usable: a window closed during the run must reach the program.
    setWindowModality(Qt::NonModal);
    file_->setObjectName(QStringLiteral("file"));
    runBar_->setObjectName(QStringLiteral("run"));
    stage_->setObjectName(QStringLiteral("stage"));
    fileBar_->setObjectName(QStringLiteral("fileBar"));
    rows_->setObjectName(QStringLiteral("rows"));
    time_->setObjectName(QStringLiteral("time"));
    status_->setObjectName(QStringLiteral("status"));
    // Plain text, so a file name, table or status holding markup shows as typed.
    for (QLabel* label : {file_, stage_, rows_, time_, status_}) {
        label->setTextFormat(Qt::PlainText);
    }
    runBar_->setRange(0, kBarSteps);
    fileBar_->setRange(0, kBarSteps);
    // A hidden label takes no room, so the first sizeHint leaves no gap for the status line.
    status_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file_);
    layout->addWidget(runBar_);
    layout->addSpacing(6);
    layout->addWidget(stage_);
    layout->addWidget(fileBar_);
    layout->addWidget(rows_);
    layout->addWidget(time_);
    layout->addWidget(status_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    // Goes through the overridden reject, which asks for a cancel rather than closing.
    connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::reject);
    // One size for the whole run: no maximise, and no jumps as the texts change.
    setFixedSize(kWidth, sizeHint().height());
    age_.start();
    clock_.start();
}

void ProgressDialog::showProgress(const ImportProgress& progress) {
    // A new file, or the same file moving from reading to sending rows to a table, starts a new
    // pass; fileIndex_ starts at 0, so the first update runs showFile unless it reports file 0
    // with no table.
    if (progress.fileIndex != fileIndex_ || progress.table != table_) {
        showFile(progress);
    }
    const double fileDone = showBars(progress);
    showRowsAndTime(progress, fileDone);
    if (progress.status != status_->text()) {
        setStatus(progress.status);
    }
    // A run that waits for its turn says so at once.
    if (!isVisible() && (age_.elapsed() >= showAfterMs_ || !progress.status.isEmpty())) {
        show();
    }
    // The pointer can already rest over the dialog when it appears, with no Enter event, so the
    // cursor is checked on each update as well.
    if (isVisible()) {
        arrowWhileOver(underMouse());
    }
}

void ProgressDialog::showFile(const ImportProgress& progress) {
    fileIndex_ = progress.fileIndex;
    table_ = progress.table;
    // The rate and time left are measured per pass, so the time spent reading a file does not
    // dilute the rate of sending its rows.
    clock_.restart();
    const QString name = QFileInfo(progress.path).fileName();
    // The label's width is the dialog's width minus the left margin counted on both sides; the
    // middle of the line is elided, so the end of the name stays visible.
    const int room = kWidth - 2 * layout()->contentsMargins().left();
    file_->setText(file_->fontMetrics().elidedText(
        QStringLiteral("File %1 of %2: %3").arg(progress.fileIndex).arg(progress.fileCount).arg(name),
        Qt::ElideMiddle, room));
    file_->setToolTip(progress.path);
    stage_->setText(table_.isEmpty() ? QStringLiteral("Reading the file")
                                     : QStringLiteral("Sending rows to %1").arg(table_));
}

double ProgressDialog::showBars(const ImportProgress& progress) {
    // The rows are the long part of a file, so its reading counts as nothing done yet.
    double fileDone = 0;
    // A negative total means the size cannot be known; fileDone stays 0, so no time left is shown.
    if (progress.bytesTotal < 0) {
        fileBar_->setRange(0, 0);  // a size that cannot be known: a busy bar
    } else {
        fileBar_->setRange(0, kBarSteps);
        // A zero-byte file counts as fully read, which avoids dividing by zero.
        const double read = progress.bytesTotal > 0 ? static_cast<double>(progress.bytesRead) /
                                                          static_cast<double>(progress.bytesTotal)
                                                    : 1.0;
        fileBar_->setValue(qRound(qBound(0.0, read, 1.0) * kBarSteps));
        fileDone = table_.isEmpty() ? 0 : qBound(0.0, read, 1.0);
    }
    // File 3 of 4 with half of its rows sent gives (3 - 1 + 0.5) / 4 * 1000 = 625; qMax keeps a
    // file count of 0 from dividing by zero.
    runBar_->setValue(qRound((progress.fileIndex - 1 + fileDone) / qMax(1, progress.fileCount) * kBarSteps));
    runBar_->setFormat(QStringLiteral("File %1 of %2").arg(progress.fileIndex).arg(progress.fileCount));
    return fileDone;
}

void ProgressDialog::showRowsAndTime(const ImportProgress& progress, double fileDone) {
    const QLocale locale;
    const qint64 passMs = clock_.elapsed();
    // The rate waits for 500 ms of sending so early figures do not swing: 12,000 rows after 1,500
    // ms shows 8,000 a second.
    QString rows = QStringLiteral("%1 rows sent").arg(locale.toString(progress.linesSent));
    if (!table_.isEmpty() && passMs >= 500) {
        rows += QStringLiteral(", %1 a second")
                    .arg(locale.toString(qRound64(static_cast<double>(progress.linesSent) * 1000.0 /
                                                  static_cast<double>(passMs))));
    }
    rows_->setText(rows);
    QString time = QStringLiteral("%1 elapsed").arg(clockTime(age_.elapsed()));
    // The time left assumes the rest goes at the same speed: 2,000 ms at a quarter done gives
    // 2,000 * 0.75 / 0.25 = 6,000 ms.
    if (fileDone > 0 && fileDone < 1 && passMs >= 1000) {
        time += QStringLiteral(", about %1 left for this file")
                    .arg(clockTime(qRound64(static_cast<double>(passMs) * (1 - fileDone) / fileDone)));
    }
    time_->setText(time);
}

void ProgressDialog::setStatus(const QString& text) {
    status_->setText(text);
    status_->setVisible(!text.isEmpty());
    // Showing or hiding the status line changes the height, so the fixed size is taken again.
    setFixedSize(kWidth, sizeHint().height());
}

void ProgressDialog::keepInSight(const QWidget& beside) {
    const QRect other = beside.frameGeometry();
    const QRect screen = beside.screen()->availableGeometry();
    const QSize size = frameGeometry().size();
    // Centred below the other window's frame, kGap pixels under it; QRect::bottom is the last
    // pixel row, hence the + 1.
    QPoint at(other.center().x() - size.width() / 2, other.bottom() + 1 + kGap);
    // If the dialog would pass the bottom of the screen's usable area, it goes above the window
    // instead, with the same gap.
    if (at.y() + size.height() > screen.bottom() + 1) {
        at.setY(other.top() - kGap - size.height());
    }
    move(at);
    // Only a dialog already shown is raised; a hidden one keeps its new place until showProgress
    // shows it.
    if (isVisible()) {
        raise();
    }
}

void ProgressDialog::reject() {
    // The dialog stays open until its owner ends the run; the disabled button shows that the
    // request was taken.
    cancel_->setEnabled(false);
    cancel_->setText(QStringLiteral("Cancelling..."));
    emit cancelRequested();
}

bool ProgressDialog::event(QEvent* event) {
    // Hide restores the hourglass too, so the arrow is not left behind when the dialog closes
    // under the pointer.
    if (event->type() == QEvent::Enter) {
        arrowWhileOver(true);
    } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
        arrowWhileOver(false);
    }
    return QDialog::event(event);
}

void ProgressDialog::arrowWhileOver(bool over) {
    // The hourglass is the application's override pointer; it is changed in place, never pushed, so the run
    // still removes it when a file ends.
    const QCursor* current = QApplication::overrideCursor();
    // With no override pointer there is nothing to swap back, so the flag is cleared and a later
    // Leave installs nothing.
    if (!current) {
        arrow_ = false;
        return;
    }
    // Only the wait pointer becomes the arrow, and the hourglass comes back only if this dialog
    // made the swap; other override shapes are left alone.
    if (over && current->shape() == Qt::WaitCursor) {
        QApplication::changeOverrideCursor(Qt::ArrowCursor);
        arrow_ = true;
    } else if (!over && arrow_) {
        QApplication::changeOverrideCursor(Qt::WaitCursor);
        arrow_ = false;
    }
}

}  // namespace lodestave
