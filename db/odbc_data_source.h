#pragma once

#include "core/connection_settings.h"

#include <QString>

namespace lodestave {

// The entries of the ODBC data source that reaches Sybase ASE through the FreeTDS driver with these values:
// the server, port and database, TDS 5.0, UTF-8 on the wire and a bound on the wait for each reply, one
// "key=value" a line. Never the user nor the password, which go to the driver as arguments of their own.
QString freeTdsDataSource(const ConnectionSettings& settings);

// The name of a data source with those entries in the process's own odbc.ini (readable by its owner only, in
// a folder of its own), which ODBCINI names from the first call on. Each distinct set of entries gets a name
// of its own, written before the name is first given out and never changed: the driver manager keeps what it
// read of a data source for a while. Safe from any thread. Throws Failure when the file cannot be written, or
// when an entry holds a line break, which the file cannot hold.
QString privateDataSource(const QString& entries);

// Why the TDS 5.0 login cannot carry the user name or the password as typed, naming the character at fault;
// empty when it can. The login holds each as UTF-8: the user name in at most 30 bytes, the password in at
// most 253, and neither may hold U+0000.
QString loginRefusal(const QString& user, const QString& password);

}  // namespace lodestave
