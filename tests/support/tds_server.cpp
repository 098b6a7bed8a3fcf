/*
 * Runs the suite's Python TDS test server as a child process and reads back what it did. The
 * constructor starts python3 with the database, log and login arguments. It then waits for two
 * stdout lines that announce the data port and the control port; when they do not come, problem_
 * is set and the ports stay empty. events() parses the tab-separated log file afresh on each call,
 * and events(kind) filters its result. control() sends one command line over TCP to the control
 * port, and the destructor kills a server that is still running.
 */
#include "support/tds_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

namespace lodestave::testing {

namespace {

// A limit in milliseconds, used both for the start-up lines and for each control-socket wait.
constexpr int kStartMs = 30000;

// The log writes "\" as "\\", CR as "\r", LF as "\n" and TAB as "\t".
QString unescaped(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash that is the last character is kept as it is. Example: backslash followed by
        // n becomes a line feed, and backslash followed by x becomes just x.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        // Any other escaped character stands for itself, which turns a doubled backslash back into
        // one.
        out += next == u'r' ? QChar(u'\r') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
    }
    return out;
}

// The next line of the server's standard output, waiting for it; empty when none came in time.
QByteArray readLine(QProcess& process, const QElapsedTimer& clock) {
    // This polls in 100 ms steps so a server that exits or stays silent is noticed. Both calls
    // share one clock, so the 30 s limit covers the two lines together.
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning || clock.elapsed() > kStartMs) {
            return {};
        }
        process.waitForReadyRead(100);
    }
    // trimmed drops the line end before the prefix checks.
    return process.readLine().trimmed();
}

}  // namespace

QString TdsServer::databaseFileIn(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("tds_server.sqlite"));
}

TdsServer::TdsServer(const QString& folder, const QStringList& options)
    : databaseFile_(databaseFileIn(folder)),
      logFile_(QDir(folder).filePath(QStringLiteral("tds_server.log"))) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 leaves the choice of data port to the server, which is read back from its PORT line.
    QStringList arguments{QStringLiteral(LODESTAVE_SOURCE_DIR "/tests/tds_server/tds_server.py"),
                          QStringLiteral("--db"),
                          databaseFile_,
                          QStringLiteral("--port"),
                          QStringLiteral("0"),
                          QStringLiteral("--log"),
                          logFile_,
                          QStringLiteral("--user"),
                          QString::fromLatin1(kUser),
                          QStringLiteral("--password"),
                          QString::fromLatin1(kPassword),
                          QStringLiteral("--database"),
                          QString::fromLatin1(kDatabase)};
    // The caller's options come after the fixed arguments.
    process_.start(QStringLiteral("python3"), arguments + options);
    QElapsedTimer clock;
    clock.start();
    // Both ports are listening before the first line is written.
    const QByteArray portLine = readLine(process_, clock);
    const QByteArray controlLine = readLine(process_, clock);
    // Both lines must arrive, in this order. Otherwise problem_ gets Qt's error text plus whatever
    // the server wrote to stderr, and the constructor returns with no ports.
    if (!portLine.startsWith("PORT ") || !controlLine.startsWith("CONTROL ")) {
        problem_ = QStringLiteral("the TDS test server did not start: %1 %2")
                       .arg(process_.errorString(), QString::fromUtf8(process_.readAllStandardError()));
        return;
    }
    // Example: "PORT 51234" gives port_ "51234" from after its 5-character prefix. "CONTROL 51235"
    // gives controlPort_ 51235 from after its 8 characters, and unparsable text gives 0.
    port_ = QString::fromLatin1(portLine.mid(5));
    controlPort_ = controlLine.mid(8).toUShort();
}

TdsServer::~TdsServer() {
    // The server is killed outright, and the wait bounds the shutdown at 10 s.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

ConnectionSettings TdsServer::settings() const {
    return {QStringLiteral("127.0.0.1"), port_, QString::fromLatin1(kUser), QString::fromLatin1(kPassword),
            QString::fromLatin1(kDatabase)};
}

QStringList TdsServer::events() const {
    QFile log(logFile_);
    QStringList events;
    // A missing or unreadable log gives no events.
    if (!log.open(QIODevice::ReadOnly)) {
        return events;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Only lines with exactly three tab-separated fields count, which drops the empty piece
        // after the final line feed. The text field is unescaped only after the split, so tabs
        // inside it arrive as escapes and cannot break the split.
        if (fields.size() == 3) {
            // trimmed removes the trailing space left when the text field is empty.
            events.append((QString::fromUtf8(fields[0]) + u' ' + QString::fromUtf8(fields[1]) + u' ' +
                           unescaped(QString::fromUtf8(fields[2])))
                              .trimmed());
        }
    }
    return events;
}

QStringList TdsServer::events(const QString& kind) const {
    QStringList found;
    for (const QString& event : events()) {
        const QStringList parts = event.split(u' ');
        // Example: "3 LANG select 1" with kind LANG gives "3 select 1". section keeps the spaces
        // inside the text.
        if (parts.size() >= 2 && parts[1] == kind) {
            found.append(parts[0] + u' ' + event.section(u' ', 2));
        }
    }
    return found;
}

bool TdsServer::control(const QString& command) const {
    QTcpSocket socket;
    // A fresh connection is made for each command. The command goes as one UTF-8 line, and success
    // is a reply line beginning with OK.
    socket.connectToHost(QStringLiteral("127.0.0.1"), controlPort_);
    if (!socket.waitForConnected(kStartMs)) {
        return false;
    }
    socket.write(command.toUtf8() + '\n');
    // This waits until a whole reply line is in, or until a wait times out. After a timeout
    // readLine gives whatever arrived, and that does not begin with OK unless the reply did.
    while (!socket.canReadLine() && socket.waitForReadyRead(kStartMs)) {
    }
    return socket.readLine().startsWith("OK");
}

}  // namespace lodestave::testing
