/*
 * Tests ErrorGuard, which runs numbered steps, turns any exception into a dialog message and lets
 * the caller go on. The message is built from the description, the procedure label and the step
 * number. FakeDialogs records what would have been shown. An ErrorSink placed between guard and
 * dialogs keeps every report and stops showing them once the user asks.
 */
#include "core/error_guard.h"
#include "support/fake_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace lodestave {
namespace {

using testing::FakeDialogs;

TEST(ErrorGuard, LabelsNameWindowAndHandlerWithTrailingSpace) {
    // Labels end in a space so the message can append "at line N" directly.
    EXPECT_EQ(procedureLabel("Form2", "PushButton1_Click"), "in Lodestave11/7/2013.Form2.PushButton1_Click ");
    EXPECT_EQ(procedureLabel("Form1", "PushButton7_Click"), "in Lodestave11/7/2013.Form1.PushButton7_Click ");
}

TEST(ErrorGuard, MessageJoinsDescriptionLabelLineAndRequest) {
    struct Case {
        QString description;
        int step;
        QString expected;
    };
    const QString label = procedureLabel("Form2", "PushButton5_Click");
    // The description and label are split by \r\n, and the contact request follows after \r\r.
    const Case cases[] = {
        {"no such table: t", 100,
         "no such table: t\r\nin Lodestave11/7/2013.Form2.PushButton5_Click at line 100\r\r"
         "Please email screenshot of this message to support@quenwick.example"},
        // An empty description still gives the line break before the label.
        {"", 364,
         "\r\nin Lodestave11/7/2013.Form2.PushButton5_Click at line 364\r\r"
         "Please email screenshot of this message to support@quenwick.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EXPECT_EQ(ErrorGuard::message(c.description, label, c.step), c.expected);
    }
}

TEST(ErrorGuard, FailingStepIsReportedAndTheNextStepRuns) {
    FakeDialogs dialogs;
    ErrorGuard guard(dialogs, procedureLabel("Form2", "PushButton5_Click"));
    QStringList ran;
    // step returns false when its body throws and true otherwise, and a failure does not stop the
    // next step.
    EXPECT_FALSE(guard.step(100, [] { throw Failure("window gone"); }));
    EXPECT_TRUE(guard.step(102, [&] { ran << "102"; }));
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].startsWith(
        "window gone\r\nin Lodestave11/7/2013.Form2.PushButton5_Click at line 100\r\r"));
    EXPECT_EQ(ran, QStringList{"102"});
}

TEST(ErrorGuard, FailingConditionResumesInsideItsBody) {
    FakeDialogs dialogs;
    ErrorGuard guard(dialogs, "in x ");
    // A condition that throws is reported and counts as true, so the body it guards still runs; a
    // plain false is returned as is, with no dialog.
    EXPECT_TRUE(guard.holdsOrFailed(110, []() -> bool { throw std::runtime_error("bad test"); }));
    EXPECT_FALSE(guard.holdsOrFailed(112, [] { return false; }));
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].startsWith("bad test\r\nin x at line 110\r\r"));
}

TEST(ErrorGuard, EveryFailingPassOfALoopGivesItsOwnDialog) {
    FakeDialogs dialogs;
    ErrorGuard guard(dialogs, "in y ");
    // The guard keeps no memory of earlier failures: the same step failing three times gives three
    // dialogs.
    for (int pass = 0; pass < 3; ++pass) {
        guard.step(240, [] { throw Failure("refused"); });
    }
    EXPECT_EQ(dialogs.errors.size(), 3);
}

TEST(ErrorGuard, ASinkKeepsEveryReportAndShowsNoneAfterTheUserAsked) {
    // Asks to hold back the rest in the second box it is shown.
    struct HoldingBack : FakeDialogs {
        bool runError(const QString& text) override {
            error(text);
            // Returning true on the second box is what the sink takes as a request to hold back
            // the later ones.
            return errors.size() == 2;
        }
    } dialogs;
    ErrorSink sink(dialogs);
    ErrorGuard guard(sink, "in z ");
    for (int row = 1; row <= 5; ++row) {
        guard.step(240, [&] { throw Failure(QString("row %1 refused").arg(row)); });
    }
    // report records a failure directly, without running a step.
    guard.report(120, "no connection");
    EXPECT_EQ(dialogs.errors.size(), 2);
    EXPECT_TRUE(dialogs.errors[1].startsWith("row 2 refused\r\nin z at line 240"));
    // Rows 3 to 5 plus the report make four held back, yet the sink keeps all six records, each
    // with its step, description and label.
    EXPECT_EQ(sink.notShown(), 4);
    ASSERT_EQ(sink.records().size(), 6u);
    EXPECT_EQ(std::count_if(sink.records().begin(), sink.records().end(),
                            [](const auto& r) { return r.step == 240; }),
              5);
    EXPECT_EQ(sink.records()[4].description, "row 5 refused");
    EXPECT_EQ(sink.records()[5].step, 120);
    EXPECT_EQ(sink.records()[5].label, "in z ");

    // clear drops the records and the held-back state, so the next report is shown again.
    sink.clear();
    guard.report(244, "shown again");
    EXPECT_EQ(dialogs.errors.size(), 3);
    EXPECT_EQ(sink.notShown(), 0);
    EXPECT_EQ(sink.records().size(), 1u);
}

}  // namespace
}  // namespace lodestave
