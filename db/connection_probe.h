#pragma once

#include "core/dialogs.h"
#include "db/connection_string.h"

namespace lodestave {

// True when a connection with these values opens; any failure is false. Nothing stays open, nothing is shown.
bool CanConnect(const ConnectionSettings& settings);

// "Test Connection" (Form1.PushButton7_Click): opens a connection and says whether it worked, with the busy
// pointer while the provider answers.
void testConnection(const ConnectionSettings& settings, Dialogs& dialogs, const PointerHook& pointer);

}  // namespace lodestave
