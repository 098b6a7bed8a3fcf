#pragma once

#include <QString>
#include <QStringList>

namespace lodestave {

// The names in a folder, "." and ".." left out, in the order in which the file system enumerates them (no
// sorting). Throws Failure, with the platform's reason, when the folder cannot be read.
QStringList listFolder(const QString& folder);

}  // namespace lodestave
