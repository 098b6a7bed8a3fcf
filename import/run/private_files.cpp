/*
 * Thin wrappers over QFile for the run's private output files: each checks the exclusive open, the
 * write or the flush, and throws Failure carrying the file's name and Qt's error text.
 */
#include "import/run/private_files.h"

#include "core/failure.h"

namespace lodestave {

void writeAll(QFile& file, QByteArrayView bytes) {
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        throw Failure(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    }
}

void openPrivate(QFile& file) {
    // NewOnly fails when anything already stands at the name, so an existing file is never
    // truncated.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
        throw Failure(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    }
}

void finish(QFile& file) {
    if (!file.flush()) {
        throw Failure(QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString()));
    }
    file.close();
}

}  // namespace lodestave
