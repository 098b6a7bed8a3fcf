// The text-format choices: quoted fields, a first line that only names the columns, a chosen encoding, and
// the preview and guess of a file's format. Imports go into real SQLite files.

#include "import/read/preview.h"
#include "import/run/import_run.h"
#include "support/fake_dialogs.h"
#include "support/run_reports.h"
#include "support/sqlite_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::readTable;
using testing::Report;
using testing::Row;
using testing::ScopedEnv;
using testing::TempDir;

const SqlValue N = std::nullopt;
SqlValue t(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// What one import of one file gave.
struct Imported {
    QString path;
    std::vector<Row> rows;  // the table's rows; empty when it was not made
    bool tableMade = false;
    std::vector<Report> reports;  // every error box, by its label
    FileReport file;              // the file's part of the run report
    QByteArray rejects;           // its rejects file; empty when none was written
};

// Imports files into a real SQLite file, each into a table of its own, with the working copy and the run
// reports in the test's folder.
class Importer {
  public:
    Imported import(const QByteArray& bytes, ImportOptions options) {
        const QString table = QStringLiteral("T%1").arg(++count_);
        Imported result;
        result.path = dir_.write(table + ".csv", bytes);
        if (options.mode == TableMode::Create) {
            options.namePattern = table;
        } else {
            exec(QStringLiteral("CREATE TABLE [%1]([a] TEXT, [b] TEXT);").arg(table));
            options.appendTable = table;
        }
        FakeDialogs dialogs;
        StringTableList tables;
        ImportRun run(dialogs, tables, {}, &Connection::open, RunSetup{.rejectsFolder = dir_.path()});
        run.run({result.path}, options, {"sqlite", "", "", "", database_});
        result.reports = testing::runReports(dialogs.errors);
        result.file = run.report().files.at(0);
        result.tableMade = testing::queryInt(database_, QStringLiteral("SELECT count(*) FROM sqlite_master "
                                                                       "WHERE name = '%1'")
                                                            .arg(table)) == 1;
        if (result.tableMade) {
            result.rows = readTable(database_, table);
        }
        if (!result.file.rejectsFile.isEmpty()) {
            QFile rejects(result.file.rejectsFile);
            EXPECT_TRUE(rejects.open(QIODevice::ReadOnly));
            result.rejects = rejects.readAll();
        }
        return result;
    }
    QString schema(int table) const {
        for (const Row& row : readTable(database_, "sqlite_master")) {
            if (row[1] == QStringLiteral("T%1").arg(table)) {
                return *row[4];
            }
        }
        return "(no table)";
    }
    int count() const { return count_; }

  private:
    void exec(const QString& sql) {
        auto c = Connection::open({"sqlite", "", "", "", database_});
        c->execute(sql);
        c->close();
    }

    TempDir dir_;
    ScopedEnv temp_{"TEMP", QFile::encodeName(dir_.path())};
    QString database_ = dir_.file("text.db");
    int count_ = 0;
};

ImportOptions quoted(const QString& separator = ",") {
    ImportOptions options;
    options.separator = separator;
    options.quotes = true;
    options.headerOnly = true;
    return options;
}

// The reading of quoted fields, case by case, each written out from the rules: a field that begins with a
// quotation mark runs to the next one that is not doubled, "" standing for one, separators and line ends
// included; text after the closing mark, up to the separator, is appended; a field that does not begin with
// one is literal; an unquoted empty field is NULL unless first, a quoted one the empty text. Each file has
// the header a,b, which only names the columns; a record is numbered by its first line.
struct QuotedCase {
    const char* name;
    QByteArray body;              // after the header line
    std::vector<Row> rows;        // as stored
    std::vector<qint64> refused;  // the lines the refused records begin on
    QByteArray rejects;           // after the header line; empty when nothing was refused
    const char* lineEnd = "\r\n";
};

void PrintTo(const QuotedCase& c, std::ostream* os) {
    *os << c.name;
}

class QuotedFields : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedFields, AreReadByTheirRules) {
    const QuotedCase& c = GetParam();
    Importer importer;
    const QByteArray header = QByteArray("a,b") + c.lineEnd;
    const Imported got = importer.import(header + c.body, quoted());
    EXPECT_EQ(importer.schema(1), "CREATE TABLE [T1]([a] TEXT, [b] TEXT)");
    EXPECT_EQ(got.rows, c.rows);
    std::vector<qint64> refused;
    for (const RefusedLine& r : got.file.outcome.refused.listed()) {
        refused.push_back(r.line);
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(got.reports.size(), c.refused.size());
    for (const Report& r : got.reports) {
        EXPECT_EQ(r.line, 240);
    }
    EXPECT_EQ(got.rejects, c.rejects.isEmpty() ? QByteArray() : header + c.rejects);
}

const QuotedCase kQuotedCases[] = {
    {"QuotedSeparator", "\"x,y\",z\r\n", {{t("x,y"), t("z")}}, {}, {}},
    {"DoubledQuote", "\"say \"\"hi\"\"\",\"\"\"\"\r\n", {{t("say \"hi\""), t("\"")}}, {}, {}},
    {"LineBreakInsideQuotes",
     "\"one\ntwo\",z\nlast,1\n",
     {{t("one\ntwo"), t("z")}, {t("last"), t("1")}},
     {},
     {},
     "\n"},
    {"CrLfInsideQuotes", "\"one\r\ntwo\",z\r\n", {{t("one\r\ntwo"), t("z")}}, {}, {}},
    // In a file whose lines end at line feeds, a carriage return inside quotes is data and leaves the
    // file's line ends as they are; lines are counted by line feeds still.
    {"CarriageReturnsInsideQuotesOfALineFeedFile",
     "\"two\r\nlines\",z\n\"p\rq\",r,s\nx,\"\r\"\nlast,1\n",
     {{t("two\r\nlines"), t("z")}, {t("x"), t("\r")}, {t("last"), t("1")}},
     {4},
     "\"p\rq\",r,s\n",
     "\n"},
    {"UnquotedEmptyAndQuotedEmpty", ",\"\"\r\n\"\",\r\n", {{t(""), t("")}, {t(""), N}}, {}, {}},
    {"QuoteInTheMiddleOfAnUnquotedField", "5\" disk,x\"y\"\r\n", {{t("5\" disk"), t("x\"y\"")}}, {}, {}},
    {"TextAfterTheClosingQuote", "\"a\"b,\"c\" d\r\n", {{t("ab"), t("c d")}}, {}, {}},
    {"QuoteOpenAtTheEnd",
     "ok,1\r\n\"never closed,2\r\nmore,3\r\n",
     {{t("ok"), t("1")}},
     {3},
     "\"never closed,2\r\nmore,3\r\n"},
    {"RecordsAreNumberedByTheirFirstLine",
     "\"x\r\ny\r\nz\",1\r\nonly\r\n\"w\",2\r\n\"p\nq\",r,s\r\n",
     {{t("x\r\ny\r\nz"), t("1")}, {t("w"), t("2")}},
     {5, 7},
     "only\r\n\"p\nq\",r,s\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Rfc4180, QuotedFields, ::testing::ValuesIn(kQuotedCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The test's own writer of delimited text: a field is quoted when it holds the separator, a quotation
// mark, a line end, or at random; an empty field is written bare (NULL, unless it is the first) or as "".
struct Written {
    QByteArray bytes;
    std::vector<Row> rows;
    qint64 lines = 0;  // the lines the file has, by the line-end rules
};

Written writeRecords(QRandomGenerator& random, const QString& separator, const QByteArray& lineEnd,
                     int count) {
    QStringList pieces{"plain",      "O'Brien",        "a,b",        "x;y",         "||",
                       "\"",         "\"\"",           "say \"hi\"", "Zoë Ørsted",  "日本語",
                       "😀",          " spaced ",       "NULL",       "back\\slash", "tab\there",
                       "line\nfeed", "crlf\r\ninside", "é",          "<sep>",       "-"};
    if (lineEnd == "\n") {
        // A carriage return anywhere would make the carriage return end the lines.
        pieces.removeAll("crlf\r\ninside");
    }
    Written w;
    const auto quote = [](const QString& field) { return '"' + QString(field).replace("\"", "\"\"") + '"'; };
    const int fields = 4;
    QStringList header;
    for (int k = 0; k < fields; ++k) {
        header << QString("c%1").arg(k);
    }
    QString text = header.join(separator) + QString::fromLatin1(lineEnd);
    for (int i = 0; i < count; ++i) {
        QStringList written;
        Row row;
        for (int k = 0; k < fields; ++k) {
            QString field;
            for (int n = random.bounded(3); n > 0; --n) {
                field += pieces[random.bounded(int(pieces.size()))];
            }
            const bool mustQuote = field.contains(separator) || field.contains('"') || field.contains('\r') ||
                                   field.contains('\n');
            const bool quoted = mustQuote || random.bounded(4) == 0;
            written << (quoted ? quote(field) : field);
            row.push_back(field.isEmpty() && !quoted && k > 0 ? N : SqlValue(field));
        }
        text += written.join(separator) + QString::fromLatin1(lineEnd);
        w.rows.push_back(row);
    }
    w.bytes = text.toUtf8();
    const char end = lineEnd == "\n" ? '\n' : '\r';
    w.lines = w.bytes.count(end);
    return w;
}

TEST(QuotedFieldsRoundTrip, RandomRecordsComeBackByteForByte) {
    QRandomGenerator random(4180);
    struct Case {
        QString separator;
        QByteArray lineEnd;
    };
    const Case cases[] = {{",", "\r\n"},  {";", "\n"}, {"||", "\r"},
                          {"\t", "\r\n"}, {"é", "\n"}, {"<sep>", "\r\n"}};
    Importer importer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separator.toStdString() + " " + c.lineEnd.toHex().toStdString());
        const Written w = writeRecords(random, c.separator, c.lineEnd, 300);
        const Imported got = importer.import(w.bytes, quoted(c.separator));
        EXPECT_TRUE(got.reports.empty());
        EXPECT_EQ(got.file.outcome.linesRead, w.lines);
        ASSERT_EQ(got.rows.size(), w.rows.size());
        for (size_t i = 0; i < w.rows.size(); ++i) {
            ASSERT_EQ(got.rows[i], w.rows[i]) << "row " << i;
        }
    }
}

TEST(HeaderOnly, TheFirstLineNamesTheColumnsAndIsNoRow) {
    Importer importer;
    // A header that spans two lines: the first data record begins on line 3.
    const Imported got = importer.import("\"First\r\nName\",Zip\r\nAnn,03801,x\r\nBo,03802\r\n", quoted());
    EXPECT_EQ(importer.schema(1), "CREATE TABLE [T1]([FirstName] TEXT, [Zip] TEXT)");
    EXPECT_EQ(got.rows, (std::vector<Row>{{t("Bo"), t("03802")}}));
    ASSERT_EQ(got.file.outcome.refused.size(), 1u);
    EXPECT_EQ(got.file.outcome.refused.listed()[0].line, 3);
    EXPECT_TRUE(got.file.firstLineNotData);
    // The rejects file holds the header record whole, then the refused record.
    EXPECT_EQ(got.rejects, "\"First\r\nName\",Zip\r\nAnn,03801,x\r\n");

    // Without quotes, and without the header-only choice, the first line is a row too, as ever.
    ImportOptions plain;
    const Imported both = importer.import("Name,Zip\r\nAnn,03801\r\n", plain);
    EXPECT_EQ(both.rows, (std::vector<Row>{{t("Name"), t("Zip")}, {t("Ann"), t("03801")}}));
    plain.headerOnly = true;
    const Imported names = importer.import("Name,Zip\r\nAnn,03801\r\n", plain);
    EXPECT_EQ(importer.schema(3), "CREATE TABLE [T3]([Name] TEXT, [Zip] TEXT)");
    EXPECT_EQ(names.rows, (std::vector<Row>{{t("Ann"), t("03801")}}));
}

// Bytes an encoding cannot read: the file is reported at the line that holds them and nothing of it is
// imported.
struct UnreadableCase {
    const char* name;
    const char* encoding;
    QByteArray bytes;
    int line;
    const char* reading = nullptr;  // the encoding the automatic choice read in; the named one when null
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableBytes : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableBytes, AreReportedAtTheirLineAndTheFileIsNotImported) {
    const UnreadableCase& c = GetParam();
    Importer importer;
    ImportOptions options;
    options.encoding = c.encoding;
    const Imported got = importer.import(c.bytes, options);
    EXPECT_EQ(got.reports,
              (std::vector<Report>{{QString("Line %1 of %2 holds bytes that %3 cannot read; the file "
                                            "is not imported.")
                                        .arg(c.line)
                                        .arg(got.path, c.reading ? c.reading : c.encoding),
                                    126}}));
    EXPECT_FALSE(got.tableMade);
    EXPECT_EQ(got.file.state, FileReport::State::Skipped);
}

const UnreadableCase kUnreadableCases[] = {
    {"Utf8LatinByte", "UTF-8", "a,b\r\nc,d\r\ncaf\xE9,e\r\n", 3},
    {"Utf8CutAtTheEnd", "UTF-8", "a,b\nc,\xC3", 2},
    {"ShiftJisInvalidByte", "Shift_JIS", "a,b\n\x93\xFA,\xFF\nx,y\n", 2},
    {"ShiftJisLeadByteAtALineEnd", "Shift_JIS", "a,b\r\nx,\x93\r\ny,z\r\n", 2},
    {"ShiftJisLeadByteAtTheEnd", "Shift_JIS", "a,b\nx,\x93", 2},
    {"Utf16UnpairedSurrogate", "UTF-16LE", QByteArray("a\0,\0b\0\n\0c\0\x00\xD8\n\0", 14), 2},
    {"Utf16OddByteAtTheEnd", "UTF-16LE", QByteArray("a\0,\0b\0\n\0c", 9), 2},
    {"Utf32BeyondUnicode", "UTF-32BE", QByteArray("\0\0\0a\0\0\0\n\0\x11\0\0\0\0\0\n", 16), 2},
    // The automatic choice reads these by their byte-order mark, as strictly as when it is named.
    {"AutomaticUtf16OddByteAtTheEnd", "", QByteArray("\xFF\xFE", 2) + QByteArray("a\0,\0b\0\n\0c", 9), 2,
     "UTF-16LE"},
    {"AutomaticUtf16UnpairedSurrogate", "Automatic", QByteArray("\xFE\xFF\0a\0,\0b\0\n\0c\xDC\0\0\n\0d", 18),
     2, "UTF-16BE"},
    {"AutomaticUtf32BeyondUnicode", "Automatic",
     QByteArray("\0\0\xFE\xFF\0\0\0a\0\0\0\n\0\0\0\n\0\x11\0\0", 20), 3, "UTF-32BE"},
};

INSTANTIATE_TEST_SUITE_P(Encodings, UnreadableBytes, ::testing::ValuesIn(kUnreadableCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A byte-order mark of another encoding than the one chosen: the file is reported once, naming both, and
// nothing of it is imported; a mark the chosen encoding takes for its own is no fault.
TEST(ByteOrderMarks, OfAnotherEncodingThanTheChosenOneAreReported) {
    struct Case {
        const char* encoding;
        QByteArray bytes;
        const char* markOf;  // the encoding the report names; null when the file is imported
    };
    // "a,b" and a line feed after the mark of UTF-16LE, UTF-16BE and UTF-8.
    const QByteArray utf16le = QByteArray("\xFF\xFE", 2) + QByteArray("a\0,\0b\0\n\0", 8);
    const QByteArray utf16be = QByteArray("\xFE\xFF\0a\0,\0b\0\n", 10);
    const QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + "a,b\n";
    const Case cases[] = {
        {"UTF-8", utf16le, "UTF-16LE"},    {"Windows-1252", utf16le, "UTF-16LE"}, {"UTF-16LE", utf8, "UTF-8"},
        {"UTF-16LE", utf16be, "UTF-16BE"}, {"ISO-8859-1", utf8, "UTF-8"},         {"UTF-8", utf8, nullptr},
        {"UTF-16", utf16be, nullptr},      {"UTF-16LE", utf16le, nullptr},
    };
    Importer importer;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.bytes.first(3).toHex().toStdString());
        ImportOptions options;
        options.encoding = c.encoding;
        const Imported got = importer.import(c.bytes, options);
        if (!c.markOf) {
            EXPECT_TRUE(got.reports.empty());
            EXPECT_EQ(got.rows, (std::vector<Row>{{t("a"), t("b")}}));
            continue;
        }
        EXPECT_EQ(got.reports,
                  (std::vector<Report>{{QString("%1 begins with the byte-order mark of %2, but %3 "
                                                "was chosen as its encoding; it is not imported.")
                                            .arg(got.path, c.markOf, c.encoding),
                                        126}}));
        EXPECT_FALSE(got.tableMade);
        EXPECT_EQ(got.file.state, FileReport::State::Skipped);
    }
}

// Files in a named encoding, their bytes written out here by hand, read into the text they stand for.
TEST(NamedEncodings, AreReadIntoTheTextTheyHold) {
    struct Case {
        const char* encoding;
        QByteArray bytes;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        // "Имя,Город" / "Пётр,Москва" in KOI8-R, below a header of ASCII names.
        {"KOI8-R",
         "a,b\r\n\xE9\xCD\xD1,\xE7\xCF\xD2\xCF\xC4\r\n\xF0\xA3\xD4\xD2,\xED\xCF\xD3\xCB\xD7\xC1\r\n",
         {{t("a"), t("b")}, {t("Имя"), t("Город")}, {t("Пётр"), t("Москва")}}},
        // The same in Windows-1251.
        {"Windows-1251",
         "a,b\r\n\xC8\xEC\xFF,\xC3\xEE\xF0\xEE\xE4\r\n\xCF\xB8\xF2\xF0,\xCC\xEE\xF1\xEA\xE2\xE0\r\n",
         {{t("a"), t("b")}, {t("Имя"), t("Город")}, {t("Пётр"), t("Москва")}}},
        // "日本,東京" in Shift_JIS.
        {"Shift_JIS", "a,b\n\x93\xFA\x96\x7B,\x93\x8C\x8B\x9E\n", {{t("a"), t("b")}, {t("日本"), t("東京")}}},
        // The euro sign of ISO-8859-15, which Windows-1252 would read as a currency sign.
        {"ISO-8859-15", "a,b\n\xA4,\xE9\n", {{t("a"), t("b")}, {t("€"), t("é")}}},
        // UTF-16 big-endian without a byte-order mark.
        {"UTF-16BE",
         QByteArray("\0a\0,\0b\0\r\0\n\x65\xE5\0,\xD8\x3D\xDE\x00\0\r\0\n", 22),
         {{t("a"), t("b")}, {t("日"), t("😀")}}},
        // EBCDIC: its line feed is not the byte 0x0A, so the whole file is decoded before lines are found.
        {"IBM037", "\xC1\x6B\xC2\x25\xC3\x6B\x81\x25", {{t("A"), t("B")}, {t("C"), t("a")}}},
    };
    Importer importer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        ImportOptions options;
        options.encoding = c.encoding;
        const Imported got = importer.import(c.bytes, options);
        EXPECT_TRUE(got.reports.empty())
            << (got.reports.empty() ? "" : got.reports[0].description.toStdString());
        EXPECT_EQ(got.rows, c.rows);
        EXPECT_EQ(got.file.encoding, c.encoding);
    }
}

