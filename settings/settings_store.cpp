#include "settings/settings_store.h"

#include "settings/keyring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <memory>
#include <optional>
#include <utility>

namespace lodestave {

namespace {

constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner;

// The password is stored in clear, so the file is created private before anything is written to it; later
// rewrites keep the permissions of the file they replace. Fails with why the file cannot be created, if it
// cannot.
Result<void> makePrivate(const QString& fileName) {
    if (!QFileInfo::exists(fileName)) {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly, kPrivate)) {
            return Result<void>::failed(file.errorString());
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

// Writes one key, or removes it when there is no value; fails with why it could not, as saveSetting does.
Result<void> writeSetting(const QString& application, const QString& section, const QString& key,
                          const std::optional<QString>& value) {
    const auto store = openStore(application);
    if (store->format() == QSettings::IniFormat) {
        if (Result<void> made = makePrivate(store->fileName()); !made) {
            return made;
        }
    }
    store->beginGroup(section);
    if (value) {
        store->setValue(key, *value);
    } else {
        store->remove(key);
    }
    store->endGroup();
    store->sync();
    switch (store->status()) {
        case QSettings::NoError:
            return {};
        case QSettings::FormatError:
            return Result<void>::failed(QStringLiteral("the file is not a settings file"));
        case QSettings::AccessError:
            break;
    }
    return Result<void>::failed(store->format() == QSettings::IniFormat ? whyNotWritable(store->fileName())
                                                                        : QStringLiteral("access denied"));
}

}  // namespace

QString getSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue) {
    const auto store = openStore(application);
    store->beginGroup(section);
    const QVariant value = store->value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

namespace {

// The password's keyring entry: the program's name as the service, the stored user and server as its key.
const QString kKeyringService = QStringLiteral("Lodestave");

QString keyringKey(const QString& server, const QString& user) {
    return user + u'@' + server;
}

QString storedValue(const QString& key) {
    return getSetting(kSettingsApplication, kSettingsSection, key);
}

// The file's own value, also when it is empty; none when the key is not there.
std::optional<QString> fileValue(const QString& key) {
    const auto store = openStore(kSettingsApplication);
    store->beginGroup(kSettingsSection);
    return store->contains(key) ? std::optional(store->value(key).toString()) : std::nullopt;
}

// The password goes to the keyring under the stored server and user when the keyring takes it; the file then
// holds none, so a password an earlier version kept there leaves it with this save. Without a keyring the
// file keeps it, as it always did.
Result<void> savePassword(const QString& password) {
    const QString entry = keyringKey(storedValue(key::Server), storedValue(key::User));
    const KeyringAnswer kept = password.isEmpty() ? removeFromKeyring(kKeyringService, entry)
                                                  : writeToKeyring(kKeyringService, entry, password);
    if (kept.status == KeyringAnswer::Unavailable) {
        return writeSetting(kSettingsApplication, kSettingsSection, key::Password, password);
    }
    return writeSetting(kSettingsApplication, kSettingsSection, key::Password, std::nullopt);
}

// A new server or user takes the keyring's password entry along, so that it stays under the values stored and
// no entry is left behind for each keystroke.
Result<void> saveServerOrUser(const QString& key, const QString& value) {
    const QString server = storedValue(key::Server);
    const QString user = storedValue(key::User);
    if (Result<void> written = writeSetting(kSettingsApplication, kSettingsSection, key, value); !written) {
        return written;
    }
    const QString from = keyringKey(server, user);
    const QString to = key == key::Server ? keyringKey(value, user) : keyringKey(server, value);
    if (from == to) {
        return {};
    }
    const KeyringAnswer password = readFromKeyring(kKeyringService, from);
    if (password.status != KeyringAnswer::Found) {
        return {};
    }
    if (writeToKeyring(kKeyringService, to, password.text).status == KeyringAnswer::Done) {
        removeFromKeyring(kKeyringService, from);
        return {};
    }
    return writeSetting(kSettingsApplication, kSettingsSection, key::Password, password.text);
}

}  // namespace

Result<void> saveSetting(const QString& application, const QString& section, const QString& key,
                         const QString& value) {
    if (application == kSettingsApplication && section == kSettingsSection) {
        if (key == key::Password) {
            return savePassword(value);
        }
        if (key == key::Server || key == key::User) {
            return saveServerOrUser(key, value);
        }
    }
    return writeSetting(application, section, key, value);
}

ConnectionSettings storedConnection(StoredPassword wanted) {
    const auto stored = [](const QString& key, const QString& defaultValue = {}) {
        return getSetting(kSettingsApplication, kSettingsSection, key, defaultValue);
    };
    const QString server = stored(key::Server);
    const QString user = stored(key::User);
    // A password in the file was put there when no keyring took it (or by an earlier version), so it is the
    // newer one.
    std::optional<QString> password = fileValue(key::Password);
    if (wanted == StoredPassword::Skipped) {
        password = QString();
    } else if (!password) {
        const KeyringAnswer kept = readFromKeyring(kKeyringService, keyringKey(server, user));
        password = kept.status == KeyringAnswer::Found ? kept.text : QString();
    }
    return {server, stored(key::Port, kDefaultPort), user, *password, stored(key::Database)};
}

bool passwordInKeyring() {
    return readFromKeyring(kKeyringService, keyringKey(storedValue(key::Server), storedValue(key::User)))
               .status != KeyringAnswer::Unavailable;
}

StoredTextFormat storedTextFormat() {
    const auto stored = [](const QString& key) {
        return getSetting(kSettingsApplication, kSettingsSection, key);
    };
    return {stored(key::QuotedFields) == QStringLiteral("1"), stored(key::HeaderOnly) == QStringLiteral("1"),
            stored(key::Encoding), stored(key::PadShortRows) == QStringLiteral("1"),
            stored(key::TypesFromData) == QStringLiteral("1")};
}

Result<void> saveTextFormat(const StoredTextFormat& format) {
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    for (const auto& [name, value] :
         {std::pair{key::QuotedFields, flag(format.quotes)},
          std::pair{key::HeaderOnly, flag(format.headerOnly)}, std::pair{key::Encoding, format.encoding},
          std::pair{key::PadShortRows, flag(format.padShortRows)},
          std::pair{key::TypesFromData, flag(format.typesFromData)}}) {
        if (Result<void> saved = saveSetting(kSettingsApplication, kSettingsSection, name, value); !saved) {
            return saved;
        }
    }
    return {};
}

Result<void> settingsReadable(const QString& application) {
    const auto store = openStore(application);
    store->childGroups();  // reads the store
    if (store->status() != QSettings::AccessError) {
        return {};
    }
    QFile file(store->fileName());
    return Result<void>::failed(file.open(QIODevice::ReadOnly) ? QStringLiteral("access denied")
                                                               : file.errorString());
}

QString settingsFilePath(const QString& application) {
    return openStore(application)->fileName();
}

}  // namespace lodestave
