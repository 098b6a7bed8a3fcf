// The password in the system keyring. The groups run apart (tests/CMakeLists.txt): Keyring and
// UnansweredKeyring each in a GNOME Keyring of their own on a private session bus (support/with-keyring),
// NoKeyring with no session bus at all.

#include "app/shell.h"
#include "settings/settings_store.h"
#include "support/fake_dialogs.h"
#include "support/odbc_drivers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <map>

namespace lodestave {
namespace {

using testing::FakeDialogs;
using testing::IsolatedSettings;
using testing::TempDir;

const QString kHelp = QString::fromUtf8(
    "This is how I was able to make a Sybase ASE connection: \r\rI purchased\r\r"
    "Sybase Adaptive Server Enterprise \u2013 Developer's Edition\r\rvia www.sybase.com\r\r"
    "and downloaded the Sybase 15.01 Client\r\rspecifically\r\rase1501clientwin32.zip\r\r"
    "Make sure you select Custom instead of Typical and Full and make sure\r\r"
    "ASE Data Providers (ASE ODBC Driver)\r\rare installed during the client installation.\r\r");

struct Finished {
    int status = -1;
    QString output;  // standard output and error
};

Finished runProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return {-1, "did not end: " + program};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// The program's keyring entries as libsecret's own command reads them: user@server, the key, to the secret.
std::map<QString, QString> keyringEntries() {
    const Finished found = runProgram("secret-tool", {"search", "--all", "server", "Lodestave"});
    std::map<QString, QString> entries;
    QString secret;
    for (const QString& line : found.output.split('\n')) {
        if (line.startsWith("secret = ")) {
            secret = line.mid(9);
        } else if (line.startsWith("attribute.user = ")) {
            entries[line.mid(17)] = secret;
        }
    }
    return entries;
}

void clearKeyring() {
    runProgram("secret-tool", {"clear", "server", "Lodestave"});
}

QByteArray settingsFile() {
    QFile file(settingsFilePath(kSettingsApplication));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the window does as it is shown and made active (the field with the focus selects its text), before
// anyone types.
void settle(QWidget& window) {
    if (window.isVisible()) {
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QApplication::processEvents();
}

// Types over the field's whole text, as a person does after Ctrl+A.
void typeInto(QLineEdit* field, const QString& text) {
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

class Keyring : public ::testing::Test {
  protected:
    void SetUp() override { clearKeyring(); }
    Shell& startShell() {
        shells.push_back(std::make_unique<Shell>(dialogs, [] {}));
        shells.back()->start();
        settle(shells.back()->form1());
        return *shells.back();
    }

    IsolatedSettings settings;
    TempDir dir;
    FakeDialogs dialogs;
    std::vector<std::unique_ptr<Shell>> shells;
};

TEST_F(Keyring, ThePasswordTypedIsKeptUnderServerAndUserAndTheSettingsFileHoldsNone) {
    Form1& form = startShell().form1();
    ASSERT_TRUE(form.isVisible());
    typeInto(form.ui.Text1, "ase1");
    typeInto(form.ui.Text3, "importer");
    typeInto(form.ui.Text4, "s3 cr;t");
    EXPECT_EQ(keyringEntries(), (std::map<QString, QString>{{"importer@ase1", "s3 cr;t"}}));
    EXPECT_FALSE(settingsFile().contains("Password")) << settingsFile().toStdString();
    EXPECT_TRUE(settingsFile().contains("Server=ase1")) << settingsFile().toStdString();

    // The password goes along with a new server: one entry, under the values stored.
    typeInto(form.ui.Text1, "ase2");
    EXPECT_EQ(keyringEntries(), (std::map<QString, QString>{{"importer@ase2", "s3 cr;t"}}));

    QTest::mouseClick(form.ui.PushButton6, Qt::LeftButton);
    EXPECT_EQ(dialogs.messages, QStringList{kHelp});

    // The next start fills the field from the keyring.
    EXPECT_EQ(startShell().form1().ui.Text4->text(), "s3 cr;t");
    EXPECT_EQ(storedConnection().password, "s3 cr;t");
    // A command given its password does not ask the keyring, which might want to be unlocked.
    EXPECT_EQ(storedConnection(StoredPassword::Skipped).password, "");

    // A cleared password leaves no entry, and none in the file.
    typeInto(form.ui.Text4, "");
    QTest::keyClick(form.ui.Text4, Qt::Key_Delete);
    EXPECT_EQ(form.ui.Text4->text(), "");
    EXPECT_TRUE(keyringEntries().empty());
    EXPECT_FALSE(settingsFile().contains("Password"));
}

TEST_F(Keyring, APasswordAnEarlierVersionKeptInTheFileMovesIntoTheKeyringAtTheNextSave) {
    {
        QSettings earlier(settingsFilePath(kSettingsApplication), QSettings::IniFormat);
        earlier.beginGroup(kSettingsSection);
        earlier.setValue("Server", "127.0.0.1");
        earlier.setValue("Port", "1");  // nothing answers there, so the connection window stays
        earlier.setValue("User", "importer");
        earlier.setValue("Password", "old;pw");
    }
    ASSERT_TRUE(settingsFile().contains("Password"));
    EXPECT_EQ(storedConnection().password, "old;pw");

    Form1& form = startShell().form1();
    EXPECT_EQ(form.ui.Text4->text(), "old;pw");
    EXPECT_EQ(keyringEntries(), (std::map<QString, QString>{{"importer@127.0.0.1", "old;pw"}}));
    EXPECT_FALSE(settingsFile().contains("Password")) << settingsFile().toStdString();
    EXPECT_EQ(storedConnection().password, "old;pw");
}

TEST_F(Keyring, TheCommandReadsThePasswordFromTheKeyring) {
    LODESTAVE_NEEDS_ODBC_DRIVER("FreeTDS");
    QProcess server;
    const QString script = LODESTAVE_SOURCE_DIR "/tests/tds_server/tds_server.py";
    server.start("python3", {script, "--db", dir.file("tds.sqlite"), "--port", "0", "--user", "importer",
                             "--password", "k3y;ring"});
    ASSERT_TRUE(server.waitForReadyRead(30000));
    const QString port = QString::fromUtf8(server.readLine()).trimmed().section(' ', 1);
    ASSERT_FALSE(port.isEmpty());

    for (const auto& [name, value] : std::map<QString, QString>{{key::Server, "127.0.0.1"},
                                                                {key::Port, port},
                                                                {key::User, "importer"},
                                                                {key::Database, "lodestave"},
                                                                {key::Password, "k3y;ring"}}) {
        const Result<void> saved = saveSetting(kSettingsApplication, kSettingsSection, name, value);
        ASSERT_TRUE(saved.ok()) << saved.error().toStdString();
    }
    ASSERT_EQ(keyringEntries(), (std::map<QString, QString>{{"importer@127.0.0.1", "k3y;ring"}}));
    ASSERT_FALSE(settingsFile().contains("Password"));

    const QString command = LODESTAVE_BINARY_DIR "/lodestave-import";
    const Finished right = runProgram(command, {"--list-tables"});
    EXPECT_EQ(right.status, 0) << right.output.toStdString();

    // Another password put in the keyring by other means is the one the command logs in with.
    clearKeyring();
    const Finished stored =
        runProgram("secret-tool",
                   {"store", "--label=Lodestave", "server", "Lodestave", "user", "importer@127.0.0.1", "type",
                    "plaintext", "xdg:schema", "org.qt.keychain"},
                   "wrong");
    ASSERT_EQ(stored.status, 0) << stored.output.toStdString();
    const Finished wrong = runProgram(command, {"--list-tables"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.output.contains(" cannot be opened: ")) << wrong.output.toStdString();
    server.kill();
    server.waitForFinished();
}

// The keyring's daemon stopped (SIGSTOP): it holds its name on the bus but answers nothing. The save gives up
// on it within its bounded wait and keeps the password in the file, as with no keyring.
TEST(UnansweredKeyring, IsTreatedAsNoKeyring) {
    IsolatedSettings settings;
    clearKeyring();
    const uint pid = QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.secrets");
    ASSERT_GT(pid, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    const Result<void> saved = saveSetting(kSettingsApplication, kSettingsSection, key::Password, "pw");
    const bool inKeyring = passwordInKeyring();
    ::kill(static_cast<pid_t>(pid), SIGCONT);
    EXPECT_TRUE(saved.ok()) << saved.error().toStdString();
    EXPECT_FALSE(inKeyring);
    EXPECT_TRUE(settingsFile().contains("Password=pw")) << settingsFile().toStdString();
    EXPECT_EQ(storedConnection().password, "pw");
    EXPECT_TRUE(keyringEntries().empty());
}

TEST(NoKeyring, ThePasswordStaysInTheSettingsFileAndTheHelpSaysSo) {
    IsolatedSettings settings;
    FakeDialogs dialogs;
    Shell shell(dialogs, [] {});
    shell.start();
    settle(shell.form1());
    Form1& form = shell.form1();
    typeInto(form.ui.Text3, "importer");
    typeInto(form.ui.Text4, "s3 cr;t");
    EXPECT_EQ(getSetting(kSettingsApplication, kSettingsSection, key::Password), "s3 cr;t");
    EXPECT_EQ(storedConnection().password, "s3 cr;t");
    QTest::mouseClick(form.ui.PushButton6, Qt::LeftButton);
    EXPECT_EQ(
        dialogs.messages,
        QStringList{kHelp +
                    "No system keyring (Secret Service) answered, so the password is kept in the settings "
                    "file " +
                    settingsFilePath(kSettingsApplication) + ".\r\r"});
}

}  // namespace
}  // namespace lodestave
