#pragma once

#include "db/connection.h"

#include <QString>

#include <vector>

namespace lodestave::testing {

using Row = std::vector<SqlValue>;

// Reads a table of a SQLite file directly, in rowid order, NULL kept apart from the empty text.
std::vector<Row> readTable(const QString& databasePath, const QString& table);
// Runs a query that returns one integer.
long long queryInt(const QString& databasePath, const QString& sql);

}  // namespace lodestave::testing
