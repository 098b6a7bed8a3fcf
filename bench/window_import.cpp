// The import window's throughput: the real import window, offscreen, imports the given files into an embedded
// database through "Start Importing" with its event loop running, while a timer asks the loop to run every
// millisecond. Prints the time from the click to the end message and the longest wait of that timer.
//
//   lodestave-bench-window-import DATABASE FILE...

#include "app/shell.h"
#include "settings/settings_store.h"
#include "silent_dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <utility>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: lodestave-bench-window-import DATABASE FILE...\n");
        return 2;
    }
    using namespace lodestave;
    // The caller gives this program settings of its own (XDG_CONFIG_HOME), so the user's stay untouched.
    for (const auto& [name, value] :
         {std::pair{key::Server, QStringLiteral("sqlite")}, std::pair{key::Database, args.first()}}) {
        if (const Result<void> saved = saveSetting(kSettingsApplication, kSettingsSection, name, value);
            !saved) {
            std::fprintf(stderr, "lodestave-bench-window-import: %s\n", qPrintable(saved.error()));
            return 1;
        }
    }
    SilentDialogs dialogs;
    QElapsedTimer clock;
    qint64 ended = 0;
    QString endText;
    // The end message stops the clock.
    dialogs.onMessage = [&](const QString& text) {
        if (!ended) {
            ended = clock.nsecsElapsed();
            endText = text;
        }
    };
    Shell shell(dialogs);
    shell.start();
    Form2* form = shell.form2();
    if (!form) {
        std::fprintf(stderr, "the import window did not open\n");
        return 1;
    }
    for (const QString& file : args.mid(1)) {
        form->ui.ListView1->appendRow(file);
    }

    QElapsedTimer since;
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed());
        since.restart();
    });
    QTimer::singleShot(0, [&] {
        since.start();
        beat.start();
        clock.start();
        form->ui.PushButton1->click();
        beat.stop();
        app.quit();
    });
    app.exec();
    if (dialogs.errors != 0 || endText != QStringLiteral("Done.")) {
        std::fprintf(stderr, "the import ended with \"%s\"\n", qPrintable(endText));
        return 1;
    }
    std::printf("%.3f s, %.1f ms longest wait\n", static_cast<double>(ended) / 1e9,
                static_cast<double>(longest) / 1e6);
    return 0;
}
