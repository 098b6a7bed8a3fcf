#pragma once

#include "db/connection.h"

#include <QStringList>

#include <functional>

namespace lodestave {

// Fills the list with the user tables of the database: entries of type exactly "TABLE" whose name does not
// contain "SYS" in any letter case, in the provider's order, duplicates kept. The list is cleared first.
// Failures pass to the caller as Failure; names added before a failure stay in the list.
void FillTableList(QStringList& list, const ConnectionSettings& settings,
                   const std::function<void()>& yield = {},
                   const ConnectionFactory& openConnection = &Connection::open);

}  // namespace lodestave
