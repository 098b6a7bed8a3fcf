#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <memory>
#include <utility>

namespace lodestave {

namespace {

constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner;

// The password is stored in clear, so the file is created private before anything is written to it; later
// rewrites keep the permissions of the file they replace. Returns why the file cannot be created, if it
// cannot.
QString makePrivate(const QString& fileName) {
    if (!QFileInfo::exists(fileName)) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly, kPrivate)) {
            return file.errorString();
        }
    }
    QFile::setPermissions(fileName, kPrivate);
    return {};
}

// The system's words for why the store's file cannot be written (QSettings keeps them to itself): the file
// is rewritten through a new file beside it, so both are tried.
QString whyNotWritable(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadWrite)) {
        return file.errorString();
    }
    QSaveFile replacement(fileName);
    if (!replacement.open(QIODevice::WriteOnly)) {
        return replacement.errorString();
    }
    replacement.cancelWriting();
    return QStringLiteral("the file could not be written");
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

QString getSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue) {
    const auto store = openStore(application);
    store->beginGroup(section);
    const QVariant value = store->value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

QString saveSetting(const QString& application, const QString& section, const QString& key,
                    const QString& value) {
    const auto store = openStore(application);
    if (store->format() == QSettings::IniFormat) {
        if (QString why = makePrivate(store->fileName()); !why.isEmpty()) {
            return why;
        }
    }
    store->beginGroup(section);
    store->setValue(key, value);
    store->endGroup();
    store->sync();
    switch (store->status()) {
        case QSettings::NoError:
            return {};
        case QSettings::FormatError:
            return QStringLiteral("the file is not a settings file");
        case QSettings::AccessError:
            break;
    }
    return store->format() == QSettings::IniFormat ? whyNotWritable(store->fileName())
                                                   : QStringLiteral("access denied");
}

ConnectionSettings storedConnection() {
    const auto stored = [](const QString& key, const QString& defaultValue = {}) {
        return getSetting(kSettingsApplication, kSettingsSection, key, defaultValue);
    };
    return {stored(key::Server), stored(key::Port, kDefaultPort), stored(key::User), stored(key::Password),
            stored(key::Database)};
}

StoredTextFormat storedTextFormat() {
    const auto stored = [](const QString& key) {
        return getSetting(kSettingsApplication, kSettingsSection, key);
    };
    return {stored(key::QuotedFields) == QStringLiteral("1"), stored(key::HeaderOnly) == QStringLiteral("1"),
            stored(key::Encoding)};
}

QString saveTextFormat(const StoredTextFormat& format) {
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    for (const auto& [name, value] :
         {std::pair{key::QuotedFields, flag(format.quotes)},
          std::pair{key::HeaderOnly, flag(format.headerOnly)}, std::pair{key::Encoding, format.encoding}}) {
        if (QString why = saveSetting(kSettingsApplication, kSettingsSection, name, value); !why.isEmpty()) {
            return why;
        }
    }
    return {};
}

QString settingsReadProblem(const QString& application) {
    const auto store = openStore(application);
    store->childGroups();  // reads the store
    if (store->status() != QSettings::AccessError) {
        return {};
    }
    QFile file(store->fileName());
    return file.open(QIODevice::ReadOnly) ? QStringLiteral("access denied") : file.errorString();
}

QString settingsFilePath(const QString& application) {
    return openStore(application)->fileName();
}

}  // namespace lodestave
