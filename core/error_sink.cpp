/*
 * Counts, keeps and shows the guard's reports. The group counters reset with each group, while the
 * holding back and the not-shown count last until clear.
 */
#include "core/error_sink.h"

namespace lodestave {

void ErrorSink::report(ErrorRecord record, const QString& message) {
    ++groupCount_;
    if (qsizetype(records_.size()) < kRecordsKept) {
        records_.push_back(record);
    }
    last_ = std::move(record);
    if (holdingBack_ || (shownPerGroup_ > 0 && groupShown_ >= shownPerGroup_)) {
        ++notShown_;
    } else {
        ++groupShown_;
        // The box's answer decides whether every later report of the run is held back.
        holdingBack_ = dialogs_.guardReport(last_, message);
    }
}

void ErrorSink::startGroup() {
    records_.clear();
    groupCount_ = 0;
    groupShown_ = 0;
}

void ErrorSink::clear() {
    startGroup();
    last_ = {};
    holdingBack_ = false;
    notShown_ = 0;
}

}  // namespace lodestave
