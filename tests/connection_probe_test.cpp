#include "db/connection_probe.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::TempDir;

TEST(CanConnect, TrueOnlyWhenTheOpenSucceeds) {
    TempDir dir;
    EXPECT_TRUE(CanConnect({"sqlite", "5000", "", "", dir.file("a.db")}));
    EXPECT_TRUE(CanConnect({"SQLite", "", "", "", dir.file("a.db")}));
    EXPECT_FALSE(CanConnect({"sqlite", "", "", "", dir.file("missing/a.db")}));
    EXPECT_FALSE(CanConnect({"", "5000", "", "", ""}));
}

TEST(TestConnection, SaysWhetherItConnectedAndAlwaysRestoresThePointer) {
    TempDir dir;
    struct Case {
        ConnectionSettings settings;
        QString message;
    };
    const Case cases[] = {
        {{"sqlite", "5000", "", "", dir.file("ok.db")}, "Connection successful."},
        {{"sqlite", "5000", "", "", dir.file("no/folder/x.db")}, "Could not connect."},
        {{"", "5000", "", "", ""}, "Could not connect."},
    };
    for (const Case& c : cases) {
        FakeDialogs dialogs;
        std::vector<Pointer> pointers;
        TestConnection(c.settings, dialogs, [&](Pointer p) { pointers.push_back(p); });
        EXPECT_EQ(dialogs.messages, QStringList{c.message});
        EXPECT_TRUE(dialogs.errors.isEmpty());
        EXPECT_EQ(pointers, (std::vector<Pointer>{Pointer::Busy, Pointer::Default}));
    }
}

}  // namespace
}  // namespace lodestave
