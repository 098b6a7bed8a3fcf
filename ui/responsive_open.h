#pragma once

#include "db/connection.h"

namespace lodestave {

// Opens connections on a thread of their own while the window's events go on: the busy pointer shows at
// once, the windows repaint, and a click made while a server is slow to answer reaches the window then
// rather than queueing another attempt for later. The open gives up as Connection::open does (within the
// login time); its failure is rethrown here.
ConnectionFactory responsiveOpen(ConnectionFactory open = &Connection::open);

}  // namespace lodestave
