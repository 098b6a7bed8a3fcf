#include "support/odbc_drivers.h"

#include <QLibrary>

namespace lodestave::testing {

QString missingOdbcDriver(const QString& name) {
    // The installer library of the driver manager is loaded, not linked, so the tests build without it.
#ifdef Q_OS_WIN
    QLibrary installer(QStringLiteral("odbccp32"));
#else
    QLibrary installer(QStringLiteral("odbcinst"), 2);
#endif
    using GetInstalledDrivers = int (*)(char* buffer, unsigned short size, unsigned short* used);
    const auto getInstalledDrivers =
        reinterpret_cast<GetInstalledDrivers>(installer.resolve("SQLGetInstalledDrivers"));
    if (!getInstalledDrivers) {
        return QStringLiteral("The ODBC driver manager is not installed (%1)").arg(installer.errorString());
    }
    // The answer is a list of names, each ended by a NUL, the list by a second one.
    QByteArray buffer(64 * 1024, '\0');
    unsigned short used = 0;
    if (getInstalledDrivers(buffer.data(), static_cast<unsigned short>(buffer.size() - 1), &used)) {
        for (const QByteArray& driver : buffer.left(used).split('\0')) {
            if (QString::fromLocal8Bit(driver).compare(name, Qt::CaseInsensitive) == 0) {
                return {};
            }
        }
    }
    return QStringLiteral(
               "The %1 ODBC driver is not registered with the ODBC driver manager "
               "(odbcinst -q -d lists the registered ones; scripts/setup registers it)")
        .arg(name);
}

bool odbcRequired() {
    return qEnvironmentVariable("LODESTAVE_REQUIRE_ODBC") == QLatin1String("1");
}

}  // namespace lodestave::testing
