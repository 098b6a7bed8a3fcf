/*
 * Implements the Dialogs interface with Qt's standard dialogs, parented to whichever window is
 * active. Every method checks silenced_ first: after silence(), messages show nothing, runError
 * returns false, and the questions return an empty string as if cancelled. Message and error boxes
 * go through showBox, which shows plain text, widens the box to fit its title, and reports whether
 * an offered check box was ticked.
 */
#include "ui/qt_dialogs.h"

#include "core/display_text.h"
#include "files/paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>

namespace lodestave {

namespace {

// With no active window the result is null, and Qt then shows the dialog without a parent.
QWidget* owner() {
    return QApplication::activeWindow();
}

// Room beside the title for the window manager's icon and buttons.
constexpr int kTitleBarControls = 160;

// True when the box has a check box and the user ticked it.
bool showBox(QMessageBox::Icon icon, const QString& title, const QString& text, const QString& checkBox = {},
             const QString& details = {}) {
    QMessageBox box(icon, title, displayText(text), QMessageBox::Ok, owner());
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(details);
    if (!checkBox.isEmpty()) {
        box.setCheckBox(new QCheckBox(checkBox));
    }
    // A short text would make the box too narrow for its title; the box takes the width of its layout.
    QFont titleFont = box.font();
    titleFont.setBold(true);
    // The bold title's advance plus a quarter, plus the room for the title bar controls: a
    // 120-pixel title asks for 150 + 160 = 310 pixels.
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(title) * 5 / 4 + kTitleBarControls;
    // The spacer spans the whole row below the others, so the layout cannot be narrower than the
    // title; if the layout is not a grid, nothing is added.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
    // False whenever no check box was offered.
    return box.checkBox() && box.checkBox()->isChecked();
}

const QString kErrorTitle = QStringLiteral("Application Error");

}  // namespace

void QtDialogs::message(const QString& text) {
    if (!silenced_) {
        showBox(QMessageBox::NoIcon, kProductName, text);
    }
}

void QtDialogs::messageWithDetails(const QString& text, const QString& details) {
    if (!silenced_) {
        showBox(QMessageBox::NoIcon, kProductName, text, {}, details);
    }
}

void QtDialogs::error(const QString& text) {
    if (!silenced_) {
        showBox(QMessageBox::Warning, kErrorTitle, text);
    }
}

bool QtDialogs::runError(const QString& text) {
    // True only when the box was shown and its check box ticked; a silenced run shows nothing and
    // returns false.
    return !silenced_ && showBox(QMessageBox::Warning, kErrorTitle, text,
                                 QStringLiteral("Don't show further errors during this import"));
}

QString QtDialogs::input(const QString& prompt, const QString& title, const QString& defaultAnswer) {
    if (silenced_) {
        return {};
    }
    bool ok = false;
    const QString answer =
        QInputDialog::getText(owner(), title, displayText(prompt), QLineEdit::Normal, defaultAnswer, &ok);
    // Cancel gives an empty string, the same answer as an empty entry or a silenced run.
    return ok ? answer : QString();
}

QString QtDialogs::openFiles(const QString& title, const QString& filter) {
    if (silenced_) {
        return {};
    }
    return openFileAnswer(QFileDialog::getOpenFileNames(owner(), title, QString(), openFileFilter(filter)));
}

QString QtDialogs::browseForFolder(const QString& title) {
    if (silenced_) {
        return {};
    }
    return QFileDialog::getExistingDirectory(owner(), title);
}

}  // namespace lodestave
