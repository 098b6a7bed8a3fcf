#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace lodestave {

namespace {

constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner;

// The password is stored in clear, so the file is created private before anything is written to it; later
// rewrites keep the permissions of the file they replace.
void makePrivate(const QString& fileName) {
    if (!QFileInfo::exists(fileName)) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        if (file.open(QIODevice::WriteOnly, kPrivate)) {
            file.close();
        }
    }
    QFile::setPermissions(fileName, kPrivate);
}

// One store per application, one group per section. On Windows, the registry key where the platform's own
// per-user program settings live, so values stored there before carry over; elsewhere an INI file under the
// user's configuration folder.
std::unique_ptr<QSettings> openStore(const QString& application) {
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\") + application,
        QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, application, application);
#endif
}

}  // namespace

QString GetSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue) {
    const auto store = openStore(application);
    store->beginGroup(section);
    const QVariant value = store->value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

void SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& value) {
    const auto store = openStore(application);
    if (store->format() == QSettings::IniFormat) {
        makePrivate(store->fileName());
    }
    store->beginGroup(section);
    store->setValue(key, value);
    store->endGroup();
    store->sync();
}

QString settingsFilePath(const QString& application) {
    return openStore(application)->fileName();
}

}  // namespace lodestave
