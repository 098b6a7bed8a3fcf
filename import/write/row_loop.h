#pragma once

#include "import/write/file_job.h"
#include "import/write/file_outcome.h"
#include "import/write/prepared_file.h"

#include <QString>

namespace lodestave {

// The labels of the row loop in each of the three table actions.
struct RowLabels {
    int open;
    int read;
    int execute;
    int close;
};
constexpr RowLabels kRowsAfterFirstLineNames{210, 216, 240, 244};
constexpr RowLabels kRowsAfterTypedNames{272, 278, 300, 304};
constexpr RowLabels kAppendedRows{324, 330, 352, 356};

// Sends the rows of the working copy to the table, one statement per record, under the labels given; a
// refused row costs that row only, and a failure of the database itself ends the file's rows, reported once.
FileOutcome sendRows(FileJob& job, const PreparedFile& prepared, const QString& table,
                     const RowLabels& labels);

}  // namespace lodestave
