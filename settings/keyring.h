#pragma once

#include <QString>

namespace lodestave {

// The system keyring (on Linux the Secret Service, such as GNOME Keyring or KeePassXC), asked through
// QtKeychain and waited for: each question gets its answer within kKeyringWaitMs or counts as unanswered. A
// keyring that fails or does not answer is not asked again while the program runs, so the program never waits
// on it twice.
struct KeyringAnswer {
    enum Status { Found, NotFound, Done, Unavailable };
    Status status = Unavailable;
    QString text;  // the secret read, when Found; why the keyring failed, when Unavailable
};

constexpr int kKeyringWaitMs = 5000;

KeyringAnswer readFromKeyring(const QString& service, const QString& key);
KeyringAnswer writeToKeyring(const QString& service, const QString& key, const QString& secret);
// Removing an entry that does not exist is Done too.
KeyringAnswer removeFromKeyring(const QString& service, const QString& key);

}  // namespace lodestave
