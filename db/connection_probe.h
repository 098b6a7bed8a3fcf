#pragma once

#include "core/dialogs.h"
#include "core/error_guard.h"
#include "db/connection.h"

namespace lodestave {

// True when a connection with these values opens; any failure is false. Nothing stays open, nothing is shown.
// The embedded engine creates its database file when it is missing ("Next >").
bool CanConnect(const ConnectionSettings& settings, const ConnectionFactory& open = &Connection::open);

// The full path of the embedded database's file when the values select the embedded engine and no file is
// there, read as the connection reads them (a relative name from the current folder); otherwise empty.
QString missingDatabaseFile(const ConnectionSettings& settings);
// The same values with a relative embedded database name made the full path the connection opens; other
// values unchanged.
ConnectionSettings withFullDatabasePath(const ConnectionSettings& settings);

// "Test Connection": opens a connection and says whether it worked, with the busy pointer while the provider
// answers; "Could not connect." gives the provider's reason as its details. A missing embedded database file
// is not created: the answer says that "Next >" creates it. Its steps are reported through the caller's
// guard, under the caller's label.
void testConnection(ErrorGuard& guard, const ConnectionSettings& settings, Dialogs& dialogs,
                    const PointerHook& pointer, const ConnectionFactory& open = &Connection::open);

}  // namespace lodestave
