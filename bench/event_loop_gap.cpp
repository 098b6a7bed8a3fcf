// The longest time the window's event loop would wait during an import: runs the import engine over the
// given files into an embedded database with the same yield hook the import window gives it, and reports
// the longest gap between two chances for the window system to run.
//
//   lodestave-bench-event-loop-gap DATABASE FILE...

#include "import/import_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Says nothing; a benchmark run must not wait for anyone.
class SilentDialogs : public lodestave::Dialogs {
  public:
    void message(const QString&) override {}
    void error(const QString& text) override {
        ++errors;
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }
    QString openFiles(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&) override { return {}; }
    int errors = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: lodestave-bench-event-loop-gap DATABASE FILE...\n");
        return 2;
    }
    SilentDialogs dialogs;
    lodestave::StringTableList tables;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    long yields = 0;
    const auto gap = [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++yields;
    };
    lodestave::ImportRun run(dialogs, tables, lodestave::ImportHooks{.yield = gap});
    clock.start();
    run.run(args.mid(1), lodestave::ImportOptions{}, {"sqlite", "", "", "", args.first()});
    gap();
    std::printf("%.1f ms longest wait, %ld yields, %.2f s in all\n", longest / 1e6, yields - 1,
                clock.nsecsElapsed() / 1e9);
    return dialogs.errors == 0 ? 0 : 1;
}
