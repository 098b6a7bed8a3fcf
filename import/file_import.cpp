#include "app/engine/failure.h"
#include "import/import_run.h"
#include "import/line_reader.h"
#include "import/statements.h"
#include "import/text_functions.h"
#include "import/working_copy.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <vector>

namespace lodestave {

namespace {

// What preparing the working copy leaves for the table actions.
struct PreparedFile {
    QString workingCopy;
    QByteArray firstLine;  // UTF-8, whether or not it is data
};

// The labels of the row loop in each of the three table actions.
struct RowLabels {
    int open;
    int read;
    int execute;
    int close;
};
constexpr RowLabels kRowsAfterFirstLineNames{210, 216, 240, 244};
constexpr RowLabels kRowsAfterTypedNames{272, 278, 300, 304};
constexpr RowLabels kAppendedRows{324, 330, 352, 356};

void openForReading(QFile& file) {
    if (QFileInfo(file.fileName()).isDir()) {
        throw Failure(file.fileName() + QStringLiteral(" is a folder, not a file."));
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw Failure(QStringLiteral("Cannot open %1: %2").arg(file.fileName(), file.errorString()));
    }
}

// Streams the source into the working copy: the data lines, each as UTF-8 followed by CR LF. A failure of the
// source or of the copy is reported and the file gets no table action; nothing of it is imported.
std::optional<PreparedFile> prepareWorkingCopy(FileJob& job) {
    ErrorGuard& guard = job.guard;
    guard.step(124, [] {});
    QFile source(job.path);
    LineEnd lineEnd = LineEnd::CarriageReturn;
    if (!guard.step(126, [&] {
            openForReading(source);
            // Without any carriage return the lines can only be ended by line feeds.
            if (!ContainsCarriageReturn(source)) {
                lineEnd = LineEnd::LineFeed;
            }
            if (!source.seek(0)) {
                throw Failure(source.errorString());
            }
        })) {
        return std::nullopt;
    }
    job.run.reading(&source);

    PreparedFile prepared;
    std::optional<WorkingCopyWriter> writer;
    if (!guard.step(174, [&] {
            prepared.workingCopy = WorkingCopyPath();
            writer.emplace(prepared.workingCopy);
        })) {
        return std::nullopt;
    }
    const auto abandon = [&] {
        writer.reset();
        DeleteFileQuietly(prepared.workingCopy);
        return std::nullopt;
    };

    const bool skipFirst = SkipFirstLine(job.options);
    LineReader reader(source, lineEnd, true);
    QByteArray converted;
    qint32 n = 0;
    for (;;) {
        job.run.yield();
        if (job.run.cancelled()) {
            return abandon();
        }
        QByteArrayView line;
        bool more = false;
        if (!guard.step(126, [&] { more = reader.next(line); })) {
            return abandon();
        }
        if (!more) {
            break;
        }
        if (!IsValidUtf8(line)) {
            converted.clear();
            AppendWindows1252AsUtf8(line, converted);
            line = converted;
        }
        if (!(skipFirst && n == 0) && !guard.step(176, [&] { writer->writeLine(line); })) {
            return abandon();
        }
        if (n == 0) {
            prepared.firstLine = line.toByteArray();
        }
        ++n;
    }
    guard.step(148, [&] { source.close(); });
    if (!guard.step(178, [&] { writer->close(); })) {
        return abandon();
    }
    if (n == 0) {
        // An empty file has no first line of its own; another file's must not stand in for it.
        guard.report(170, job.path + QStringLiteral(" holds no lines."));
        return std::nullopt;
    }
    return prepared;
}

// One statement per line of the working copy; an empty line sends nothing. A refused row is reported and
// costs that row only.
void sendRows(FileJob& job, const PreparedFile& prepared, const QString& table, const RowLabels& labels) {
    ErrorGuard& guard = job.guard;
    QFile file(prepared.workingCopy);
    std::optional<LineReader> reader;
    if (!guard.step(labels.open, [&] {
            openForReading(file);
            reader.emplace(file, LineEnd::CarriageReturn);
        })) {
        return;
    }
    job.run.reading(&file, table);
    const QByteArray separator = job.options.separator.toUtf8();
    std::vector<QByteArrayView> fields;
    std::vector<Utf8Value> values;
    for (;;) {
        job.run.yield();
        if (job.run.cancelled()) {
            break;
        }
        QByteArrayView line;
        bool more = false;
        if (!guard.step(labels.read, [&] { more = reader->next(line); }) || !more) {
            break;
        }
        SplitFieldsInto(line, QByteArrayView(separator), fields);
        if (fields.empty()) {
            continue;
        }
        values.clear();
        for (size_t k = 0; k < fields.size(); ++k) {
            values.push_back(FieldValue(qsizetype(k), fields[k]));
        }
        job.run.rowSent(guard.step(labels.execute, [&] { job.connection.insertRowUtf8(table, values); }));
        if (job.run.cancelled()) {
            break;
        }
    }
    // A cancel that came after the last row leaves the table whole.
    QByteArrayView rest;
    bool whole = !job.run.cancelled();
    try {
        whole = whole || !reader->next(rest);
    } catch (const Failure&) {
    }
    if (whole) {
        job.run.tableFilled();
    }
    guard.step(labels.close, [&] {
        file.close();
        job.connection.flush();
    });
}

QString noColumnNames(const FileJob& job) {
    return QStringLiteral("The first line of ") + job.path + QStringLiteral(" gives no column names.");
}

void createTable(FileJob& job, const PreparedFile& prepared) {
    ErrorGuard& guard = job.guard;
    const QString table = TableName(job.options.namePattern, job.index);
    if (guard.test(182, [&] { return job.run.tables().contains(table); })) {
        guard.step(308, [&] { job.tableFree = false; });
        return;
    }
    if (table.contains(u']')) {
        guard.report(182, BracketInNameMessage(table));
        return;
    }
    if (guard.test(184, [&] { return job.options.namePattern.isEmpty(); })) {
        return;
    }
    const QByteArray separator = job.options.separator.toUtf8();
    std::vector<QByteArrayView> fields;
    SplitFieldsInto(QByteArrayView(prepared.firstLine), QByteArrayView(separator), fields);

    if (guard.test(186, [&] { return job.options.headerRule == HeaderRule::FirstLine; })) {
        QStringList names;
        guard.step(188, [&] {
            for (QByteArrayView field : fields) {
                // An empty field gives no column; the test is made before cleaning.
                if (!field.isEmpty()) {
                    names.append(KeepLettersAndDigits(QString::fromUtf8(field)));
                }
            }
        });
        if (names.isEmpty()) {
            guard.report(208, noColumnNames(job));
            return;
        }
        // A table the database refused gets no rows: they would land in whatever table has that name.
        if (!guard.step(208, [&] { job.connection.execute(CreateTableStatement(table, names)); })) {
            return;
        }
        sendRows(job, prepared, table, kRowsAfterFirstLineNames);
        guard.step(246, [&] { job.run.tables().insertAtTop(table); });
    } else if (guard.test(248, [&] { return job.options.headerRule == HeaderRule::Typed; })) {
        if (fields.empty()) {
            guard.report(208, noColumnNames(job));
            return;
        }
        QStringList names;
        QString answer;
        for (size_t j = 0; j < fields.size(); ++j) {
            guard.step(256, [&] {
                answer = job.run.dialogs().input(
                    QStringLiteral("Enter name for column #") + QString::number(j + 1) + u':', kProductName,
                    {});
            });
            guard.step(258, [&] { names.append(KeepLettersAndDigits(answer)); });
            if (answer.isEmpty()) {
                break;
            }
        }
        // A cancelled question means no table: nothing is sent and the name stays free.
        if (answer.isEmpty()) {
            return;
        }
        if (!guard.step(270, [&] { job.connection.execute(CreateTableStatement(table, names)); })) {
            return;
        }
        sendRows(job, prepared, table, kRowsAfterTypedNames);
        guard.step(306, [&] { job.run.tables().insertAtTop(table); });
    }
}

void appendToTable(FileJob& job, const PreparedFile& prepared) {
    ErrorGuard& guard = job.guard;
    const QString table = job.options.appendTable.value_or(QString());
    if (table.contains(u']')) {
        guard.report(312, BracketInNameMessage(table));
        return;
    }
    int columns = 0;
    // Without the column count nothing can be checked, so nothing is sent.
    if (!guard.step(312, [&] { columns = job.connection.columnCount(table); })) {
        return;
    }
    QFile copy(prepared.workingCopy);
    std::optional<LineReader> reader;
    if (!guard.step(314, [&] {
            openForReading(copy);
            reader.emplace(copy, LineEnd::CarriageReturn);
        })) {
        return;
    }
    // A file without data lines counts as 0 fields.
    QByteArrayView line;
    if (!guard.step(316, [&] { reader->next(line); })) {
        return;
    }
    const QByteArray separator = job.options.separator.toUtf8();
    std::vector<QByteArrayView> fields;
    SplitFieldsInto(line, QByteArrayView(separator), fields);
    const qsizetype fieldCount = qsizetype(fields.size());
    reader.reset();
    guard.step(320, [&] { copy.close(); });

    if (guard.test(322, [&] { return columns == fieldCount; })) {
        sendRows(job, prepared, table, kAppendedRows);
    } else {
        guard.step(358, [&] {
            job.run.dialogs().message(
                MismatchMessage(job.path, job.options.separator, fieldCount, table, columns));
        });
    }
}

}  // namespace

void importFile(FileJob& job) {
    const std::optional<PreparedFile> prepared = prepareWorkingCopy(job);
    if (!prepared || job.run.cancelled()) {
        return;
    }
    if (job.guard.test(180, [&] { return job.options.mode == TableMode::Create; })) {
        createTable(job, *prepared);
    } else if (job.guard.test(310, [&] { return job.options.mode == TableMode::Append; })) {
        appendToTable(job, *prepared);
    }
}

}  // namespace lodestave
