/*
 * Starts the windowed program: --version and --help are answered on standard output before any
 * QApplication exists, so they need no display. Otherwise the application gets its name, version
 * and icon, a QtDialogs and a Shell are built, the shell picks the first window, and the event
 * loop runs. The shell's quit callback silences the dialogs before it ends the loop.
 */
#include "app/shell.h"
#include "core/version.h"
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before any window system is touched, so it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("lodestave %s\n", lodestave::kVersion);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(
            "Usage: lodestave [--help | --version]\n"
            "Opens the connection window of Lodestave, or its import window when the stored connection\n"
            "values connect, to load delimited text files into tables. lodestave-import does the same\n"
            "without windows (lodestave-import --help).\n"
            "\n"
            "  -h, --help  Shows this help and ends.\n"
            "  --version   Shows the version and ends.\n",
            stdout);
        return 0;
    }
    // Registers the compiled-in resources named resources, which the icon path under ":/" is read
    // from.
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    QApplication::setApplicationName(lodestave::kProductName);
    QApplication::setApplicationVersion(QString::fromLatin1(lodestave::kVersion));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lodestave.png")));
    // Hidden windows stay alive; the program ends only when the user closes one of them.
    QApplication::setQuitOnLastWindowClosed(false);
    lodestave::QtDialogs dialogs;
    lodestave::Shell shell(dialogs, [&dialogs] {
        dialogs.silence();
        QCoreApplication::exit(0);
    });
    shell.start();
    // Returns the code the loop was ended with, which is 0 when the shell's quit callback ends it.
    return QApplication::exec();
}
