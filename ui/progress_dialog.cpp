#include "ui/progress_dialog.h"

#include <QFileInfo>
#include <QLocale>
#include <QVBoxLayout>

namespace lodestave {

namespace {
// Short runs end before a dialog would be worth reading.
constexpr int kShowAfterMs = 300;
}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent),
      file_(new QLabel(this)),
      name_(new QLabel(this)),
      lines_(new QLabel(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
    setWindowTitle(QStringLiteral("Importing"));
    setWindowModality(Qt::WindowModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    name_->setTextFormat(Qt::PlainText);
    name_->setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file_);
    layout->addWidget(name_);
    layout->addWidget(lines_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, &ProgressDialog::reject);
    clock_.start();
    age_.start();
}

void ProgressDialog::update(const ImportProgress& progress) {
    if (progress.fileIndex != fileIndex_) {
        fileIndex_ = progress.fileIndex;
        clock_.restart();
        file_->setText(QStringLiteral("File %1 of %2").arg(progress.fileIndex).arg(progress.fileCount));
        name_->setText(QFileInfo(progress.path).fileName());
        name_->setToolTip(progress.path);
    }
    const double seconds = clock_.elapsed() / 1000.0;
    const QLocale locale;
    QString text = QStringLiteral("%1 lines sent").arg(locale.toString(progress.linesSent));
    if (seconds >= 0.5) {
        text += QStringLiteral(", %1 lines a second")
                    .arg(locale.toString(qRound64(progress.linesSent / seconds)));
    }
    lines_->setText(progress.status.isEmpty() ? text : progress.status);
    if (!isVisible() && (age_.elapsed() >= kShowAfterMs || !progress.status.isEmpty())) {
        show();
    }
}

void ProgressDialog::reject() {
    cancel_->setEnabled(false);
    cancel_->setText(QStringLiteral("Cancelling..."));
    emit cancelRequested();
}

}  // namespace lodestave
