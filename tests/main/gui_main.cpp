#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QApplication>

int main(int argc, char** argv) {
    // The tests never reach the user's own keyring: only those started with a keyring of their own
    // (support/with-keyring) see one; the others have no session bus, so no keyring answers them.
    if (qEnvironmentVariableIsEmpty("LODESTAVE_TEST_KEYRING")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    // Run reports go to a folder of the test program's own, never to the user's.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
