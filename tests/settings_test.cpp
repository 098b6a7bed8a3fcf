/*
 * Tests the settings store: getSetting and saveSetting read and write one key in the application's
 * section, and storedConnection gathers the connection keys. Each test uses IsolatedSettings so
 * QSettings writes into a private config folder. get and save pin the application and section, and
 * save fails the test if writing reports an error.
 */
#include "settings/settings_store.h"
#include "support/printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace lodestave {
namespace {

QString get(const QString& key, const QString& def = {}) {
    return getSetting(kSettingsApplication, kSettingsSection, key, def);
}
void save(const QString& key, const QString& value) {
    EXPECT_TRUE(saveSetting(kSettingsApplication, kSettingsSection, key, value).ok());
}

TEST(SettingsStore, AbsentKeyGivesTheDefaultAndAStoredEmptyValueStaysEmpty) {
    testing::IsolatedSettings isolated;
    // An absent key yields the given default, but once a value is stored, even an empty one wins
    // over it.
    EXPECT_EQ(get(key::Port, kDefaultPort), "5000");
    EXPECT_EQ(get(key::Server), "");
    save(key::Port, "");
    EXPECT_EQ(get(key::Port, kDefaultPort), "");
}

TEST(SettingsStore, TheStoredConnectionIsEachKeysValueWithThePortDefaultingTo5000) {
    testing::IsolatedSettings isolated;
    const auto values = [] {
        const ConnectionSettings c = storedConnection();
        return QStringList{c.server, c.port, c.user, c.password, c.database};
    };
    EXPECT_EQ(values(), QStringList({"", "5000", "", "", ""}));
    save(key::Server, "ase1");
    save(key::User, "sa");
    save(key::Password, "pw");
    save(key::Database, "sales");
    EXPECT_EQ(values(), QStringList({"ase1", "5000", "sa", "pw", "sales"}));
    save(key::Port, "");
    EXPECT_EQ(values(), QStringList({"ase1", "", "sa", "pw", "sales"}));
}

TEST(SettingsStore, ValuesComeBackWhole) {
    testing::IsolatedSettings isolated;
    // Values that look like INI syntax, variant markers, escapes or comments, or that hold a line
    // break, must round-trip unchanged.
    const QString values[] = {"  padded  ", "a;b=c;;",    "pässwörd ŝ 密码", "@Variant(x)",
                              "@",          "\"quoted\"", "back\\slash",     "line\nbreak",
                              "true",       "50o0",       "#not a comment",  "key=value"};
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        save(key::Password, value);
        EXPECT_EQ(get(key::Password), value);
    }
}

TEST(SettingsStore, KeysLiveInTheQuenwickFileUnderTheLodestaveSectionAndArePrivate) {
    testing::IsolatedSettings isolated;
    save(key::Server, "ase1");
    save(key::Extension, "csv");
    const QString path = settingsFilePath(kSettingsApplication);
    EXPECT_TRUE(path.startsWith(isolated.configHome() + "/Quenwick/"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[Lodestave]"));
    EXPECT_TRUE(text.contains("Server=ase1"));
    EXPECT_TRUE(text.contains("Extension=csv"));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // The file must grant nothing to group or others, since it holds the password.
    EXPECT_EQ(QFileInfo(path).permissions() & others, QFile::Permissions());
    EXPECT_TRUE(QFileInfo(path).permissions() & QFile::ReadOwner);
}

TEST(SettingsStore, ACorruptFileReadsAsDefaultsAndCanBeWrittenAgain) {
    testing::IsolatedSettings isolated;
    save(key::User, "x");
    QFile file(settingsFilePath(kSettingsApplication));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Overwrites the file with bytes that do not parse; reading must fall back to the default, and
    // a later save must still succeed.
    file.write(QByteArray("\xff\xfe[[[\x00\x01garbage=\n=\n[Lodestave\n", 30));
    file.close();
    EXPECT_EQ(get(key::Port, kDefaultPort), "5000");
    save(key::User, "sa");
    EXPECT_EQ(get(key::User), "sa");
}

// Faults that hold for root as well: a configuration folder beneath a regular file, and a settings file that
// is a folder.
TEST(SettingsStore, AStoreThatCannotBeWrittenSaysWhy) {
    testing::IsolatedSettings isolated;
    testing::TempDir dir;
    const QString regularFile = dir.write("file", "x");
    // A config path below a regular file makes the save fail with the system's "Not a directory"
    // text.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, regularFile + "/config");
    EXPECT_EQ(saveSetting(kSettingsApplication, kSettingsSection, key::Server, "ase1").error(),
              "Not a directory");
    // Reading still succeeds because there is no stored file to lose.
    EXPECT_TRUE(settingsReadable(kSettingsApplication).ok());  // nothing stored is nothing lost
    EXPECT_EQ(get(key::Port, kDefaultPort), "5000");

    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    // Here the settings file path itself is made a folder, so both writing and reading fail.
    ASSERT_TRUE(QDir().mkpath(settingsFilePath(kSettingsApplication)));
    EXPECT_EQ(saveSetting(kSettingsApplication, kSettingsSection, key::Server, "ase1").error(),
              "Is a directory");
    EXPECT_FALSE(settingsReadable(kSettingsApplication).ok());
    EXPECT_TRUE(settingsReadable(kSettingsApplication).error().contains("directory"));
}

}  // namespace
}  // namespace lodestave
