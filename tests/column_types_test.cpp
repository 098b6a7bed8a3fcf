/*
 * Checks how per-column facts gathered row by row become SQL column types for the embedded engine
 * and for ASE, and how a header line becomes column names. Values go through ColumnTypes::addRow
 * one row at a time, and columns() hands back one ColumnFacts per column. columnTypes or
 * columnDefinitions then turn those facts into type text for the chosen engine, and the ASE
 * mapping can also take a page size. Each table-driven case carries a label passed to
 * SCOPED_TRACE, so a failing expectation names its case.
 */
#include "import/read/column_types.h"
#include "db/server_charset.h"
#include "import/read/header_names.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <vector>

namespace lodestave {
namespace {

// One column of values, each on a row of its own.
std::vector<ColumnFacts> oneColumn(const QList<QByteArray>& values, TextLength length = {}) {
    // The length rule is moved in before any row is added, so every value is measured under it.
    ColumnTypes types(std::move(length));
    for (const QByteArray& value : values) {
        // The view refers to value, which outlives the addRow call below, and each value becomes a
        // row with exactly one field.
        const QByteArrayView field(value);
        types.addRow(std::span<const QByteArrayView>(&field, 1));
    }
    return types.columns();
}

QByteArray typeOn(const std::vector<ColumnFacts>& columns, SqlEngine engine) {
    const QList<QByteArray> types = columnTypes(columns, engine);
    // Only the first column is compared; an empty list yields a marker string, so a mismatch
    // prints readably instead of calling front() on an empty list.
    return types.isEmpty() ? QByteArray("(no column)") : types.front();
}

TEST(ColumnTypes, EachColumnGetsTheTypeThatKeepsEveryValue) {
    struct Case {
        const char* name;
        QList<QByteArray> values;
        QByteArray sqlite;
        QByteArray ase;
    };
    // Each case gives the values of one column and the type expected on each engine. Worked
    // bounds: 2147483647 is the largest 32-bit value, so one more needs bigint.
    // 9223372036854775808 is past the 64-bit range, so SQLite keeps TEXT and ASE takes
    // numeric(19,0), its 19 digits with no scale. Mixed numbers widen: 12, 3.25 and -100 need
    // three digits before the point and two after, giving numeric(5,2). Lengths count bytes, so
    // Zoë, four bytes in UTF-8, gives varchar(4).
    const Case cases[] = {
        {"int max", {"2147483647"}, "INTEGER", "int"},
        {"int max + 1", {"2147483648"}, "INTEGER", "bigint"},
        {"int min", {"-2147483648"}, "INTEGER", "int"},
        {"int min - 1", {"-2147483649"}, "INTEGER", "bigint"},
        {"bigint max", {"9223372036854775807"}, "INTEGER", "bigint"},
        {"bigint min", {"-9223372036854775808"}, "INTEGER", "bigint"},
        {"bigint max + 1", {"9223372036854775808"}, "TEXT", "numeric(19,0)"},
        {"leading zero", {"1", "007"}, "TEXT", "varchar(3)"},
        {"zero", {"0", "5"}, "INTEGER", "int"},
        {"zero point five", {"0.5"}, "NUMERIC", "numeric(2,1)"},
        {"exponent", {"1e5"}, "REAL", "float"},
        {"negative with trailing zero", {"-0.50"}, "NUMERIC", "numeric(3,2)"},
        {"negative zero", {"-0"}, "TEXT", "varchar(2)"},
        {"negative zero with point", {"1.5", "-0.00"}, "TEXT", "varchar(5)"},
        {"plus sign", {"+5"}, "TEXT", "varchar(2)"},
        {"point without digits before", {".5"}, "TEXT", "varchar(2)"},
        {"blank before", {" 42"}, "TEXT", "varchar(3)"},
        {"leap day", {"2024-02-29"}, "TEXT", "date"},
        {"no leap day", {"2023-02-29"}, "TEXT", "varchar(10)"},
        {"no such day", {"2024-02-30"}, "TEXT", "varchar(10)"},
        {"no such month", {"2024-13-01"}, "TEXT", "varchar(10)"},
        {"minutes", {"2024-01-05 10:20"}, "TEXT", "datetime"},
        {"milliseconds", {"2024-01-05 10:20:30.123"}, "TEXT", "datetime"},
        {"milliseconds datetime rounds", {"2024-01-05 10:20:30.001"}, "TEXT", "varchar(23)"},
        {"before datetime's first year", {"1700-01-05 10:20"}, "TEXT", "varchar(16)"},
        {"no such hour", {"2024-01-05 24:00"}, "TEXT", "varchar(16)"},
        {"date then date-time", {"2024-01-05", "2024-01-06 08:00:00"}, "TEXT", "datetime"},
        {"all empty", {"", ""}, "TEXT", "varchar(1)"},
        {"empty decides nothing", {"", "42", ""}, "INTEGER", "int"},
        {"int then decimal", {"12", "3.25", "-100"}, "NUMERIC", "numeric(5,2)"},
        {"decimal then exponent", {"1.5", "2E-3"}, "REAL", "float"},
        {"number then date", {"5", "2024-01-05"}, "TEXT", "varchar(10)"},
        {"number then word", {"5", "n/a"}, "TEXT", "varchar(3)"},
        {"more digits than a double keeps", {"1234567890.1234567"}, "TEXT", "numeric(17,7)"},
        {"exponent with more digits than a double keeps", {"1.2345678901234567e3"}, "TEXT", "varchar(20)"},
        {"exponent beyond a double", {"1e999"}, "TEXT", "varchar(5)"},
        {"length in UTF-8 bytes", {"Zoë", "ab"}, "TEXT", "varchar(4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One set of facts feeds both engines, so the two expectations judge the same pass over
        // the values.
        const std::vector<ColumnFacts> columns = oneColumn(c.values);
        EXPECT_EQ(typeOn(columns, SqlEngine::Sqlite), c.sqlite);
        EXPECT_EQ(typeOn(columns, SqlEngine::Ase), c.ase);
    }
}

TEST(ColumnTypes, VarcharLengthCountsTheServersCharacterSet) {
    struct Case {
        const char* set;
        QList<QByteArray> values;
        QByteArray ase;
    };
    // Expected lengths are bytes in the server's set. Under iso_1, éééé takes four bytes against
    // eight in UTF-8, so abcdef at six bytes is the longest and gives varchar(6). The same three
    // Cyrillic letters give varchar(3) under cp1251 and varchar(6) under utf8.
    const Case cases[] = {
        {"iso_1", {"Zoë", "ab"}, "varchar(3)"},
        {"iso_1", {"abcdef", "éééé"}, "varchar(6)"},
        {"iso_1", {"abc", "éééé"}, "varchar(4)"},
        {"cp1251", {"Имя", "ab"}, "varchar(3)"},
        {"utf8", {"Имя", "ab"}, "varchar(6)"},
        // A character that takes more bytes there than in UTF-8.
        {"gb18030", {"abc", "ÀÀ"}, "varchar(8)"},
    };
    for (const Case& c : cases) {
        // The set name alone does not tell cases apart, so the trace also joins the values.
        SCOPED_TRACE((c.set + QByteArray(" ") + c.values.join(',')).toStdString());
        ServerCharset charset(QString::fromLatin1(c.set));
        EXPECT_EQ(
            typeOn(oneColumn(c.values, textLengthIn(charset, QString::fromLatin1(c.set))), SqlEngine::Ase),
            c.ase);
    }
}

// Facts of text columns whose longest value takes that many bytes.
std::vector<ColumnFacts> textColumns(const std::vector<qint64>& lengths) {
    std::vector<ColumnFacts> columns;
    for (const qint64 length : lengths) {
        ColumnFacts c;
        c.kind = ColumnKind::Text;
        // Both byte counts get the same value, so the result holds whichever of the two counts the
        // ASE mapping reads.
        c.longestBytes = c.longestServerBytes = length;
        columns.push_back(c);
    }
    return columns;
}

TEST(ColumnTypes, WidestVarcharsBecomeTextUntilTheRowFitsThePage) {
    struct Case {
        const char* name;
        std::vector<qint64> lengths;
        int page;
        QList<QByteArray> ase;
    };
    // The third argument to columnTypes is the page size in bytes. On 2048-byte pages, 900, 1000,
    // 100 and 50 do not fit together, so only the widest, 1000, becomes text, while on 4096 all
    // four stay varchar. For equal widths the earlier column gives way first: three columns of
    // 1000 on 2K turn the first two to text.
    const Case cases[] = {
        {"fits 2K", {1000, 500, 100}, 2048, {"varchar(1000)", "varchar(500)", "varchar(100)"}},
        {"widest out on 2K",
         {900, 1000, 100, 50},
         2048,
         {"varchar(900)", "text", "varchar(100)", "varchar(50)"}},
        {"fits 4K",
         {900, 1000, 100, 50},
         4096,
         {"varchar(900)", "varchar(1000)", "varchar(100)", "varchar(50)"}},
        {"two out on 2K", {1000, 1000, 1000}, 2048, {"text", "text", "varchar(1000)"}},
        {"one column too long for varchar on 2K", {1960}, 2048, {"text"}},
        {"the same on 4K", {1960}, 4096, {"varchar(1960)"}},
        {"longest column on 2K", {1900}, 2048, {"varchar(1900)"}},
        // On 16K pages a data-only-locked row's columns must start within 8191 bytes.
        {"two halves on 16K", {5000, 5000}, 16384, {"varchar(5000)", "varchar(5000)"}},
        {"three halves on 16K", {5000, 5000, 5000}, 16384, {"text", "varchar(5000)", "varchar(5000)"}},
        {"too long for varchar on 16K", {16300}, 16384, {"text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(columnTypes(textColumns(c.lengths), SqlEngine::Ase, c.page), c.ase);
    }
    // Two hundred int columns fit a 2K row; three hundred numeric(38,0) do not, and no varchar can give way.
    EXPECT_TRUE(aseRowFits(QList<QByteArray>(200, "int"), 2048));
    // aseRowFits takes type text directly, so fixed-size types can be checked without any column
    // facts.
    EXPECT_FALSE(aseRowFits(QList<QByteArray>(300, "numeric(38,0)"), 2048));
}

TEST(ColumnTypes, DefinitionsNameEveryColumnAndAllowNullOnAse) {
    ColumnTypes types;
    // Rows differ in width, and the last row holds only empty fields, which decide nothing about
    // the first two columns.
    const QList<QByteArray> rows[] = {{"1", "Oslo"}, {"2", "Zoë", "2024-01-05"}, {"", ""}};
    for (const QList<QByteArray>& row : rows) {
        std::vector<QByteArrayView> fields(row.begin(), row.end());
        types.addRow(fields);
    }
    // There are four names but the rows reach only three columns; the unseen fourth is defined as
    // an all-empty column would be, TEXT on SQLite and varchar(1) on ASE. The when column becomes
    // date on ASE from its single value.
    const QList<QByteArray> names = {"id", "city", "when", "extra"};
    EXPECT_EQ(columnDefinitions(names, types.columns(), SqlEngine::Sqlite),
              "[id] INTEGER, [city] TEXT, [when] TEXT, [extra] TEXT");
    EXPECT_EQ(columnDefinitions(names, types.columns(), SqlEngine::Ase),
              "[id] int NULL, [city] varchar(4) NULL, [when] date NULL, [extra] varchar(1) NULL");
    // A NULL is no value, as an empty field.
    ColumnTypes nulls;
    const Utf8Value values[] = {std::nullopt, QByteArrayView("12")};
    // The second call passes only the null, so column two sees 12 once while column one sees
    // nothing but nulls, giving varchar(1) and int.
    nulls.addRow(values);
    nulls.addRow(std::span<const Utf8Value>(values, 1));
    EXPECT_EQ(columnTypes(nulls.columns(), SqlEngine::Ase), QList<QByteArray>({"varchar(1)", "int"}));
}

TEST(HeaderNames, EveryColumnGetsANameOfItsOwn) {
    struct Case {
        QByteArray line;
        QList<QByteArray> names;
        qsizetype cleanedAway;  // without the header option: the field the ASCII clean-up empties
    };
    // Duplicates are matched without regard to case and take _2, _3 by position. Empty or emptied
    // names take ColumnN from their position counted from 1, and a generated name claims it first:
    // in id,,Column2 the blank becomes Column2, so the file's own Column2 becomes Column2_2.
    const Case cases[] = {
        {"a,,c", {"a", "Column2", "c"}, -1},
        {"Name,City,Name", {"Name", "City", "Name_2"}, -1},
        {"NAME,name,Name", {"NAME", "name_2", "Name_3"}, -1},
        {"Имя,Фамилия", {"Имя", "Фамилия"}, 0},
        {"!!!,b", {"Column1", "b"}, 0},
        // The clean-up takes the underscore: no name of the file can be one made unique.
        {"a,a,a_2", {"a", "a_2", "a2"}, -1},
        {"a,a,a2", {"a", "a_2", "a2"}, -1},
        {"First Name,e-mail_2,Zoë", {"FirstName", "email2", "Zoë"}, -1},
        {"x,Cafe\xcc\x81,#", {"x", "Cafe\xcc\x81", "Column3"}, 2},
        {"id,,Column2", {"id", "Column2", "Column2_2"}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The header lines here hold no quotes, so a plain split on commas gives the fields.
        const QList<QByteArray> pieces = c.line.split(',');
        const std::vector<QByteArrayView> fields(pieces.begin(), pieces.end());
        EXPECT_EQ(headerColumnNames(fields), c.names);
        EXPECT_EQ(firstNameCleanedAway(fields), c.cleanedAway);
    }
}

}  // namespace
}  // namespace lodestave
