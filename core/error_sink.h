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

// Where the guard of an import run hands its reports. Reports come in groups (one per file of a run): each is
// counted, and the first kRecordsKept of a group are kept, so that a file whose every row is refused does not
// keep a million of them. Each is shown in the "Application Error" box until the user asks, in that box, not
// to be shown the rest of the run's reports, or the group has had its share of boxes.
class ErrorSink {
  public:
    static constexpr qsizetype kRecordsKept = 1000;

    explicit ErrorSink(Dialogs& dialogs) : dialogs_(dialogs) {}

    // Keeps the report while its group has room, and shows its message unless the reports are held back.
    void report(ErrorRecord record, const QString& message);

    // Forgets the last run's reports and shows reports again.
    void clear();
    // Starts a new group: the records kept are those of the group from here on.
    void startGroup();
    // Shows at most this many messages of each group (0, the default: no limit); the rest are counted as not
    // shown.
    void setShownPerGroup(qsizetype limit) { shownPerGroup_ = limit; }

    // The first kRecordsKept reports of the group.
    const std::vector<ErrorRecord>& records() const { return records_; }
    // Every report of the group, kept or not.
    qsizetype groupCount() const { return groupCount_; }
    // The last report, kept or not; empty when there was none since clear().
    const ErrorRecord& last() const { return last_; }
    qsizetype notShown() const { return notShown_; }

  private:
    Dialogs& dialogs_;
    std::vector<ErrorRecord> records_;
    ErrorRecord last_;
    qsizetype groupCount_ = 0;
    qsizetype groupShown_ = 0;
    qsizetype shownPerGroup_ = 0;
    bool holdingBack_ = false;
    qsizetype notShown_ = 0;
};

}  // namespace lodestave
