/*
 * Tests the import's text helpers: field splitting, character filtering, case-insensitive list
 * lookup, the first-line skip rule, quiet file deletion, SQL statement building, chunked line
 * reading and text decoding. Several tests run the same input through both the QString helper and
 * the byte or view helper the row loop uses, and expect the same result from each. Only the reader
 * test depends on set-up: it builds its input so that terminators fall on the reader's 256 KiB
 * read boundaries.
 */
#include "import/read/text_functions.h"
#include "import/read/import_options.h"
#include "import/read/line_reader.h"
#include "import/read/records.h"
#include "import/read/working_copy.h"
#include "import/write/statements.h"
#include "support/printers.h"
#include "support/row_sql.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

namespace lodestave {
namespace {

using testing::TempDir;

// Splitting is literal and case-sensitive. "a|||b" on "||" gives "a" and "|b" because the scan
// resumes after each match. An empty line gives no fields, and an empty separator leaves the line
// whole. Quotes get no special treatment.
TEST(FieldSplit, CutsAtEveryLiteralOccurrenceAndDropsNothing) {
    struct Case {
        QString line;
        QString separator;
        QStringList fields;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"x", ",", {"x"}},
        {"", ",", {}},
        {"a||b|c", "||", {"a", "b|c"}},
        {",,", ",", {"", "", ""}},
        {"a|||b", "||", {"a", "|b"}},
        {"\"a,b\",c", ",", {"\"a", "b\"", "c"}},
        {"aXbxc", "x", {"aXb", "c"}},
        {" a , b ", ",", {" a ", " b "}},
        {"a,b", "", {"a,b"}},
        {"a\tb", "\t", {"a", "b"}},
        {"1<sep>2<sep>", "<sep>", {"1", "2", ""}},
        {"Zoë;Ørsted", ";", {"Zoë", "Ørsted"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::splitFields(c.line, c.separator), c.fields) << c.line.toStdString();
        // The row loop splits UTF-8 bytes; it must cut at the same places.
        std::vector<QByteArrayView> bytes;
        // Both the line and the separator go to UTF-8, so multi-byte text such as "Zoë" must still
        // split only at separator bytes.
        const QByteArray line = c.line.toUtf8(), separator = c.separator.toUtf8();
        splitFieldsInto(QByteArrayView(line), QByteArrayView(separator), bytes);
        QStringList decoded;
        for (QByteArrayView field : bytes) {
            decoded.append(QString::fromUtf8(field));
        }
        EXPECT_EQ(decoded, c.fields) << c.line.toStdString();
    }
}

// The expected results show that only ASCII letters and digits survive: "ß" and "º" are dropped.
// FilterCharacters keeps the characters found in its set and is case-sensitive, so "aAbB" with
// "ab" keeps "ab".
TEST(TextFunctions, KeepLettersAndDigitsRestsOnTheFilterWithoutALengthLimit) {
    EXPECT_EQ(KeepLettersAndDigits("First Name"), "FirstName");
    EXPECT_EQ(KeepLettersAndDigits("e-mail_2"), "email2");
    EXPECT_EQ(KeepLettersAndDigits("#"), "");
    EXPECT_EQ(KeepLettersAndDigits("Straße Nº1"), "StraeN1");
    EXPECT_EQ(FilterCharacters("Hello, World", "lo"), "llool");
    EXPECT_EQ(FilterCharacters("aAbB", "ab"), "ab");
    // This builds 80000 characters of input; all 40000 letters must come back, so no cap cuts the
    // result short.
    const QString longText = QString("a-").repeated(40000);
    EXPECT_EQ(KeepLettersAndDigits(longText), QString("a").repeated(40000));
}

TEST(TextFunctions, ListContainsIgnoresCaseButNotBlanks) {
    const QStringList list{"Customers", "NewTable1"};
    EXPECT_TRUE(ListContains(list, "newtable1"));
    EXPECT_TRUE(ListContains(list, "CUSTOMERS"));
    // A trailing blank makes the name differ, and an empty list finds nothing, not even an empty
    // name.
    EXPECT_FALSE(ListContains(list, "NewTable1 "));
    EXPECT_FALSE(ListContains({}, ""));
}

TEST(TextFunctions, SkipFirstLineOnlyKeepsTheLineWhenItIsData) {
    struct Case {
        TableMode mode;
        HeaderRule rule;
        bool check2;
        bool skip;
    };
    // These four rows are the whole table that is checked. In Create mode, Typed skips and
    // FirstLine keeps. In Append mode, FirstLine with skipHeaderOnAppend set skips, and Typed with
    // it clear keeps.
    const Case cases[] = {
        {TableMode::Create, HeaderRule::FirstLine, false, false},
        {TableMode::Create, HeaderRule::Typed, false, true},
        {TableMode::Append, HeaderRule::FirstLine, true, true},
        {TableMode::Append, HeaderRule::Typed, false, false},
    };
    for (const Case& c : cases) {
        ImportOptions options;
        options.mode = c.mode;
        options.headerRule = c.rule;
        options.skipHeaderOnAppend = c.check2;
        // The enums are printed as ints so that a failing row can be told apart.
        EXPECT_EQ(SkipFirstLine(options), c.skip) << int(c.mode) << int(c.rule) << c.check2;
    }
}

TEST(TextFunctions, DeleteFileQuietlyRemovesALinkNotItsTarget) {
    TempDir dir;
    const QString target = dir.write("target.txt", "keep");
    const QString link = dir.file("link.txt");
    ASSERT_TRUE(QFile::link(target, link));
    // Deleting the link must leave the target file in place. Only the later call on the target
    // itself removes it.
    DeleteFileQuietly(link);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(target));
    DeleteFileQuietly(dir.file("missing.txt"));  // no failure
    DeleteFileQuietly(target);
    EXPECT_FALSE(QFile::exists(target));
}

TEST(Statements, TableNamesReplaceOnlyTheExactPlaceholder) {
    // Every exact lower-case "[counter]" is replaced, so two placeholders both become 2.
    // "[COUNTER]" stays as written.
    EXPECT_EQ(tableName("NewTable[counter]", 3), "NewTable3");
    EXPECT_EQ(tableName("Sales_[counter]_[counter]", 2), "Sales_2_2");
    EXPECT_EQ(tableName("T[COUNTER]", 2), "T[COUNTER]");
    EXPECT_EQ(tableName("customers", 12), "customers");
    // Each column name is bracketed and followed verbatim by the type text, so "TEXT NULL" repeats
    // for every column.
    EXPECT_EQ(createTableStatement("NewTable1", {"Name", "State"}, "TEXT"),
              "CREATE TABLE [NewTable1]([Name] TEXT, [State] TEXT);");
    EXPECT_EQ(createTableStatement("NewTable1", {"Id"}, "TEXT"), "CREATE TABLE [NewTable1]([Id] TEXT);");
    EXPECT_EQ(createTableStatement("NewTable1", {"Name", "State"}, "TEXT NULL"),
              "CREATE TABLE [NewTable1]([Name] TEXT NULL, [State] TEXT NULL);");
}

TEST(Statements, RowStatementQuotesEveryValueAndSendsNullForLaterEmptyFields) {
    struct Case {
        QString line;
        QString separator;
        QString statement;
    };
    // Only field 0 keeps an empty value as ''. Any later empty field becomes NULL, so ",," gives
    // '',NULL,NULL. A single quote is doubled, while double quotes, backslashes and the word NULL
    // inside a field pass through as quoted text.
    const Case cases[] = {
        {"12,O'Brien,,x", ",", "INSERT INTO [NewTable1] VALUES('12','O''Brien',NULL,'x');"},
        {",b", ",", "INSERT INTO [NewTable1] VALUES('','b');"},
        {"'", ",", "INSERT INTO [NewTable1] VALUES('''');"},
        {"a,'x", ",", "INSERT INTO [NewTable1] VALUES('a','''x');"},
        {"a,b,", ",", "INSERT INTO [NewTable1] VALUES('a','b',NULL);"},
        {",,", ",", "INSERT INTO [NewTable1] VALUES('',NULL,NULL);"},
        {"a;b", ";", "INSERT INTO [NewTable1] VALUES('a','b');"},
        {"1,5;NULL;\"q\"\\", ";", "INSERT INTO [NewTable1] VALUES('1,5','NULL','\"q\"\\');"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The values as the row loop makes them: its split, then its rule for each field.
        std::vector<QStringView> fields;
        splitFieldsInto(QStringView(c.line), QStringView(c.separator), fields);
        std::vector<SqlValue> values;
        for (size_t k = 0; k < fields.size(); ++k) {
            // fieldValue gets the field's index because its result for an empty field depends on
            // the position.
            const std::optional<QStringView> value = fieldValue(qsizetype(k), fields[k]);
            values.push_back(value ? SqlValue(value->toString()) : std::nullopt);
        }
        EXPECT_EQ(testing::rowStatement("NewTable1", values), c.statement);
    }
}

TEST(Statements, MismatchMessageNamesFileSeparatorAndBothCounts) {
    // The two sentences are separated by a blank line made of two CRLF pairs.
    EXPECT_EQ(mismatchMessage("C:\\data\\sales.csv", ",", 2, "Customers", 3),
              "The columns in the text file and the columns in the table must be identical.\r\n\r\n"
              "C:\\data\\sales.csv was split by , and has 2 columns. The table Customers has 3 columns.");
}

QStringList readLines(const QByteArray& bytes, LineEnd end) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    LineReader reader(buffer, end);
    QStringList lines;
    QByteArrayView line;
    while (reader.next(line)) {
        // Latin-1 maps each byte to one character, so string sizes equal byte counts in the checks
        // below.
        lines.append(QString::fromLatin1(line));
    }
    return lines;
}

TEST(LineReader, HandlesLinesAndTerminatorsAcrossReadChunks) {
    // The reader reads 256 KiB at a time: put a CR as the last byte of the first chunk, its LF in the next.
    const qsizetype chunk = 256 * 1024;
    // The first line is one byte short of a chunk, which puts its CR at the end of the first read.
    const QByteArray first(chunk - 1, 'a');
    // A line three chunks and 17 bytes long has to be joined across four reads.
    const QByteArray longLine(3 * chunk + 17, 'b');
    const QStringList lines = readLines(first + "\r\n" + longLine + "\r\nc", LineEnd::CarriageReturn);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), chunk - 1);
    EXPECT_EQ(lines[1], QString::fromLatin1(longLine));
    // The last line has no terminator and is still returned.
    EXPECT_EQ(lines[2], "c");
    // Read up to any line end, which is how a file whose rule is not known yet is read: a CR that is the
    // last byte of a chunk still ends its line, and a file without one splits at line feeds only.
    EXPECT_EQ(readLines(first + "\r" + longLine + "\nx\r\ny\rz\r", LineEnd::Any),
              (QStringList{QString::fromLatin1(first), QString::fromLatin1(longLine), "x", "y", "z"}));
    // With LineFeed, a lone CR is ordinary data inside the line.
    EXPECT_EQ(readLines(longLine + "\na\rb", LineEnd::LineFeed),
              (QStringList{QString::fromLatin1(longLine), "a\rb"}));
}

TEST(TextDecoding, ValidatesUtf8StrictlyAndReadsTheRestAsWindows1252) {
    struct Case {
        QByteArray bytes;
        bool valid;
    };
    const Case cases[] = {
        {"plain ascii text, longer than eight", true},
        {"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"caf\xE9", false},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\x80", false},
        {QByteArray("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes.toHex().toStdString();
    }
    QByteArray out;
    appendWindows1252AsUtf8("caf\xE9 \x80 \x81\x8D\x8F\x90\x9D \x9F", out);
    // Undefined bytes such as 0x81 come out as the code point with the same number, while 0x80 and
    // 0x9F map to the characters shown.
    EXPECT_EQ(QString::fromUtf8(out), QString("café € ") + QChar(0x81) + QChar(0x8D) + QChar(0x8F) +
                                          QChar(0x90) + QChar(0x9D) + " " + QChar(0x178));
}

}  // namespace
}  // namespace lodestave