TEST(Preview, ShowsTheFirstRowsAsTheTableGetsThemUnderItsColumnNames) {
    TempDir dir;
    const QString path =
        dir.write("p.csv", "First Name,\"e-mail\"\r\n\"Ann\r\nLee\",a@x\r\n\r\n,\"\"\r\nc,d,e\r\nf,g\r\n");
    ImportOptions options = quoted();
    FilePreview p = previewFile(path, options, 3);
    EXPECT_EQ(p.columns, (QStringList{"FirstName", "email"}));
    ASSERT_EQ(p.records.size(), 3u);
    EXPECT_EQ(p.records[0].line, 2);
    EXPECT_EQ(p.records[0].values, (Row{t("Ann\r\nLee"), t("a@x")}));
    EXPECT_EQ(p.records[1].line, 5);  // the empty line 4 gives no row
    EXPECT_EQ(p.records[1].values, (Row{t(""), t("")}));
    EXPECT_EQ(p.records[2].values, (Row{t("c"), t("d"), t("e")}));
    EXPECT_FALSE(p.problem.has_value());

    // Names from the first line, which is also a row; typed names; an append with and without the table's
    // column names.
    options.headerOnly = false;
    p = previewFile(path, options, 1);
    EXPECT_EQ(p.records[0].values, (Row{t("First Name"), t("e-mail")}));
    options.headerRule = HeaderRule::Typed;
    EXPECT_EQ(previewFile(path, options, 1).columns, (QStringList{"Column #1", "Column #2"}));
    options.mode = TableMode::Append;
    EXPECT_EQ(previewFile(path, options, 1).columns, (QStringList{"Column1", "Column2"}));
    EXPECT_EQ(previewFile(path, options, 1, QStringList{"id", "Name", "mail"}).columns,
              (QStringList{"id", "Name", "mail"}));

    // Appending by the names of the first line: each field under the table's column of its name, ignoring
    // case and after the clean-up; a name the table lacks and a column named twice stay as written, marked,
    // and named as the run's report names them.
    const QString reordered = dir.write("r.csv", "NAME,id,Town,e-mail,Id\nZoe,9,Oslo,z@x,1\n");
    options.headerOnly = true;
    p = previewFile(reordered, options, 5, QStringList{"id", "name", "city", "email"});
    EXPECT_EQ(p.columns, (QStringList{"name", "id", "Town", "email", "Id"}));
    EXPECT_EQ(p.unknown, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(p.unknownNames, (QStringList{"\"Town\"", "\"Id\" twice"}));
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.records[0].line, 2);
    EXPECT_EQ(previewFile(reordered, options, 5).columns,
              (QStringList{"NAME", "id", "Town", "e-mail", "Id"}));

    // A quote the file never closes, a file that cannot be read.
    const QString open = dir.write("open.csv", "a,b\n\"x,y\nz\n");
    p = previewFile(open, quoted(), 10);
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_TRUE(p.records[0].quoteOpen);
    EXPECT_EQ(p.records[0].line, 2);
    p = previewFile(dir.file("missing.csv"), quoted(), 10);
    EXPECT_TRUE(p.records.empty());
    ASSERT_TRUE(p.problem.has_value());
    EXPECT_TRUE(p.problem->startsWith("Cannot open " + dir.file("missing.csv"))) << p.problem->toStdString();
}

