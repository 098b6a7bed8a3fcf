/*
 * Opens a file to import only when it is a regular file, and wraps it so that text marked as
 * UTF-16 or UTF-32 reaches the reader as UTF-8. SourceText reads the first bytes of a file that
 * openRegularFile has already opened, keeps what the mark named, and rewind then seeks past the
 * mark. rewind hands back either the file itself or a DecodingDevice that pulls the file chunk by
 * chunk and gives out its UTF-8.
 */
#include "import/source_file.h"

#include "core/failure.h"
#include "files/native_names.h"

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

// How many source bytes each refill of a DecodingDevice reads; the UTF-8 they decode to may be
// longer or shorter.
constexpr qint64 kDecodeChunk = 256 * 1024;

QString notRegular(const QString& path) {
    return path + QStringLiteral(" is not a regular file.");
}

[[noreturn]] void cannotOpen(const QString& path, const QString& reason) {
    throw Failure(QStringLiteral("Cannot open %1: %2").arg(path, reason));
}

// The source decoded into UTF-8, read front to back.
class DecodingDevice final : public QIODevice {
  public:
    // Opened unbuffered here, so QIODevice keeps no second buffer over pending_ and every read
    // comes straight to readData.
    DecodingDevice(QIODevice& source, QStringConverter::Encoding encoding)
        : source_(source), decoder_(encoding) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Refills until decoded bytes wait or the source is spent. A chunk can decode to nothing,
        // such as a lone byte of a UTF-16 unit that the decoder holds for the next chunk; the loop
        // then reads again instead of returning 0, which a reader would take for the end.
        while (pending_.size() - taken_ == 0 && !atEnd_) {
            chunk_.resize(kDecodeChunk);
            const qint64 got = source_.read(chunk_.data(), chunk_.size());
            if (got < 0) {
                setErrorString(source_.errorString());
                return -1;
            }
            // A read of 0 bytes marks the end; its empty decode leaves nothing pending, so this
            // call returns 0 and later ones return 0 without reading.
            atEnd_ = got == 0;
            pending_ = QString(decoder_.decode(QByteArrayView(chunk_.constData(), got))).toUtf8();
            taken_ = 0;
        }
        // Gives at most what is pending; a caller asking for more gets fewer bytes and reads
        // again.
        const qint64 n = std::min(maxSize, qint64(pending_.size() - taken_));
        std::memcpy(data, pending_.constData() + taken_, size_t(n));
        taken_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QIODevice& source_;
    QStringDecoder decoder_;
    QByteArray chunk_;
    QByteArray pending_;
    qint64 taken_ = 0;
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
    // The name is checked before any open, so a FIFO or device is refused without being opened.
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
    // Checked again on the handle itself, since the name may point elsewhere than it did at stat
    // time.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw Failure(notRegular(path));
    }
    // Once the handle is known to be a regular file, blocking reads are restored.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // With AutoCloseHandle the QFile owns the descriptor from here; only when this open fails is
    // it closed here.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(path, file.errorString());
    }
#else
    // A path that does not exist passes this check and is refused by the open, with the system's
    // text.
    if (facts.exists && !facts.isFile) {
        throw Failure(notRegular(path));
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        cannotOpen(path, file.errorString());
    }
#endif
}

SourceText::SourceText(QFile& file) : file_(file) {
    QByteArray mark(4, '\0');
    const qint64 got = file_.read(mark.data(), 4);
    if (got < 0) {
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(file_.fileName(), file_.errorString()));
    }
    // Without the truncation, a file of just FF FE would keep the zero padding of mark and be
    // taken for UTF-32 little-endian.
    mark.truncate(got);
    // The UTF-32 little-endian mark begins with the UTF-16 one, so it is looked for first.
    if (mark.startsWith(QByteArrayView("\xFF\xFE\0\0", 4))) {
        encoding_ = QStringConverter::Utf32LE;
        markLength_ = 4;
    } else if (mark.startsWith(QByteArrayView("\0\0\xFE\xFF", 4))) {
        encoding_ = QStringConverter::Utf32BE;
        markLength_ = 4;
    } else if (mark.startsWith("\xFF\xFE")) {
        encoding_ = QStringConverter::Utf16LE;
        markLength_ = 2;
    } else if (mark.startsWith("\xFE\xFF")) {
        encoding_ = QStringConverter::Utf16BE;
        markLength_ = 2;
    }
}

// Each call with an encoding builds a new DecodingDevice and destroys the one before, so a device
// returned by an earlier call must no longer be used.
QIODevice& SourceText::rewind() {
    if (!file_.seek(markLength_)) {
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(file_.fileName(), file_.errorString()));
    }
    // A file without a UTF-16 or UTF-32 mark comes back as it is, from byte 0.
    if (!encoding_) {
        return file_;
    }
    decoded_ = std::make_unique<DecodingDevice>(file_, *encoding_);
    return *decoded_;
}

}  // namespace lodestave
