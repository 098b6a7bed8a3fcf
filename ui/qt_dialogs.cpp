#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace lodestave {

namespace {

QWidget* owner() {
    return QApplication::activeWindow();
}

void showBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, displayText(text), QMessageBox::Ok, owner());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

QString displayText(const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

QString qtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        QString pattern = parts[i + 1];
        pattern.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        // Qt takes the patterns from the parentheses of each entry.
        const qsizetype open = description.lastIndexOf(u'(');
        if (open >= 0) {
            description.truncate(open);
        }
        entries.append(description.trimmed() + QStringLiteral(" (") + pattern.replace(u';', u' ') + u')');
    }
    return entries.join(QStringLiteral(";;"));
}

void QtDialogs::message(const QString& text) {
    if (!silenced_) {
        showBox(QMessageBox::NoIcon, kProductName, text);
    }
}

void QtDialogs::error(const QString& text) {
    if (!silenced_) {
        showBox(QMessageBox::Warning, QStringLiteral("Application Error"), text);
    }
}

QString QtDialogs::input(const QString& prompt, const QString& title, const QString& defaultAnswer) {
    if (silenced_) {
        return {};
    }
    bool ok = false;
    const QString answer =
        QInputDialog::getText(owner(), title, displayText(prompt), QLineEdit::Normal, defaultAnswer, &ok);
    return ok ? answer : QString();
}

QString QtDialogs::openFiles(const QString& title, const QString& filter) {
    if (silenced_) {
        return {};
    }
    const QStringList chosen = QFileDialog::getOpenFileNames(owner(), title, QString(), qtFileFilter(filter));
    if (chosen.size() == 1) {
        return chosen.first();
    }
    QString answer;
    return answer;
}

QString QtDialogs::browseForFolder(const QString& title) {
    if (silenced_) {
        return {};
    }
    return QFileDialog::getExistingDirectory(owner(), title);
}

}  // namespace lodestave
