/*
 * Tests FillTableList, which fills a list with a database's user table names. A parameterised
 * fixture runs the same check through the SQLite connection and, when the SQLite3 ODBC driver is
 * registered, through an OdbcConnection on the same file. A hand-built Connection then supplies
 * reported entries directly, to check duplicates and exact type matching. A last test covers an
 * empty database and a database that cannot be opened.
 */
#include "db/table_catalogue.h"
#include "core/failure.h"
#include "db/odbc_connection.h"
#include "support/odbc_drivers.h"
#include "support/printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lodestave {
namespace {

using testing::TempDir;

class Catalogue : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            // The ODBC variant is skipped, or failed when ODBC is required, before any file is
            // made.
            LODESTAVE_NEEDS_ODBC_DRIVER("SQLite3");
        }
        // The direct connection builds the file even for the ODBC variant, so both variants see
        // the same seven tables and one view.
        auto c = Connection::open(settings);
        for (const char* name :
             {"Customers", "sysdata", "MySys", "easystore", "analysis", "tblSYSLOG", "physics"}) {
            c->execute(QString("CREATE TABLE [%1]([x] TEXT);").arg(name));
        }
        c->execute("CREATE VIEW [Orders] AS SELECT * FROM [Customers];");
        c->close();
    }
    ConnectionFactory factory() const {
        if (!GetParam()) {
            return &Connection::open;
        }
        const QString file = settings.database;
        // The factory ignores the settings it is given and opens the fixture's file by a
        // connection string.
        return [file](const ConnectionSettings&) -> std::unique_ptr<Connection> {
            return OdbcConnection::open("DRIVER=SQLite3;Database=" + file);
        };
    }
    TempDir dir;
    // The database field names a file in this test's own temporary folder, so every test starts
    // from an empty file.
    ConnectionSettings settings{"sqlite", "5000", "", "", dir.file("catalogue.db")};
};

TEST_P(Catalogue, ListsOnlyUserTablesWithoutSysInTheProvidersOrder) {
    // The list starts non-empty to show that FillTableList replaces its contents.
    QStringList list{"left over"};
    int yields = 0;
    FillTableList(
        list, settings, [&] { ++yields; }, factory());
    // sysdata, MySys, easystore and tblSYSLOG are dropped, and so is the view. The remaining names
    // keep the provider's order.
    EXPECT_EQ(list, (QStringList{"Customers", "analysis", "physics"}));
    // Seven yields for seven tables: the callback runs once per TABLE row whether the name is kept
    // or not, and the view adds none.
    EXPECT_EQ(yields, 7);  // one per row of type TABLE, listed or not
}

INSTANTIATE_TEST_SUITE_P(Db, Catalogue, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Odbc" : "Sqlite"; });

// A provider that reports the same name under two owners, which one SQLite file cannot.
class ReportedSchema final : public Connection {
  public:
    explicit ReportedSchema(std::vector<TableEntry> entries) : entries_(std::move(entries)) {}
    void execute(const QString&) override {}
    void executeUtf8(const QByteArray&) override {}
    std::vector<TableEntry> tables() override { return entries_; }
    QStringList columnNames(const QString&) override { return {}; }
    void setInsertColumns(const QString&, const QStringList&) override {}
    // Every row reports Stored. Only tables() matters to FillTableList here.
    RowOutcome sendRow(const QString&, std::span<const Utf8Value>) override { return RowOutcome::stored(); }
    QByteArray columnType() const override { return "TEXT"; }
    void setYield(const std::function<void()>&) override {}
    void close() override {}

  private:
    std::vector<TableEntry> entries_;
};

TEST(FillTableList, KeepsDuplicatesAndTypesMatchExactly) {
    const std::vector<TableEntry> entries{{"b", "TABLE"}, {"a", "TABLE"},        {"b", "TABLE"},
                                          {"c", "table"}, {"d", "SYSTEM TABLE"}, {"e", "VIEW"}};
    QStringList list;
    FillTableList(list, {}, {},
                  [&](const ConnectionSettings&) { return std::make_unique<ReportedSchema>(entries); });
    // Only the exact type TABLE is kept, so "table", "SYSTEM TABLE" and "VIEW" are left out. Both
    // b entries stay, in the order they were reported.
    EXPECT_EQ(list, (QStringList{"b", "a", "b"}));
}

TEST(FillTableList, AnEmptyDatabaseGivesAnEmptyListAndFailuresReachTheCaller) {
    TempDir dir;
    QStringList list{"old"};
    // A new file in an existing folder opens as a database with no tables, and the old list
    // content is cleared.
    FillTableList(list, {"sqlite", "", "", "", dir.file("empty.db")});
    EXPECT_TRUE(list.isEmpty());

    list = QStringList{"old"};
    // Opening a file in a folder that does not exist fails, and the Failure reaches the caller.
    // The list has been emptied even though the call threw.
    EXPECT_THROW(FillTableList(list, {"sqlite", "", "", "", dir.file("no/such/folder/x.db")}), Failure);
    EXPECT_TRUE(list.isEmpty());
}

}  // namespace
}  // namespace lodestave
