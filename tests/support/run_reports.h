#pragma once

#include "support/printers.h"

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

namespace lodestave::testing {

// An error box of the import run read back: its description and the label of the step that failed; -1 when
// the box has another shape.
struct Report {
    QString description;
    int line;
    bool operator==(const Report&) const = default;
};
inline void PrintTo(const Report& r, std::ostream* os) {
    *os << r.line << ": ";
    ::PrintTo(r.description, os);
}

// The error boxes of the import run, in the order shown.
std::vector<Report> runReports(const QStringList& errors);

}  // namespace lodestave::testing
