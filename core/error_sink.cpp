#include "core/error_sink.h"

namespace lodestave {

void ErrorSink::report(ErrorRecord record, const QString& message) {
    records_.push_back(std::move(record));
    if (holdingBack_) {
        ++notShown_;
    } else {
        holdingBack_ = dialogs_.runError(message);
    }
}

void ErrorSink::clear() {
    records_.clear();
    holdingBack_ = false;
    notShown_ = 0;
}

}  // namespace lodestave
