#include "import/read/source_file.h"

#include "core/failure.h"
#include "files/native_names.h"
#include "import/read/line_reader.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringConverter>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace lodestave {

namespace {

constexpr qint64 kDecodeChunk = 256 * 1024;

QString notRegular(const QString& path) {
    return path + QStringLiteral(" is not a regular file.");
}

[[noreturn]] void cannotOpen(const QString& path, const QString& reason) {
    throw Failure(QStringLiteral("Cannot open %1: %2").arg(path, reason));
}

// The source decoded into UTF-8, read front to back. Notes where the first character that could not be read
// stands in what it gave.
class DecodingDevice final : public QIODevice {
  public:
    DecodingDevice(QIODevice& source, TextDecoder& decoder) : source_(source), decoder_(decoder) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 firstUnreadable() const { return firstUnreadable_; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        while (pending_.size() - taken_ == 0 && !atEnd_) {
            chunk_.resize(kDecodeChunk);
            const qint64 got = source_.read(chunk_.data(), chunk_.size());
            if (got < 0) {
                setErrorString(source_.errorString());
                return -1;
            }
            produced_ += pending_.size();
            pending_.clear();
            taken_ = 0;
            atEnd_ = got == 0;
            const qsizetype bad = atEnd_ ? (decoder_.finish() ? -1 : 0)
                                         : decoder_.decode(QByteArrayView(chunk_.constData(), got), pending_);
            if (bad >= 0 && firstUnreadable_ < 0) {
                firstUnreadable_ = produced_ + bad;
            }
        }
        const qint64 n = std::min(maxSize, qint64(pending_.size() - taken_));
        std::memcpy(data, pending_.constData() + taken_, size_t(n));
        taken_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QIODevice& source_;
    TextDecoder& decoder_;
    QByteArray chunk_;
    QByteArray pending_;
    qint64 taken_ = 0;
    qint64 produced_ = 0;  // bytes given before those pending
    qint64 firstUnreadable_ = -1;
    bool atEnd_ = false;
};

}  // namespace

void openRegularFile(QFile& file) {
    const QString path = file.fileName();
    const PathFacts facts = examinePath(path);
    if (facts.isDir) {
        throw Failure(path + QStringLiteral(" is a folder, not a file."));
    }
#ifdef Q_OS_UNIX
    // Opened by the name's own bytes, which Qt would not give back for a name that is not UTF-8.
    const QByteArray native = nativeName(path);
    struct stat before {};
    if (stat(native.constData(), &before) != 0) {
        cannotOpen(path, QString::fromLocal8Bit(strerror(errno)));
    }
    if (!S_ISREG(before.st_mode)) {
        throw Failure(notRegular(path));
    }
    // Non-blocking, so that a FIFO swapped in after the check cannot hold the open; checked again on the
    // handle.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        cannotOpen(path, QString::fromLocal8Bit(strerror(errno)));
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw Failure(notRegular(path));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(path, file.errorString());
    }
#else
    if (facts.exists && !facts.isFile) {
        throw Failure(notRegular(path));
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        cannotOpen(path, file.errorString());
    }
#endif
}

namespace {

// The encoding of the byte-order mark the head begins with, and the mark; none when it has none.
struct Mark {
    QByteArrayView bytes;
    const char* encoding;
};

// The automatic choice reads UTF-16 without a mark by the zero bytes of this much of the file's start, as
// the guess of a file's format does, rather than take each zero byte for a character.
constexpr qint64 kUnmarkedHead = 64 * 1024;

// The UTF-32 little-endian mark begins with the UTF-16 one, so it is looked for first.
const Mark kMarks[] = {{QByteArrayView("\xFF\xFE\0\0", 4), "UTF-32LE"},
                       {QByteArrayView("\0\0\xFE\xFF", 4), "UTF-32BE"},
                       {QByteArrayView("\xFF\xFE"), "UTF-16LE"},
                       {QByteArrayView("\xFE\xFF"), "UTF-16BE"},
                       {QByteArrayView("\xEF\xBB\xBF"), "UTF-8"}};

// The automatic choice reads every encoding it knows by its mark; a named one drops its own only.
const Mark* markOf(QByteArrayView head, bool anyMark, const QString& chosen) {
    for (const Mark& m : kMarks) {
        if (head.startsWith(m.bytes) && (anyMark || chosen == QLatin1String(m.encoding))) {
            return &m;
        }
    }
    return nullptr;
}

// True when the named encoding takes the mark for its own: UTF-16 or UTF-32 without a byte order learns
// the order from it, and an encoding Qt has no converter of its own for reads it as a mark, not as text.
bool readsAsItsMark(const Mark& mark, const QString& chosen) {
    const QString markEncoding = QString::fromLatin1(mark.encoding);
    if (markEncoding == chosen || markEncoding.chopped(2) == chosen) {
        return true;
    }
    if (QStringConverter::encodingForName(chosen.toLatin1().constData())) {
        return false;
    }
    QStringDecoder decoder(chosen.toLatin1().constData());
    const QString text = decoder.decode(mark.bytes);
    return text.isEmpty() || text == QString(QChar(0xFEFF));
}

// A mark at the head of another encoding than the named one: the file is not in the encoding chosen, and
// read as it, would be garbled.
void refuseForeignMark(QByteArrayView head, const QString& chosen, const QString& named,
                       const QString& path) {
    const Mark* foreign = nullptr;
    for (const Mark& m : kMarks) {
        if (head.startsWith(m.bytes)) {
            if (readsAsItsMark(m, chosen)) {
                return;
            }
            foreign = foreign ? foreign : &m;
        }
    }
    if (foreign) {
        throw Failure(QStringLiteral("%1 begins with the byte-order mark of %2, but %3 was chosen as its "
                                     "encoding; it is not imported.")
                          .arg(path, QString::fromLatin1(foreign->encoding), named));
    }
}

}  // namespace

