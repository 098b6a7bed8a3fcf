#pragma once

#include <QString>
#include <QStringList>

namespace lodestave {

// True when an entry of the list equals the text, both compared in lower case; no trimming.
bool ListContains(const QStringList& list, const QString& text);

}  // namespace lodestave
