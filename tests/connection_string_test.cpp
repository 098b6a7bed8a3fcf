/*
 * Checks how connection settings turn into text and back. BuildConnectionString writes a provider
 * string, and ConnectionString::parse must read it back to the same five values. freeTdsDataSource
 * writes a data-source body that leaves out the login, and privateDataSource files such bodies
 * under names in the file ODBCINI names. loginRefusal reports the first character a login cannot
 * carry. Text that cannot be read, and values a format cannot hold, are expected to throw Failure.
 */
#include "db/connection_string.h"
#include "core/failure.h"
#include "db/odbc_data_source.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace lodestave {
namespace {

TEST(BuildConnectionString, OrdinaryValuesGiveTheExactString) {
    struct Case {
        ConnectionSettings settings;
        QString expected;
    };
    // Plain values go in unquoted, and server and port are always joined by a colon, so all-empty
    // settings still give Data Source=:.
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
    // A value with a semicolon or a leading quote is wrapped in double quotes, with each inner
    // double quote doubled: pa;ss"word becomes "pa;ss""word". Server and port share one entry, so
    // they are quoted together.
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
    // For fe80::1 with port 5000 to read back, parse must split the Data Source at its last colon.
    // The padded blanks must also survive the round trip.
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
    // Missing entries read as empty strings, and the last line shows entry keys are matched
    // regardless of case.
    const ConnectionString partial = ConnectionString::parse("Provider=ASEOLEDB;Data Source=host");
    EXPECT_EQ(partial.server(), "host");
    EXPECT_EQ(partial.port(), "");
    EXPECT_EQ(partial.database(), "");
    EXPECT_EQ(ConnectionString::parse("data source=h:1;CATALOG=z").database(), "z");
}

TEST(ConnectionString, MalformedTextFails) {
    // An unterminated quote and an entry with no equals sign each throw.
    EXPECT_THROW(ConnectionString::parse("Provider=ASEOLEDB;Data Source=\"unterminated"), Failure);
    EXPECT_THROW(ConnectionString::parse("Provider=ASEOLEDB;lonely;Catalog=x"), Failure);
}

// The data source holds the server's values as typed, one a line, and never the user name or the password.
TEST(FreeTdsDataSource, HoldsTheServerValuesAndNeverTheLogin) {
    struct Case {
        ConnectionSettings settings;
        QString expected;
    };
    // Every expected body ends with these three fixed lines after the settings.
    const QString fixed = "TDS_Version=5.0\nClientCharset=UTF-8\nTimeout=60\n";
    // User and password never appear, whatever characters they hold; the database is written as
    // typed, semicolons and braces included.
    const Case cases[] = {
        {{"ASE1", "5000", "importer", "secret", "sales"},
         "Driver=FreeTDS\nServer=ASE1\nPort=5000\nDatabase=sales\n" + fixed},
        {{"ASE1", "5000", " sa ", "a}b;c=d", "my;db"},
         "Driver=FreeTDS\nServer=ASE1\nPort=5000\nDatabase=my;db\n" + fixed},
        {{"h", "1", "o'neil", "\"q\"", "d{}"}, "Driver=FreeTDS\nServer=h\nPort=1\nDatabase=d{}\n" + fixed},
        {{"", "", "", "", ""}, "Driver=FreeTDS\nServer=\nPort=\nDatabase=\n" + fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(freeTdsDataSource(c.settings), c.expected);
    }
    // A newline inside a value would start a new line of the body, so it throws instead.
    EXPECT_THROW(freeTdsDataSource({"h", "1", "u", "p", "a\nb"}), Failure);
}

// One odbc.ini for the process, named by ODBCINI, its owner's alone; one data source per distinct set of
// entries, each keeping its name.
TEST(FreeTdsDataSource, EachSetOfEntriesGetsANameOfItsOwnInThePrivateFile) {
    const QString first = "Driver=FreeTDS\nServer=one\n";
    const QString second = "Driver=FreeTDS\nServer=two\n";
    const QString a = privateDataSource(first);
    const QString b = privateDataSource(second);
    EXPECT_NE(a, b);
    // Asking again for the same body returns the name it already has rather than adding a second
    // data source.
    EXPECT_EQ(privateDataSource(first), a);
    const QString path = qEnvironmentVariable("ODBCINI");
    // The ODBCINI variable must name the file by the time privateDataSource has returned.
    ASSERT_FALSE(path.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("[" + a + "]\n" + first)) << text.toStdString();
    EXPECT_TRUE(text.contains("[" + b + "]\n" + second)) << text.toStdString();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Of the owner's bits only read and write may be set, and no group or other bits at all; the
    // folder's group and other bits must also be clear.
    EXPECT_EQ(file.permissions() & (others | QFile::ReadOwner | QFile::WriteOwner),
              QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(QFile(QFileInfo(path).path()).permissions() & others, QFile::Permissions());
}

// What a TDS 5.0 login holds: a user name of up to 30 bytes of UTF-8, a password of up to 253, neither with
// U+0000; the refusal names the character that does not fit.
TEST(LoginRefusal, NamesTheCharacterTheLoginCannotCarry) {
    struct Case {
        QString user;
        QString password;
        QString expected;
    };
    const QString thirty(30, u'u');
    const QString password253(253, u'p');
    // Thirty one-byte characters and 253 of them sit exactly at the limits. An emoji is four UTF-8
    // bytes, well within 253. Twenty-nine u plus ü make 31 bytes, so ü, character 30, is refused.
    // The euro sign pushes a 253-character password past its limit at character 254. A NUL is
    // refused at any length, and its message has no byte-limit clause.
    const Case cases[] = {
        {"importer", "a;}b", ""},
        {"j\u00fcrgen", "\u00fc-p\u00e4ssw\u00f6rd", ""},
        {thirty, password253, ""},
        {"importer", "\U0001F600", ""},
        {thirty + "x", "p",
         "The login cannot carry the character \"x\" (U+0078) of the user name, its character 31: it holds "
         "at "
         "most 30 bytes of it in UTF-8."},
        {QString(29, u'u') + "\u00fc", "p",
         "The login cannot carry the character \"\u00fc\" (U+00FC) of the user name, its character 30: it "
         "holds "
         "at most 30 bytes of it in UTF-8."},
        {"importer", password253 + "\u20ac",
         "The login cannot carry the character \"\u20ac\" (U+20AC) of the password, its character 254: it "
         "holds "
         "at most 253 bytes of it in UTF-8."},
        {"importer", QString("ab") + QChar(0) + "c",
         "The login cannot carry the character (U+0000) of the password, its character 3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(loginRefusal(c.user, c.password), c.expected);
    }
}

}  // namespace
}  // namespace lodestave
