#pragma once

#include "core/connection_settings.h"
#include "core/result.h"

#include <QString>

namespace lodestave {

inline const QString kSettingsApplication = QStringLiteral("Quenwick");
inline const QString kSettingsSection = QStringLiteral("Lodestave");

namespace key {
inline const QString Server = QStringLiteral("Server");
inline const QString Port = QStringLiteral("Port");
inline const QString User = QStringLiteral("User");
inline const QString Password = QStringLiteral("Password");
inline const QString Database = QStringLiteral("Database");
inline const QString Extension = QStringLiteral("Extension");
// The import window's text format, under keys of its own: the six above keep their meaning.
inline const QString QuotedFields = QStringLiteral("QuotedFields");
inline const QString HeaderOnly = QStringLiteral("HeaderOnly");
inline const QString Encoding = QStringLiteral("Encoding");
inline const QString PadShortRows = QStringLiteral("PadShortRows");
inline const QString TypesFromData = QStringLiteral("TypesFromData");
}  // namespace key

inline const QString kDefaultPort = QStringLiteral("5000");

// The per-user settings store. Values are kept whole as text; the default answers only for a key that was
// never written, so an empty stored value stays empty.
QString getSetting(const QString& application, const QString& section, const QString& key,
                   const QString& defaultValue = {});
// Done when the value was stored, otherwise failed with why it could not be, in the system's words (for
// example "Permission denied"). The connection's password goes to the system keyring when one takes it, under
// the stored server and user (which take it along when they change), and the file then holds none; without a
// keyring the file keeps it.
Result<void> saveSetting(const QString& application, const QString& section, const QString& key,
                         const QString& value);

// The five connection values the connection window keeps, as stored: a value never stored is the empty text,
// the port 5000. The password is the file's when it holds one, otherwise the keyring's; without it, the
// password is left empty and the keyring is not asked (a locked one could ask the user to unlock it).
enum class StoredPassword { Read, Skipped };
ConnectionSettings storedConnection(StoredPassword password = StoredPassword::Read);

// The import window's text-format choices as stored; a key never written gives the default (off, and the
// empty text for the automatic encoding).
struct StoredTextFormat {
    bool quotes = false;
    bool headerOnly = false;
    QString encoding;
    bool padShortRows = false;
    bool typesFromData = false;
};
StoredTextFormat storedTextFormat();
// Stores the choices ("1" or "0", the encoding's name); fails as saveSetting does for the first that
// could not be stored.
Result<void> saveTextFormat(const StoredTextFormat& format);

// Whether a system keyring answers, so that the password is kept there rather than in the settings file.
bool passwordInKeyring();

// Done when the store can be read, otherwise failed with why not. A store that does not exist yet reads as
// empty, no problem.
Result<void> settingsReadable(const QString& application);

// The file that holds the store for an application (for tests and diagnostics).
QString settingsFilePath(const QString& application);

}  // namespace lodestave
