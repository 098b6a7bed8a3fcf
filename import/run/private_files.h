#pragma once

#include <QByteArrayView>
#include <QFile>

namespace lodestave {

// Files of the user's alone, for the run's report and rejects: each throws Failure naming the file.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void writeAll(QFile& file, QByteArrayView bytes);
// A new file readable by its owner only; an existing one is never replaced.
void openPrivate(QFile& file);
// Flushes and closes the file.
void finish(QFile& file);

}  // namespace lodestave
