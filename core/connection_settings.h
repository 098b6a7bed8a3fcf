#pragma once

#include <QString>

namespace lodestave {

// The five connection values, exactly as typed: no trimming, no validation. The store keeps them, the windows
// and the command fill them, the database floor builds its connection string from them.
struct ConnectionSettings {
    QString server;
    QString port;
    QString user;
    QString password;
    QString database;

    bool operator==(const ConnectionSettings&) const = default;
};

}  // namespace lodestave
