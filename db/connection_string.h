#pragma once

#include "core/connection_settings.h"

#include <QList>
#include <QString>

#include <optional>

namespace lodestave {

// The provider connection string of the five values, as the windows' behaviour names it. Connections are
// opened from the values themselves (Connection::open), never from this text read back. A value that contains
// ";" or begins with a quote is enclosed in double quotes (inner double quotes doubled) so that it reads back
// whole.
QString BuildConnectionString(const ConnectionSettings& settings);

// A connection string read back into its elements, keys compared ignoring case: what shows that the string
// above reads back whole.
class ConnectionString {
  public:
    // Reads key=value elements separated by ";". A value may be enclosed in double or single quotes, with the
    // enclosing quote doubled inside it. Throws Failure on an unterminated quote or an element without "=".
    static ConnectionString parse(const QString& text);

    std::optional<QString> value(const QString& key) const;

    // Data Source is "server:port"; the port follows the last colon.
    QString server() const;
    QString port() const;
    QString user() const;
    QString password() const;
    QString database() const;

  private:
    QList<std::pair<QString, QString>> elements_;
};

}  // namespace lodestave
