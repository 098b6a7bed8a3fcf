#pragma once

#include "db/connection.h"

#include <QString>
#include <QStringList>

#include <span>
#include <vector>

namespace lodestave::testing {

// The fields of a line as texts, cut by the program's own field split (the split is what its tests check).
QStringList splitFields(const QString& line, const QString& separator);

// The statement the ODBC engine sends for a row of a new table (no column known), given as texts.
QString rowStatement(const QString& table, std::span<const SqlValue> values);

// Inserts one row given as texts, through the connection's UTF-8 insert.
void insertRow(Connection& connection, const QString& table, std::span<const SqlValue> values);

}  // namespace lodestave::testing
