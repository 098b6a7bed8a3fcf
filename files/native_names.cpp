/*
 * Converts between raw file-name bytes and QString without loss on Unix. Valid UTF-8 decodes
 * normally, and every other byte b of 0x80 or more becomes the lone unit U+DC00+b. nativeName
 * turns those units back into their bytes and encodes the rest as UTF-8. localPathOfUrl and
 * examinePath go through the same conversion, so dropped paths and stat calls use the exact bytes.
 * Other platforms rely on QFile's encodeName and decodeName and on QFileInfo.
 */
#include "files/native_names.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace lodestave {

#ifdef Q_OS_UNIX

namespace {

// Only bytes 0x80 to 0xFF are ever escaped, because ASCII is copied directly, so escapes occupy
// U+DC80 to U+DCFF.
constexpr char16_t kEscapeBase = 0xDC00;

bool isContinuation(uchar byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence at the start of bytes and its code point; 0 when it is not UTF-8.
int decodeOne(QByteArrayView bytes, char32_t& codePoint) {
    const auto byte = [&](qsizetype i) { return uchar(bytes[i]); };
    const uchar lead = byte(0);
    int length = 0;
    char32_t minimum = 0;
    // C0 and C1 could only start overlong two-byte forms, and leads from F5 upward would exceed
    // U+10FFFF. For example, E2 82 AC gives a length of 3 and builds 0x2, then 0x82, then 0x20AC.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off at the end of the name is rejected, so each of its bytes is escaped.
    if (bytes.size() < length) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // Overlong and surrogate encodings are refused. ED B2 80, for example, would decode to U+DC80,
    // which nativeName would write back as the single byte 0x80.
    return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

QString nameFromNative(QByteArrayView bytes) {
    QString name;
    name.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar lead = uchar(bytes[i]);
        char32_t codePoint = 0;
        if (lead < 0x80) {
            name += QChar(lead);
            ++i;
        } else if (const int length = decodeOne(bytes.sliced(i), codePoint); length > 0) {
            name += QString::fromUcs4(&codePoint, 1);
            i += length;
        } else {
            // A lone 0xE9 becomes U+DCE9.
            name += QChar(char16_t(kEscapeBase + lead));
            ++i;
        }
    }
    return name;
}

QByteArray nativeName(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    // Text between escapes is encoded as UTF-8 in one piece; a surrogate pair inside it becomes
    // one four-byte character.
    const auto flushRun = [&](qsizetype end) {
        bytes += QStringView(name).sliced(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        // The pair test comes first because a valid low surrogate can fall in U+DC80 to U+DCFF and
        // must not be read as an escape.
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            ++i;  // a pair: one character outside the basic plane
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            flushRun(i);
            bytes += char(unit - kEscapeBase);
            runStart = i + 1;
        }
    }
    flushRun(name.size());
    return bytes;
}

QString localPathOfUrl(const QUrl& url) {
    // The fully encoded path is ASCII, so toLatin1 loses nothing, and percent-decoding yields the
    // name's raw bytes.
    return nameFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

PathFacts examinePath(const QString& path) {
    const QByteArray native = nativeName(path);
    PathFacts facts;
    struct stat link {};
    // lstat describes the link itself. When it fails, every fact stays false.
    if (lstat(native.constData(), &link) != 0) {
        return facts;
    }
    facts.exists = true;
    facts.isLink = S_ISLNK(link.st_mode);
    struct stat target {};
    // stat follows links, so a dangling link exists and is a link but is neither a file nor a
    // folder.
    if (stat(native.constData(), &target) == 0) {
        facts.isFile = S_ISREG(target.st_mode);
        facts.isDir = S_ISDIR(target.st_mode);
    }
    // A trailing separator is skipped in the search. For "/a/.b/" the slash found is at index 2,
    // the name part is ".b/", and the path counts as hidden.
    const qsizetype slash = path.lastIndexOf(u'/', path.endsWith(u'/') ? -2 : -1);
    facts.isHidden = path.sliced(slash + 1).startsWith(u'.');
    return facts;
}

#else

QString nameFromNative(QByteArrayView bytes) {
    return QFile::decodeName(bytes.toByteArray());
}

QByteArray nativeName(const QString& name) {
    return QFile::encodeName(name);
}

QString localPathOfUrl(const QUrl& url) {
    return url.toLocalFile();
}

PathFacts examinePath(const QString& path) {
    const QFileInfo info(path);
    return {info.exists(), info.isFile(), info.isDir(), info.isSymLink() || info.isJunction(),
            info.isHidden()};
}

#endif

}  // namespace lodestave
