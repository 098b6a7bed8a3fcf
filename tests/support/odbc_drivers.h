#pragma once

#include <gtest/gtest.h>

#include <QString>

namespace lodestave::testing {

// Empty when the ODBC driver manager knows a driver of this name; otherwise why it cannot be used.
QString missingOdbcDriver(const QString& name);

// LODESTAVE_REQUIRE_ODBC=1 turns a missing driver from a skip into a failure (CI sets it).
bool odbcRequired();

}  // namespace lodestave::testing

// Skips the calling test, or fails it when ODBC is required, unless the named ODBC driver is registered.
// Use in a test body or SetUp().
#define LODESTAVE_NEEDS_ODBC_DRIVER(name)                                                           \
    do {                                                                                            \
        if (const QString why = ::lodestave::testing::missingOdbcDriver(name); !why.isEmpty()) {    \
            if (::lodestave::testing::odbcRequired()) {                                             \
                FAIL() << why.toStdString() << " (LODESTAVE_REQUIRE_ODBC=1)";                       \
            }                                                                                       \
            GTEST_SKIP() << why.toStdString() << "; set LODESTAVE_REQUIRE_ODBC=1 to fail instead."; \
        }                                                                                           \
    } while (false)
