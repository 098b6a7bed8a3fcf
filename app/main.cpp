#include "app/shell/shell.h"
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    QApplication::setApplicationName(lodestave::kProductName);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lodestave.png")));
    // Hidden windows stay alive; the program ends only when the user closes one of them.
    QApplication::setQuitOnLastWindowClosed(false);
    lodestave::QtDialogs dialogs;
    lodestave::Shell shell(dialogs, [&dialogs] {
        dialogs.silence();
        QCoreApplication::exit(0);
    });
    shell.start();
    return QApplication::exec();
}
