#pragma once

#include "import/read/source_form.h"
#include "import/write/file_outcome.h"

#include <QString>

#include <functional>

namespace lodestave {

class CopyReader;

// The staged rejects file of the file at this 1-based place in the run: beside the working copy, so that
// the next run's turn at it removes what a run that ended abruptly left.
QString stagedRejectsPath(int index);
// Removes the staged rejects files a run that did not end left beside the working copy. Called with the
// turn at the working copy held.
void removeStagedRejects();

// Writes the file's rejected records (the first line when firstLineIsHeader, the refused rows, the rows not
// stored) from the working copy, as the source held them (see SourceForm), into a new private file at path,
// removing whatever stood there first. copy yields the copy's records with their lines in the source;
// yield is called per record. Throws Failure, having removed the file.
void stageRejects(const FileOutcome& file, bool firstLineIsHeader, CopyReader& copy, const SourceForm& form,
                  const QString& path, const std::function<void()>& yield);

}  // namespace lodestave
