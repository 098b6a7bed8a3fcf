/*
 * Keeps every refused line number, but texts only for the first kListed rows.
 */
#include "import/write/file_outcome.h"

#include <utility>

namespace lodestave {

void RefusedRows::push_back(RefusedLine row) {
    lines_.push_back(row.line);
    if (qsizetype(listed_.size()) < kListed) {
        listed_.push_back(std::move(row));
    }
}

}  // namespace lodestave
