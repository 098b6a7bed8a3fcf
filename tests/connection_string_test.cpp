#include "db/connection_string.h"
#include "core/failure.h"
#include "db/odbc_connection.h"
#include "support/printers.h"

#include <gtest/gtest.h>

namespace lodestave {
namespace {

TEST(BuildConnectionString, OrdinaryValuesGiveTheExactString) {
    struct Case {
        ConnectionSettings settings;
        QString expected;
    };
    const Case cases[] = {
        {{"ASE1", "5000", "importer", "", "sales"},
         "Provider=ASEOLEDB;Data Source=ASE1:5000;User Id=importer;Password=;;Catalog=sales"},
        {{"", "", "", "", ""}, "Provider=ASEOLEDB;Data Source=:;User Id=;Password=;;Catalog="},
        // Blanks, equals signs and a quote inside a value are inserted unchanged.
        {{" srv ", "50o0", "a=b", "p'w\"d", "my db"},
         "Provider=ASEOLEDB;Data Source= srv :50o0;User Id=a=b;Password=p'w\"d;;Catalog=my db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(BuildConnectionString(c.settings), c.expected);
    }
}

TEST(BuildConnectionString, SemicolonsAndLeadingQuotesAreQuotedAndReadBack) {
    const ConnectionSettings s{"host;x", "5000", "'admin", "pa;ss\"word", "\"db\""};
    const QString text = BuildConnectionString(s);
    EXPECT_EQ(text,
              "Provider=ASEOLEDB;Data Source=\"host;x:5000\";User Id=\"'admin\";Password=\"pa;ss\"\"word\";;"
              "Catalog=\"\"\"db\"\"\"");
    const ConnectionString parsed = ConnectionString::parse(text);
    EXPECT_EQ(parsed.server(), s.server);
    EXPECT_EQ(parsed.port(), s.port);
    EXPECT_EQ(parsed.user(), s.user);
    EXPECT_EQ(parsed.password(), s.password);
    EXPECT_EQ(parsed.database(), s.database);
}

TEST(ConnectionString, ParsesEveryFormTheBuilderMakesAndToleratesMissingPieces) {
    const ConnectionSettings samples[] = {
        {"ASE1", "5000", "importer", "", "sales"},   {"", "", "", "", ""},
        {" a ", " 1 ", " u ", " p ", " d "},         {"fe80::1", "5000", "x", "=;=", "c:\\data\\x.db"},
        {"sqlite", "", "", "", "/tmp/some file.db"},
    };
    for (const ConnectionSettings& s : samples) {
        SCOPED_TRACE(s.server.toStdString());
        const ConnectionString parsed = ConnectionString::parse(BuildConnectionString(s));
        EXPECT_EQ(ConnectionSettings(
                      {parsed.server(), parsed.port(), parsed.user(), parsed.password(), parsed.database()}),
                  s);
    }
    const ConnectionString partial = ConnectionString::parse("Provider=ASEOLEDB;Data Source=host");
    EXPECT_EQ(partial.server(), "host");
    EXPECT_EQ(partial.port(), "");
    EXPECT_EQ(partial.database(), "");
    EXPECT_EQ(ConnectionString::parse("data source=h:1;CATALOG=z").database(), "z");
}

TEST(ConnectionString, MalformedTextFails) {
    EXPECT_THROW(ConnectionString::parse("Provider=ASEOLEDB;Data Source=\"unterminated"), Failure);
    EXPECT_THROW(ConnectionString::parse("Provider=ASEOLEDB;lonely;Catalog=x"), Failure);
}

TEST(FreeTdsConnectionString, MapsTheFiveValuesWithOdbcQuoting) {
    struct Case {
        ConnectionSettings settings;
        QString expected;
    };
    const Case cases[] = {
        {{"ASE1", "5000", "importer", "secret", "sales"},
         "DRIVER={FreeTDS};Server=ASE1;Port=5000;UID=importer;PWD={secret};Database=sales;TDS_Version=5.0;"
         "ClientCharset=UTF-8;Timeout=60"},
        {{"ASE1", "5000", " sa ", "a}b;c=d", "my;db"},
         "DRIVER={FreeTDS};Server=ASE1;Port=5000;UID={ sa };PWD={a}}b;c=d};Database={my;db};TDS_Version=5.0;"
         "ClientCharset=UTF-8;Timeout=60"},
        {{"h", "1", "o'neil", "\"q\"", "d"},
         "DRIVER={FreeTDS};Server=h;Port=1;UID={o'neil};PWD={\"q\"};Database=d;TDS_Version=5.0;ClientCharset="
         "UTF-8;Timeout=60"},
        // A "}" without ";" goes bare: FreeTDS 1.3 would keep a doubled "}" doubled.
        {{"h", "1", "u", "p}x", "d"},
         "DRIVER={FreeTDS};Server=h;Port=1;UID=u;PWD=p}x;Database=d;TDS_Version=5.0;ClientCharset=UTF-8;"
         "Timeout=60"},
        {{"", "", "", "", ""},
         "DRIVER={FreeTDS};Server=;Port=;UID=;PWD={};Database=;TDS_Version=5.0;ClientCharset=UTF-8;Timeout="
         "60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(freeTdsConnectionString(ConnectionString::parse(BuildConnectionString(c.settings))),
                  c.expected);
    }
}

}  // namespace
}  // namespace lodestave
