/*
 * RAII helpers that keep tests apart. A temporary folder writes files into itself, a scoped
 * environment variable restores its earlier state, and a settings redirection combines the two.
 * The redirection points XDG_CONFIG_HOME and Qt's user-scope INI path at a fresh folder.
 */
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <stdexcept>

namespace lodestave::testing {

TempDir::TempDir() {
    // The constructor throws at once when the folder cannot be made. QTemporaryDir removes the
    // folder with the object by default.
    if (!dir_.isValid()) {
        throw std::runtime_error("cannot create a temporary folder");
    }
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    QString path = file(name);
    // mkpath lets a name such as a/b.csv create its subfolder. Its result is not checked, because
    // the open that follows fails anyway when the folder is missing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    // A short write counts as a failure, just like a failed open.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    return path;
}

// had_ keeps an unset variable apart from one set to the empty text, which qgetenv alone cannot
// tell apart.
ScopedEnv::ScopedEnv(const char* name, const std::optional<QByteArray>& value)
    : name_(name), previous_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        qputenv(name_, previous_);
    } else {
        qunsetenv(name_);
    }
}

// dir_ is declared before configHome_, so the folder exists before the variable is pointed at it.
IsolatedSettings::IsolatedSettings() : configHome_("XDG_CONFIG_HOME", QFile::encodeName(dir_.path())) {
    // Qt reads the variable once per process; later changes reach it only through setPath.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
}

IsolatedSettings::~IsolatedSettings() {
    // The user-scope INI path goes back to the standard config location, not to whatever it was
    // before.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

}  // namespace lodestave::testing
