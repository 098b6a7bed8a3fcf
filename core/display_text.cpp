/*
 * Converts texts and times for display: carriage-return line breaks become line feeds, and
 * milliseconds become a clock reading.
 */
#include "core/display_text.h"

namespace lodestave {

QString displayText(const QString& text) {
    QString shown = text;
    // CR LF goes first; otherwise each CR LF would become two line feeds.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

QString clockTime(qint64 ms) {
    const qint64 s = ms / 1000;
    // The time is cut to whole seconds: 3725000 ms gives 1:02:05, and 125000 ms gives 2:05.
    return s >= 3600 ? QStringLiteral("%1:%2:%3")
                           .arg(s / 3600)
                           .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace lodestave