// The names a header-only line gives the table, and short rows given NULL apart from rows that do not fit;
// the streamed preview hands over the same records.
TEST(Preview, ShowsTheTablesNamesAndMarksPaddedRowsApart) {
    const std::nullopt_t null = std::nullopt;
    struct Case {
        const char* name;
        QByteArray text;
        TableMode mode;
        bool headerOnly;
        bool pad;
        std::optional<QStringList> tableColumns;
        QStringList columns;
        std::vector<Row> rows;
        std::vector<bool> padded;
    };
    const Case cases[] = {
        {"names empty, cleaned away, repeated, of another script",
         "Name,,City,name,!!!,\xD0\x98\xD0\xBC\xD1\x8F\n1,2,3,4,5,6\n",
         TableMode::Create,
         true,
         false,
         std::nullopt,
         {"Name", "Column2", "City", "name_2", "Column5", QString::fromUtf8("\xD0\x98\xD0\xBC\xD1\x8F")},
         {{t("1"), t("2"), t("3"), t("4"), t("5"), t("6")}},
         {false}},
        {"padded, one too long, an empty first field",
         "a,b,c\n1,2\n1,2,3,4\n,\n",
         TableMode::Create,
         true,
         true,
         std::nullopt,
         {"a", "b", "c"},
         {{t("1"), t("2"), null}, {t("1"), t("2"), t("3"), t("4")}, {t(""), null, null}},
         {true, false, true}},
        {"short rows as they stand without padding",
         "a,b,c\n1,2\n",
         TableMode::Create,
         true,
         false,
         std::nullopt,
         {"a", "b", "c"},
         {{t("1"), t("2")}},
         {false}},
        {"appending to a table of three columns",
         "1\n1,2,3\n",
         TableMode::Append,
         false,
         true,
         QStringList{"id", "name", "city"},
         {"id", "name", "city"},
         {{t("1"), null, null}, {t("1"), t("2"), t("3")}},
         {true, false}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.write("pad.csv", c.text);
        ImportOptions options;
        options.mode = c.mode;
        options.headerOnly = c.headerOnly;
        options.skipHeaderOnAppend = false;
        options.padShortRows = c.pad;
        const FilePreview kept = previewFile(path, options, 10, c.tableColumns);
        std::vector<PreviewRecord> streamed;
        const FilePreview named = previewFile(
            path, options, 10, [&](const QStringList&, const PreviewRecord& r) { streamed.push_back(r); },
            c.tableColumns);
        EXPECT_EQ(kept.columns, c.columns);
        EXPECT_EQ(named.columns, c.columns);
        for (const std::vector<PreviewRecord>* records :
             {&kept.records, static_cast<const std::vector<PreviewRecord>*>(&streamed)}) {
            ASSERT_EQ(records->size(), c.rows.size());
            for (size_t k = 0; k < c.rows.size(); ++k) {
                EXPECT_EQ((*records)[k].values, c.rows[k]) << "row " << k;
                EXPECT_EQ((*records)[k].padded, c.padded[k]) << "row " << k;
            }
        }
    }
}

struct DetectCase {
    const char* name;
    QByteArray bytes;
    TextFormatGuess guess;
};

void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, GuessesTheFormatFromTheFileItself) {
    const DetectCase& c = GetParam();
    TempDir dir;
    const TextFormatGuess got = detectTextFormat(dir.write("d.txt", c.bytes), ",");
    EXPECT_EQ(got.separator, c.guess.separator);
    EXPECT_EQ(got.quotes, c.guess.quotes);
    EXPECT_EQ(got.header, c.guess.header);
    EXPECT_EQ(got.encoding, c.guess.encoding);
}

