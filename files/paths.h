#pragma once

#include <QString>
#include <QStringList>

namespace lodestave {

inline constexpr QChar kSeparator = u'/';

// The folder, one separator and the name; a folder that already ends in a separator (a root folder) gets
// no second one.
QString joinPath(const QString& folder, const QString& name);

// The folder as an entry of a folder walk: ending in exactly one separator.
QString withTrailingSeparator(const QString& folder);

// A walk entry back as a folder path: the trailing separator removed, except for a root folder, which keeps
// it ("/", "C:/").
QString folderOfEntry(const QString& entry);

// Matches a file name against a wildcard pattern the way the file dialogs and folder listings of the
// desktop do: "*" and "?" are the only wildcards, letter case is ignored, and "*.*" or "*" match every name,
// with or without a dot.
bool matchesWildcard(const QString& pattern, const QString& name);

// The open-file answer for the chosen files: the empty text for none, the full path of a single file, or the
// folder, a NUL and the names separated by NULs. Files from different folders share their nearest common
// folder and keep the rest of their path in the name part.
QString openFileAnswer(const QStringList& chosen);

// A filter text of the form "Text Files (*.txt)|*.txt|...|" as a Qt name filter ("Text Files (*.txt);;..."),
// with "*.*" widened to "*" so that names without a dot are offered too.
QString openFileFilter(const QString& filter);

}  // namespace lodestave
