#pragma once

#include "core/dialogs.h"

#include <QString>

#include <vector>

namespace lodestave {

// One report of the error guard: the procedure label, the step and the failure's description.
struct ErrorRecord {
    QString label;
    int step = 0;
    QString description;
};

// Where the guard of an import run hands its reports. Every report is kept; each is shown in the "Application
// Error" box until the user asks, in that box, not to be shown the rest of the run's reports.
class ErrorSink {
  public:
    explicit ErrorSink(Dialogs& dialogs) : dialogs_(dialogs) {}

    // Keeps the report and shows its message unless the run's reports are held back.
    void report(ErrorRecord record, const QString& message);

    // Forgets the last run's reports and shows reports again.
    void clear();

    const std::vector<ErrorRecord>& records() const { return records_; }
    qsizetype notShown() const { return notShown_; }

  private:
    Dialogs& dialogs_;
    std::vector<ErrorRecord> records_;
    bool holdingBack_ = false;
    qsizetype notShown_ = 0;
};

}  // namespace lodestave