QByteArray repeated(const QByteArray& line, int times) {
    QByteArray bytes;
    for (int i = 0; i < times; ++i) {
        bytes += QByteArray(line).replace("#", QByteArray::number(1000 + i));
    }
    return bytes;
}

const DetectCase kDetectCases[] = {
    {"QuotedCommasWithAHeader",
     "Registry,Assignment,Organization Name\r\n" +
         repeated("MA-L,00#AB,\"Acme, Inc\"\r\nMA-L,00#CD,Plain Org\r\n", 20),
     {",", true, true, "Automatic"}},
    {"SemicolonsAndDecimalCommas",
     "Name;Amount\n" + repeated("N#;1#,50\n", 30),
     {";", false, true, "Automatic"}},
    {"TabsWithoutAHeader", repeated("#\tx#\ty\n", 30), {"\t", false, false, "Automatic"}},
    {"PipesAndAHalfQuotedField", repeated("a#|5\" disk|z\n", 30), {"|", false, false, "Automatic"}},
    {"Koi8r",
     "\xE9\xCD\xD1;\xE7\xCF\xD2\xCF\xC4\n" + repeated("\xF0\xA3\xD4\xD2;\xED\xCF\xD3\xCB\xD7\xC1 #\n", 30),
     {";", false, true, "KOI8-R"}},
    {"Windows1251",
     "\xC8\xEC\xFF;\xC3\xEE\xF0\xEE\xE4\n" + repeated("\xCF\xB8\xF2\xF0;\xCC\xEE\xF1\xEA\xE2\xE0 #\n", 30),
     {";", false, true, "Windows-1251"}},
    {"Windows1252", repeated("caf\xE9,Z\xFCrich,#\n", 30), {",", false, false, "Automatic"}},
    // The code column is of the header's length, and only the dates below tell the names apart.
    {"TextAboveDateTimes",
     "label;stamp\n" + repeated("Q#;2024-02-29 10:30:15.250\n", 30),
     {";", false, true, "Automatic"}},
    {"ADateInTheFirstLineToo", repeated("Q#;2024-02-29 10:30\n", 30), {";", false, false, "Automatic"}},
    // No such day is a date: the first line is text above dates.
    {"NoSuchDayIsText",
     "Q0999;2023-02-30\n" + repeated("Q#;2024-02-29\n", 30),
     {";", false, true, "Automatic"}},
    {"AFirstLineLongerThanTheRest",
     "name,city,street,zip\n" + repeated("N#,Oslo\n", 30) + "A,B,C,D\n",
     {",", false, true, "Automatic"}},
    {"Utf16WithoutAMark",
     QStringEncoder(QStringConverter::Utf16LE).encode(QString::fromLatin1(repeated("a#,b,c\r\n", 30))),
     {",", false, false, "UTF-16LE"}},
};

INSTANTIATE_TEST_SUITE_P(Formats, Detect, ::testing::ValuesIn(kDetectCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Debian's list of its releases: eight names above rows of which the older ones have six fields.
TEST(DetectRealFile, DebianReleasesHaveAHeaderLine) {
    const QString path = "/usr/share/distro-info/debian.csv";
    if (!QFile::exists(path)) {
        GTEST_SKIP() << "distro-info-data is not installed";
    }
    TempDir dir;
    QFile real(path);
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const TextFormatGuess got = detectTextFormat(dir.write("debian.csv", real.readAll()), ";");
    EXPECT_EQ(got.separator, ",");
    EXPECT_FALSE(got.quotes);
    EXPECT_TRUE(got.header);
    EXPECT_EQ(got.encoding, "Automatic");
}

}  // namespace
}  // namespace lodestave
