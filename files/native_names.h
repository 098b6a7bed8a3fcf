#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

namespace lodestave {

// File names as the system gives them. On Linux a name is any string of bytes; Qt decodes bytes that are not
// UTF-8 lossily and its own folder listings leave such names out, so a name could be listed but not opened.
// Here each byte of a sequence that is not UTF-8 is kept as a lone surrogate (U+DC80 to U+DCFF) and turned
// back into that very byte, so every name survives the round trip.
QString nameFromNative(QByteArrayView bytes);
QByteArray nativeName(const QString& name);

// The local path of a dropped file's address, its bytes kept (QUrl::toLocalFile would decode them lossily).
QString localPathOfUrl(const QUrl& url);

// What a path names, read from the system with the exact bytes of its name.
struct PathFacts {
    bool exists = false;
    bool isFile = false;  // a regular file, also through a link
    bool isDir = false;   // a folder, also through a link
    bool isLink = false;
    bool isHidden = false;  // the platform's notion: a name beginning with "."
};
PathFacts examinePath(const QString& path);

}  // namespace lodestave
