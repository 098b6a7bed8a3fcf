#pragma once

#include "import/write/file_job.h"
#include "import/write/file_outcome.h"
#include "import/write/prepared_file.h"
#include "import/write/start_importing_steps.h"

#include <QString>

namespace lodestave {

// Sends the rows of the working copy to the table, one statement per record, under the labels given; a
// refused row costs that row only, and a failure of the database itself ends the file's rows, reported once.
// columns: the table's, to which short rows are padded when the options ask for it.
FileOutcome sendRows(FileJob& job, const PreparedFile& prepared, const QString& table,
                     const start_importing::RowLabels& labels, qsizetype columns);

}  // namespace lodestave