SourceText::SourceText(QIODevice& file, QString path, const QString& encoding)
    : file_(file), path_(std::move(path)) {
    QByteArray head(4, '\0');
    const qint64 got = file_.read(head.data(), 4);
    if (got < 0) {
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(path_, file_.errorString()));
    }
    head.truncate(got);
    automatic_ = isAutomaticEncoding(encoding);
    if (!automatic_) {
        if (!isKnownEncoding(encoding)) {
            throw Failure(QStringLiteral("The encoding %1 is not known.").arg(encoding));
        }
        const auto builtIn = QStringConverter::encodingForName(encoding.toLatin1().constData());
        chosen_ = builtIn ? QString::fromLatin1(QStringConverter::nameForEncoding(*builtIn)) : encoding;
    }
    if (const Mark* mark = markOf(head, automatic_, chosen_)) {
        mark_ = mark->bytes.toByteArray();
        chosen_ = QString::fromLatin1(mark->encoding);
    } else if (automatic_) {
        chosen_ = unmarkedUtf16(head + file_.read(kUnmarkedHead));
    } else {
        refuseForeignMark(head, chosen_, encoding, path_);
    }
    // Under the automatic choice, what cannot be read is said of the encoding it chose.
    encodingName_ = automatic_ ? (chosen_.isEmpty() ? kAutomaticEncoding : chosen_) : encoding;
    if (chosen_.isEmpty() || chosen_ == QLatin1String("UTF-8")) {
        lines_ = automatic_ ? Lines::Automatic : Lines::Utf8;
    } else if (lineEndsAreBytes(chosen_)) {
        lines_ = Lines::Decoded;
    } else {
        wholeEncoding_ = chosen_;
    }
}

SourceText::~SourceText() = default;

QIODevice& SourceText::rewind() {
    if (!file_.seek(mark_.size())) {
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(path_, file_.errorString()));
    }
    decoded_.reset();
    if (lines_ == Lines::Decoded || decodesWhole()) {
        decoder_ = makeDecoder(chosen_);
    }
    if (!decodesWhole()) {
        return file_;
    }
    decoded_ = std::make_unique<DecodingDevice>(file_, *decoder_);
    return *decoded_;
}

bool SourceText::convertLine(QByteArrayView line, QByteArrayView lineEnd, QByteArrayView& utf8) {
    if (decodesWhole()) {
        utf8 = line;
        return true;
    }
    converted_.truncate(0);
    if (lines_ == Lines::Utf8) {
        return false;
    }
    if (lines_ == Lines::Automatic) {
        appendWindows1252AsUtf8(line, converted_);
        utf8 = converted_;
        return true;
    }
    // Decoded with its line end, so that a character left unfinished before the line end is found on this
    // line; the line end is the same bytes in UTF-8.
    const bool read =
        decoder_->decode(QByteArrayView(line.data(), line.size() + lineEnd.size()), converted_) < 0;
    converted_.chop(std::min(converted_.size(), lineEnd.size()));
    utf8 = converted_;
    return read;
}

bool SourceText::finish() {
    return lines_ != Lines::Decoded || decodesWhole() || decoder_->finish();
}

qint64 SourceText::firstUnreadable() const {
    return decoded_ ? static_cast<const DecodingDevice&>(*decoded_).firstUnreadable() : -1;
}

namespace {

#ifdef Q_OS_UNIX
FileState stateOf(const struct stat& facts) {
#ifdef Q_OS_DARWIN
    const struct timespec& modified = facts.st_mtimespec;
#else
    const struct timespec& modified = facts.st_mtim;
#endif
    return {static_cast<qint64>(facts.st_size),
            static_cast<qint64>(modified.tv_sec) * 1000000000 + static_cast<qint64>(modified.tv_nsec),
            static_cast<quint64>(facts.st_dev), static_cast<quint64>(facts.st_ino)};
}
#else
FileState stateOf(const QFileInfo& info) {
    return info.exists() ? FileState{info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000, 0, 0}
                         : FileState{};
}
#endif

}  // namespace

FileState openFileState(const QFile& file) {
#ifdef Q_OS_UNIX
    struct stat facts {};
    return fstat(file.handle(), &facts) == 0 ? stateOf(facts) : FileState{};
#else
    return stateOf(QFileInfo(file.fileName()));
#endif
}

FileState pathFileState(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat facts {};
    return stat(nativeName(path).constData(), &facts) == 0 ? stateOf(facts) : FileState{};
#else
    return stateOf(QFileInfo(path));
#endif
}

}  // namespace lodestave
