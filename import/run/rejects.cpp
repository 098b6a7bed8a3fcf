#include "import/run/rejects.h"

#include "core/failure.h"
#include "import/read/records.h"
#include "import/read/working_copy.h"
#include "import/run/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <algorithm>
#include <optional>

namespace lodestave {

namespace {

// The records of a source file that go to its rejects file, by the line they begin on: the first line
// when it was not data, the refused rows, and the rows not stored. The refused lines are copied only when
// they were not refused in order.
class RejectedLines {
  public:
    RejectedLines(const FileOutcome& file, bool firstLineIsHeader)
        : file_(file), firstLineIsHeader_(firstLineIsHeader), refused_(&file.refused.lines()) {
        if (!std::is_sorted(refused_->begin(), refused_->end())) {
            sorted_ = *refused_;
            std::sort(sorted_.begin(), sorted_.end());
            refused_ = &sorted_;
        }
    }
    bool operator()(qint64 line) const {
        return (firstLineIsHeader_ && line == 1) ||
               std::binary_search(refused_->begin(), refused_->end(), line) ||
               (file_.rowsNotStored > 0 && line >= file_.notStoredFrom &&
                (file_.notStoredTo == 0 || line <= file_.notStoredTo));
    }

  private:
    const FileOutcome& file_;
    const bool firstLineIsHeader_;
    const std::vector<qint64>* refused_;
    std::vector<qint64> sorted_;
};

// The text back in Windows-1252, as the automatic rules read it (the five bytes that code page leaves
// undefined stand for the code points of the same value). False when a character has no byte there.
bool appendAsWindows1252(QStringView text, QByteArray& out) {
    static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out += char(u);
            continue;
        }
        const auto at = std::find(std::begin(high), std::end(high), u);
        if (at == std::end(high)) {
            return false;
        }
        out += char(0x80 + (at - std::begin(high)));
    }
    return true;
}

// Writes records to the rejects file after the source's byte-order mark, each in the source's encoding
// with its own line end. A source decoded as a whole gets its records in its own encoding again, so that
// the mark makes it read the same way; so does one whose lines were decoded from a chosen encoding. With the
// automatic rules, a record read as Windows-1252 is written in it again, any other as the UTF-8 it was.
class RejectsWriter {
  public:
    RejectsWriter(QFile& out, const SourceForm& form) : out_(out), form_(form) {
        const QString& encoding = form.wholeEncoding().isEmpty() ? form.lineEncoding() : form.wholeEncoding();
        if (!encoding.isEmpty()) {
            toSource_.emplace(encoding.toLatin1().constData());
            if (!toSource_->isValid()) {
                throw Failure(QStringLiteral("%1 cannot be written in %2").arg(out.fileName(), encoding));
            }
        }
        writeAll(out_, form.mark());
    }
    // The first line as it was read: the source's bytes, or their UTF-8 when it was decoded as a whole.
    void putFirstLine(QByteArrayView raw) {
        if (form_.wholeEncoding().isEmpty()) {
            writeAll(out_, raw);
        } else {
            writeAll(out_, QByteArray(toSource_->encode(QString::fromUtf8(raw))));
        }
    }
    // A record of the working copy, as the source held it.
    void put(QByteArrayView text, qint64 line) {
        const SourceForm::Form form = form_.formOf(line);
        const QByteArrayView end = lineEndBytes(form.end);
        if (toSource_) {
            writeAll(out_, QByteArray(toSource_->encode(QString::fromUtf8(text) + QString::fromLatin1(end))));
            return;
        }
        bytes_.truncate(0);
        // A record that Windows-1252 cannot hold whole (one of its lines was UTF-8) stays the UTF-8 it was
        // read as: the automatic rules read either back as the same text, so the same values are imported.
        if (!(form.windows1252 && appendAsWindows1252(QString::fromUtf8(text), bytes_))) {
            bytes_.truncate(0);
            bytes_.append(text);
        }
        bytes_.append(end);
        writeAll(out_, bytes_);
    }

  private:
    QFile& out_;
    const SourceForm& form_;
    std::optional<QStringEncoder> toSource_;
    QByteArray bytes_;
};

}  // namespace

QString stagedRejectsPath(int index) {
    return workingCopyPath() + QStringLiteral(".rejects-%1").arg(index);
}

void removeStagedRejects() {
    const QFileInfo copy(workingCopyPath());
    const QDir folder = copy.dir();
    for (const QString& name :
         folder.entryList({copy.fileName() + QStringLiteral(".rejects-*")}, QDir::Files | QDir::System)) {
        QFile::remove(folder.filePath(name));
    }
}

void stageRejects(const FileOutcome& file, bool firstLineIsHeader, CopyReader& copy, const SourceForm& form,
                  const QString& path, const std::function<void()>& yield) {
    const RejectedLines wanted(file, firstLineIsHeader);
    // Removing first and then creating exclusively never writes through a link planted at the path.
    QFile::remove(path);
    QFile out(path);
    openPrivate(out);
    try {
        RejectsWriter writer(out, form);
        if (firstLineIsHeader && form.firstLine()) {
            writer.putFirstLine(*form.firstLine());
        }
        SourceRecord record;
        while (copy.next(record)) {
            yield();
            if (wanted(record.line)) {
                // A record whose quote the file never closes holds the line ends it had, and the copy's
                // own end after them.
                writer.put(
                    record.quoteOpen && record.text.endsWith("\r\n") ? record.text.chopped(2) : record.text,
                    record.line);
            }
        }
        finish(out);
    } catch (...) {
        out.remove();
        throw;
    }
}

}  // namespace lodestave
