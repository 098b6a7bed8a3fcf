#pragma once

#include <QString>

namespace lodestave {

// The program's texts break lines with bare carriage returns; shown as they are, a terminal would overwrite
// the line before and Qt would run the lines together. Gives those breaks as line feeds.
QString displayText(const QString& text);

// A time as a clock shows it: "m:ss", or "h:mm:ss" from an hour on.
QString clockTime(qint64 ms);

}  // namespace lodestave
