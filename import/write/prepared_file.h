#pragma once

#include "import/read/column_types.h"
#include "import/read/line_reader.h"
#include "import/read/source_form.h"
#include "import/read/working_copy.h"
#include "import/write/file_job.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace lodestave {

// What preparing the working copy leaves for the table actions.
struct PreparedFile {
    std::unique_ptr<WorkingCopy> copy;
    qint64 firstDataLine = 1;             // the line of the source that the copy's first record began on
    LineEnd lineEnd = LineEnd::LineFeed;  // how the source's lines end
    // The first line, whether or not it is data: its number of fields, and in create mode with names from
    // the first line the definitions of its columns, made while the line is read, so it is never copied.
    qsizetype firstLineFields = 0;
    QByteArray columns;
    qsizetype columnCount = 0;  // of those definitions
    // With types from the data: the names of those columns, and what the data records showed of each. When
    // appending by the names of the first line: its fields as written.
    QList<QByteArray> names;
    ColumnTypes types;
    // Why the first line gives no table: a field the clean-up leaves without a name.
    std::optional<QString> unnamedColumn;
    // How its records stood in the source, for writing the rejected ones back from the copy.
    SourceForm form;
};

// Streams the source into the working copy: the data records, each as UTF-8 followed by CR LF, counting in
// linesRead every line read. A failure of the source or of the copy is reported and the file gets no table
// action: nothing of it is imported.
Guarded<PreparedFile> prepareWorkingCopy(FileJob& job, qint64& linesRead);

}  // namespace lodestave
