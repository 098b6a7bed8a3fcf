#include "import/run/run_report.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace lodestave {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Twenty runs are kept. Folders are named after their start time (local time, to the second); the run being
// written is never removed, whatever the clock said when it started.
TEST(RunFolders, AreKeptByNameAndTheRunsOwnFolderSurvivesAClockSetBack) {
    struct Case {
        const char* name;
        QString firstEarlier;  // the start of the oldest folder already there; one minute apart each
        int earlier;           // how many are there
        QDateTime started;     // this run's start
        QStringList removed;   // the folders the run removes
        QStringList named;     // instead of the folders one minute apart: these
    };
    const QDateTime now(QDate(2026, 12, 8), QTime(10, 0, 0));
    const Case cases[] = {
        {"the clock as usual", "2026-12-08_09-00", 20, now, {"2026-12-08_09-00-00"}, {}},
        {"the clock set back a year", "2027-12-08_09-00", 20, now, {"2027-12-08_09-00-00"}, {}},
        {"the clock set back, fewer runs than kept", "2027-12-08_09-00", 19, now, {}, {}},
        {"the same second as the newest run",
         "2026-12-08_09-41",
         20,
         QDateTime(QDate(2026, 12, 8), QTime(10, 0)),
         {"2026-12-08_09-41-00"},
         {}},
        // Runs started in one second are numbered from 2: "_10" is newer than "_9".
        {"twenty-one runs in one second",
         "",
         0,
         now.addSecs(1),
         {"2026-12-08_10-00-00", "2026-12-08_10-00-00_2"},
         [] {
             QStringList names{"2026-12-08_10-00-00"};
             for (int n = 2; n <= 21; ++n) {
                 names << QString("2026-12-08_10-00-00_%1").arg(n);
             }
             return names;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir state;
        ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
        const QString runs = state.path() + "/Quenwick/Lodestave/runs";
        ASSERT_TRUE(QDir().mkpath(runs));
        QFile::setPermissions(runs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QStringList before = c.named;
        for (const QString& name : c.named) {
            ASSERT_TRUE(QDir().mkpath(runs + "/" + name));
        }
        for (int i = 0; i < c.earlier; ++i) {
            const QDateTime start = QDateTime::fromString(c.firstEarlier, "yyyy-MM-dd_HH-mm")
                                        .addSecs(60 * static_cast<qint64>(i));
            before << start.toString("yyyy-MM-dd_HH-mm-ss");
            ASSERT_TRUE(QDir().mkpath(runs + "/" + before.back()));
        }
        ASSERT_TRUE(QDir().mkpath(runs + "/kept by the user"));

        RunReport report;
        report.started = c.started;
        report.ended = c.started;
        report.outcome = RunOutcome::Done;
        writeRunReport(report, std::nullopt);

        ASSERT_FALSE(report.folder.isEmpty()) << report.problems.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo::exists(report.folder + "/report.json"));
        QStringList expected = before;
        for (const QString& gone : c.removed) {
            expected.removeAll(gone);
        }
        expected << QFileInfo(report.folder).fileName() << "kept by the user";
        expected.sort();
        QStringList after = QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        after.sort();
        EXPECT_EQ(after, expected);
    }
}

}  // namespace
}  // namespace lodestave
