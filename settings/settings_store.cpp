#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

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

}  // namespace

// One INI file per application under the user's configuration folder, one group per section.
QString GetSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue) {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, application, application);
    store.beginGroup(section);
    const QVariant value = store.value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

void SaveSetting(const QString& application, const QString& section, const QString& key,
                 const QString& value) {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, application, application);
    makePrivate(store.fileName());
    store.beginGroup(section);
    store.setValue(key, value);
    store.endGroup();
    store.sync();
}

QString settingsFilePath(const QString& application) {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, application, application).fileName();
}

}  // namespace lodestave
