#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace lodestave::testing {

// A private temporary folder with helpers to write files into it.
class TempDir {
  public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Writes bytes to a file below the folder (creating parent folders) and returns its full path.
    QString write(const QString& name, const QByteArray& bytes) const;

  private:
    QTemporaryDir dir_;
};

// Sets (or, with no value, removes) an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    QByteArray previous_;
    bool had_;
};

// Points the settings store at a fresh folder for the lifetime of the object.
class IsolatedSettings {
  public:
    IsolatedSettings();
    ~IsolatedSettings();
    QString configHome() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv configHome_;
};

}  // namespace lodestave::testing
