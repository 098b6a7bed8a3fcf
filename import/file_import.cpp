#include "import/import_run.h"

namespace lodestave {

void importFile(FileJob&) {
    // The working copy and the table actions are added on top of the run's frame.
}

}  // namespace lodestave
