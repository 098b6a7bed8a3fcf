/*
 * Parses the error texts an import run showed into Report values, separating the description from
 * the step number in the fixed trailer every such error carries.
 */
#include "support/run_reports.h"

#include <QRegularExpression>

namespace lodestave::testing {

std::vector<Report> runReports(const QStringList& errors) {
    // Built once per process. DotMatchesEverything lets the captured description span several
    // lines. A text without this trailer keeps the whole error as its description, with -1 as its
    // line.
    static const QRegularExpression shape(
        "^(.*)\\r\\nin Lodestave11/7/2013\\.Form2\\.PushButton1_Click at line (\\d+)\\r\\r",
        QRegularExpression::DotMatchesEverythingOption);
    std::vector<Report> reports;
    for (const QString& error : errors) {
        const auto match = shape.match(error);
        reports.push_back(match.hasMatch() ? Report{match.captured(1), match.captured(2).toInt()}
                                           : Report{error, -1});
    }
    return reports;
}

}  // namespace lodestave::testing
