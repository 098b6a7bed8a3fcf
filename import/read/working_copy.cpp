#include "import/read/working_copy.h"

#include "core/failure.h"

#include <QDir>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace lodestave {

namespace {

// Written out in chunks this large; the buffer is allocated once per file, never grown or freed meanwhile.
constexpr qsizetype kWriteChunk = 1024 * 1024;

QString privateFolder() {
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder = runtime.isEmpty()
                         ? QDir::tempPath() + QStringLiteral("/lodestave-") + QString::number(getuid())
                         : runtime + QStringLiteral("/lodestave");
    const QByteArray native = QFile::encodeName(folder);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throw Failure(QStringLiteral("Cannot create the folder %1: %2")
                          .arg(folder, QString::fromLocal8Bit(strerror(errno))));
    }
    // Someone else may have made it first, in a shared temporary folder: use it only if it is ours alone.
    struct stat info {};
    if (lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0) {
        throw Failure(QStringLiteral("The folder %1 is not private to this user.").arg(folder));
    }
    return folder;
#else
    // The temporary folder of Windows is the user's own already.
    const QString folder = QDir::tempPath() + QStringLiteral("/Lodestave");
    QDir().mkpath(folder);
    return folder;
#endif
}

}  // namespace

void DeleteFileQuietly(const QString& path) {
    QFile::remove(path);
}

QString workingCopyPath() {
    const QString temp = qEnvironmentVariable("TEMP");
    const QString folder = temp.isEmpty() ? privateFolder() : temp;
    return QDir::cleanPath(folder + QStringLiteral("/upload.txt"));
}

WorkingCopy::WorkingCopy(const QString& path) : path_(path), file_(path) {
    // Removing first and then creating exclusively never writes through a link planted at the path.
    DeleteFileQuietly(path);
    if (!file_.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw Failure(QStringLiteral("Cannot create the working copy %1: %2").arg(path, file_.errorString()));
    }
    buffer_.resize(kWriteChunk);
}

void WorkingCopy::writeOut(QByteArrayView bytes) {
    // After a short write, writing the rest makes the system say why (a full disk, for one); the first
    // short count alone comes with no error text.
    while (!bytes.isEmpty()) {
        const qint64 written = file_.write(bytes.data(), bytes.size());
        if (written <= 0) {
            throw Failure(
                QStringLiteral("Cannot write the working copy %1: %2").arg(path_, file_.errorString()));
        }
        bytes = bytes.sliced(written);
    }
}

void WorkingCopy::writeLine(QByteArrayView utf8) {
    if (fill_ + utf8.size() + 2 > buffer_.size()) {
        writeOut(QByteArrayView(buffer_.constData(), fill_));
        fill_ = 0;
        if (utf8.size() + 2 > buffer_.size()) {
            // A long line goes out as it is, not through another copy.
            writeOut(utf8);
            writeOut("\r\n");
            return;
        }
    }
    char* out = buffer_.data() + fill_;
    if (!utf8.isEmpty()) {
        std::memcpy(out, utf8.data(), size_t(utf8.size()));
    }
    out[utf8.size()] = '\r';
    out[utf8.size() + 1] = '\n';
    fill_ += utf8.size() + 2;
}

void WorkingCopy::startOver() {
    fill_ = 0;
    if (!file_.resize(0) || !file_.seek(0)) {
        throw Failure(QStringLiteral("Cannot write the working copy %1: %2").arg(path_, file_.errorString()));
    }
}

void WorkingCopy::finishWriting() {
    writeOut(QByteArrayView(buffer_.constData(), fill_));
    fill_ = 0;
    buffer_ = QByteArray();
}

QIODevice& WorkingCopy::rewind() {
    if (!file_.seek(0)) {
        throw Failure(QStringLiteral("Cannot read the working copy %1: %2").arg(path_, file_.errorString()));
    }
    return file_;
}

}  // namespace lodestave
