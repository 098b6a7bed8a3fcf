#include "db/odbc_data_source.h"

#include "core/failure.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <mutex>

namespace lodestave {

namespace {

// The driver's own bound on each reply; the statement time set on every statement is what counts.
constexpr int kReplyTimeoutSeconds = 60;
// What a TDS 5.0 login record holds of each, in bytes.
constexpr qsizetype kUserBytes = 30;
constexpr qsizetype kPasswordBytes = 253;

// The process's own odbc.ini: its folder, and the entries of each data source in it, the first named
// "lodestave1".
struct PrivateIni {
    std::mutex mutex;
    std::unique_ptr<QTemporaryDir> folder;  // removed when the process ends
    QStringList sources;
};

PrivateIni& privateIni() {
    static PrivateIni ini;
    return ini;
}

QString sourceName(qsizetype index) {
    return QStringLiteral("lodestave%1").arg(index + 1);
}

// Writes every data source into a new file beside the one in use, then puts it in that one's place at once:
// a driver manager reading the file meanwhile finds the old one whole, which holds every data source it may
// ask for.
void writeIni(const PrivateIni& ini) {
    QString text;
    for (qsizetype i = 0; i < ini.sources.size(); ++i) {
        text += u'[' + sourceName(i) + QStringLiteral("]\n") + ini.sources[i] + u'\n';
    }
    const QString path = ini.folder->filePath(QStringLiteral("odbc.ini"));
    const QString next = path + QStringLiteral(".new");
    QFile::remove(next);
    QFile file(next);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        throw Failure(
            QStringLiteral("Cannot write the ODBC data source file %1: %2").arg(next, file.errorString()));
    }
    file.close();
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(next).toStdString(), QFile::encodeName(path).toStdString(),
                            error);
    if (error) {
        throw Failure(QStringLiteral("Cannot write the ODBC data source file %1: %2")
                          .arg(path, QString::fromLocal8Bit(error.message())));
    }
}

// The folder, made at the first call, and ODBCINI set to the file in it; once, before any connection reads
// it.
void prepareFolder(PrivateIni& ini) {
    if (ini.folder) {
        return;
    }
    auto folder =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lodestave-odbc-XXXXXX"));
    if (!folder->isValid()) {
        throw Failure(QStringLiteral("Cannot make a folder for the ODBC data source file: %1")
                          .arg(folder->errorString()));
    }
    ini.folder = std::move(folder);
    qputenv("ODBCINI", QFile::encodeName(ini.folder->filePath(QStringLiteral("odbc.ini"))));
}

// One entry; a value with a line break would end it early and start another.
QString entry(const char* key, const QString& value, const QString& what) {
    if (value.contains(u'\n') || value.contains(u'\r')) {
        throw Failure(QStringLiteral("The %1 cannot hold a line break.").arg(what));
    }
    return QString::fromLatin1(key) + u'=' + value + u'\n';
}

QString codePoint(char32_t c) {
    return QStringLiteral("U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
}

// Why the login cannot carry the text as typed, or empty. The character at fault is shown as itself unless it
// is a control character or a lone surrogate.
QString refusalOf(const QString& text, const QString& what, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype number = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        ++number;
        char32_t c = text[i].unicode();
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        }
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        const bool lone = !pair && text[i].isSurrogate();
        if (c == 0 || lone || bytes > maxBytes) {
            const QString shown =
                c < 0x20 || lone ? QString() : u'"' + text.mid(i, pair ? 2 : 1) + QStringLiteral("\" ");
            const QString why =
                bytes > maxBytes && c != 0 && !lone
                    ? QStringLiteral(": it holds at most %1 bytes of it in UTF-8").arg(maxBytes)
                    : QString();
            return QStringLiteral(
                       "The login cannot carry the character %1(%2) of the %3, its character %4%5.")
                .arg(shown, codePoint(c), what)
                .arg(number)
                .arg(why);
        }
        i += pair ? 1 : 0;
    }
    return {};
}

}  // namespace

QString freeTdsDataSource(const ConnectionSettings& settings) {
    return QStringLiteral("Driver=FreeTDS\n") +
           entry("Server", settings.server, QStringLiteral("server name")) +
           entry("Port", settings.port, QStringLiteral("port")) +
           entry("Database", settings.database, QStringLiteral("database name")) +
           QStringLiteral("TDS_Version=5.0\nClientCharset=UTF-8\nTimeout=%1\n").arg(kReplyTimeoutSeconds);
}

QString privateDataSource(const QString& entries) {
    PrivateIni& ini = privateIni();
    const std::lock_guard lock(ini.mutex);
    qsizetype index = ini.sources.indexOf(entries);
    if (index < 0) {
        prepareFolder(ini);
        ini.sources.append(entries);
        try {
            writeIni(ini);
        } catch (const Failure&) {
            ini.sources.removeLast();
            throw;
        }
        index = ini.sources.size() - 1;
    }
    return sourceName(index);
}

QString loginRefusal(const QString& user, const QString& password) {
    const QString refusal = refusalOf(user, QStringLiteral("user name"), kUserBytes);
    return refusal.isEmpty() ? refusalOf(password, QStringLiteral("password"), kPasswordBytes) : refusal;
}

}  // namespace lodestave
