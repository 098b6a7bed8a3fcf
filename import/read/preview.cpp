#include "import/read/preview.h"

#include "core/failure.h"
#include "import/read/header_names.h"
#include "import/read/line_reader.h"
#include "import/read/records.h"
#include "import/read/source_file.h"
#include "import/read/text_encoding.h"
#include "import/read/text_functions.h"

#include <QBuffer>
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <map>

namespace lodestave {

namespace {

QStringList numbered(const QString& prefix, qsizetype count) {
    QStringList names;
    for (qsizetype k = 1; k <= count; ++k) {
        names << prefix + QString::number(k);
    }
    return names;
}

// The names a new table gets from its first line: each field that is not empty, cleaned; when the line only
// names the columns, one name per field as the table will get it; or, when the names are typed at the
// import, one question per field.
QStringList newTableColumns(const ImportOptions& options, const std::vector<QByteArrayView>& fields) {
    if (options.headerRule == HeaderRule::Typed) {
        return numbered(QStringLiteral("Column #"), qsizetype(fields.size()));
    }
    QStringList names;
    if (options.headerOnly) {
        for (const QByteArray& name : headerColumnNames(fields)) {
            names << QString::fromUtf8(name);
        }
        return names;
    }
    for (const QByteArrayView field : fields) {
        if (!field.isEmpty()) {
            names << QString::fromUtf8(keepLettersAndDigitsUtf8(field));
        }
    }
    return names;
}

// Where each field of a line that names the columns goes when appending: the table's column of its name, as
// the run matches them. A field that names none, or a column named before, keeps its own text and is marked.
void matchFirstLine(const std::vector<QByteArrayView>& fields, const QStringList& table,
                    FilePreview& preview) {
    QList<QByteArray> written;
    for (const QByteArrayView field : fields) {
        written << field.toByteArray();
    }
    const ColumnMatch match = matchColumnNames(written, table);
    preview.unknownNames = match.unknown;
    for (qsizetype k = 0; k < written.size(); ++k) {
        const bool known = !match.columns[k].isEmpty();
        preview.columns << (known ? match.columns[k] : QString::fromUtf8(written[k]));
        preview.unknown.push_back(!known);
    }
}

std::vector<SqlValue> sqlValues(const std::vector<Utf8Value>& values) {
    std::vector<SqlValue> result;
    result.reserve(values.size());
    for (const Utf8Value& value : values) {
        result.push_back(value ? SqlValue(QString::fromUtf8(*value)) : std::nullopt);
    }
    return result;
}

// Reads the first records of a file into its preview, as the import would read them.
class PreviewReader {
  public:
    // With a sink the records are handed to it rather than kept, those read before the reading started over
    // for the silentStartOvers time left out.
    PreviewReader(const QString& path, const ImportOptions& options,
                  const std::optional<QStringList>& tableColumns, PreviewSink sink = {},
                  int silentStartOvers = 0)
        : path_(path),
          options_(options),
          tableColumns_(tableColumns),
          creating_(options.mode == TableMode::Create),
          separator_(options.separator.toUtf8()),
          splitter_(separator_, options.quotes),
          sink_(std::move(sink)),
          silentStartOvers_(silentStartOvers) {}

    int startOvers() const { return startOvers_; }

    FilePreview read(int count) {
        try {
            QFile file(path_);
            openRegularFile(file);
            SourceText text(file, path_, options_.encoding);
            SourceReader reader(text, separator_, options_.quotes, path_);
            SourceRecord record;
            while (taken_ < count) {
                const SourceReader::Step step = reader.next(record);
                if (step == SourceReader::Step::End) {
                    break;
                }
                if (step == SourceReader::Step::StartOver) {
                    preview_ = FilePreview();
                    first_ = true;
                    taken_ = 0;
                    ++startOvers_;
                } else if (!take(record)) {
                    break;
                }
            }
        } catch (const Failure& failure) {
            preview_.problem = failure.description();
        }
        if (!creating_ && preview_.columns.isEmpty() && tableColumns_) {
            preview_.columns = *tableColumns_;
        }
        return std::move(preview_);
    }

  private:
    // False when the preview ends with the record.
    bool take(const SourceRecord& record) {
        if (first_) {
            first_ = false;
            if (record.quoteOpen) {
                // The import reports such a file and reads nothing of it.
                preview_.problem = openQuoteMessage(record.line, path_);
                return false;
            }
            nameColumns(record);
            if (SkipFirstLine(options_)) {
                return true;
            }
        }
        if (options_.padShortRows && !preview_.columns.isEmpty()) {
            splitter_.padTo(size_t(preview_.columns.size()));
        }
        if (creating_ && options_.typesFromData && !record.quoteOpen) {
            preview_.types.addRow(splitter_.fields(record.text));  // as the run learns them
        }
        const std::vector<Utf8Value>& values = splitter_.values(record.text);
        if (values.empty()) {
            return true;  // an empty line sends nothing
        }
        if (!creating_ && preview_.columns.isEmpty()) {
            preview_.columns = numbered(QStringLiteral("Column"), qsizetype(values.size()));
        }
        ++taken_;
        PreviewRecord taken{record.line, sqlValues(values), record.quoteOpen, splitter_.padded()};
        if (!sink_) {
            preview_.records.push_back(std::move(taken));
        } else if (startOvers_ >= silentStartOvers_) {
            sink_(preview_.columns, taken);
        }
        return true;
    }

    // The column names from the first line, before any padding.
    void nameColumns(const SourceRecord& record) {
        const std::vector<QByteArrayView>& fields = splitter_.fields(record.text);
        if (creating_) {
            preview_.columns = newTableColumns(options_, fields);
        } else if (options_.headerOnly && tableColumns_) {
            matchFirstLine(fields, *tableColumns_, preview_);
        } else if (options_.headerOnly) {
            for (const QByteArrayView field : fields) {
                preview_.columns << QString::fromUtf8(field);
            }
        } else if (tableColumns_) {
            preview_.columns = *tableColumns_;
        }
    }

    const QString& path_;
    const ImportOptions& options_;
    const std::optional<QStringList>& tableColumns_;
    const bool creating_;
    const QByteArray separator_;
    RecordSplitter splitter_;
    const PreviewSink sink_;
    const int silentStartOvers_;
    bool first_ = true;
    int taken_ = 0;
    int startOvers_ = 0;
    FilePreview preview_;
};

}  // namespace

FilePreview previewFile(const QString& path, const ImportOptions& options, int count,
                        const std::optional<QStringList>& tableColumns) {
    return PreviewReader(path, options, tableColumns).read(count);
}

// A first reading keeps nothing and learns whether the lines end at carriage returns, which the reader only
// knows at the end of the file; the second hands over only the records of the reading that counts.
FilePreview previewFile(const QString& path, const ImportOptions& options, int count, const PreviewSink& sink,
                        const std::optional<QStringList>& tableColumns) {
    PreviewReader first(path, options, tableColumns, [](const QStringList&, const PreviewRecord&) {});
    first.read(count);
    return PreviewReader(path, options, tableColumns, sink, first.startOvers()).read(count);
}

namespace {

constexpr qint64 kDetectBytes = 64 * 1024;
// Records weighed for the separator and the header.
constexpr int kDetectRecords = 100;

// How natural the text reads as words: a word (a run of letters) holding a letter beyond ASCII counts for
// the reading when its letters are of one script, in lower case, upper case or capitalised, and, in Latin
// script, mostly ASCII; against it otherwise.
int wordScore(const QString& text) {
    int score = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text[i].isLetter()) {
            ++i;
            continue;
        }
        const qsizetype begin = i;
        while (i < text.size() && text[i].isLetter()) {
            ++i;
        }
        const QStringView word = QStringView(text).sliced(begin, i - begin);
        const qsizetype beyondAscii =
            std::count_if(word.begin(), word.end(), [](QChar c) { return c.unicode() > 0x7F; });
        if (beyondAscii == 0) {
            continue;
        }
        const QChar::Script script = word[0].script();
        const bool oneScript =
            std::all_of(word.begin(), word.end(), [&](QChar c) { return c.script() == script; });
        const QStringView rest = word.sliced(1);
        const bool restLower = std::none_of(rest.begin(), rest.end(), [](QChar c) { return c.isUpper(); });
        const bool allUpper = std::none_of(word.begin(), word.end(), [](QChar c) { return c.isLower(); });
        const bool usualCase = restLower || allUpper;
        const bool mostlyAscii = script != QChar::Script_Latin || beyondAscii * 2 <= word.size();
        score += oneScript && usualCase && mostlyAscii ? 1 : -1;
    }
    return score;
}

QString guessEncoding(QByteArrayView head, bool cut) {
    static const QByteArrayView kMarks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF",
                                            QByteArrayView("\0\0\xFE\xFF", 4)};
    if (std::any_of(std::begin(kMarks), std::end(kMarks),
                    [&](QByteArrayView m) { return head.startsWith(m); })) {
        return kAutomaticEncoding;
    }
    if (QString utf16 = unmarkedUtf16(head); !utf16.isEmpty()) {
        return utf16;
    }
    // A character the 64 KiB cut in two is no fault of the file.
    for (qsizetype drop = 0; drop <= (cut ? 3 : 0) && drop <= head.size(); ++drop) {
        if (isValidUtf8(head.first(head.size() - drop))) {
            return kAutomaticEncoding;
        }
    }
    // Windows-1252, which the automatic rules read, unless another 8-bit reading gives clearly better words.
    QString best = kAutomaticEncoding;
    int bestScore = 0;
    for (const char* name : {"Windows-1252", "Windows-1251", "KOI8-R"}) {
        QStringDecoder decoder(name);
        if (!decoder.isValid()) {
            continue;
        }
        const int score = wordScore(decoder.decode(head));
        if (best == kAutomaticEncoding && qstrcmp(name, "Windows-1252") == 0) {
            bestScore = score;
        } else if (score > bestScore) {
            best = QString::fromLatin1(name);
            bestScore = score;
        }
    }
    return best;
}

// The records of the head as one reading gives them; a record cut by the end of the head is left out.
std::vector<std::vector<QString>> readRecords(const QByteArray& head, bool cut, const QString& encoding,
                                              const QString& separator, bool quotes) {
    std::vector<std::vector<QString>> records;
    QByteArray bytes = head;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        SourceText text(buffer, QString(), encoding);
        const QByteArray sep = separator.toUtf8();
        SourceReader reader(text, sep, quotes, QString());
        RecordSplitter splitter(sep, quotes);
        SourceRecord record;
        while (int(records.size()) <= kDetectRecords) {
            const SourceReader::Step step = reader.next(record);
            if (step == SourceReader::Step::End) {
                break;
            }
            if (step == SourceReader::Step::StartOver) {
                records.clear();
                continue;
            }
            if (record.quoteOpen) {
                break;
            }
            std::vector<QString> fields;
            for (const QByteArrayView field : splitter.fields(record.text)) {
                fields.push_back(QString::fromUtf8(field));
            }
            if (!fields.empty()) {
                records.push_back(std::move(fields));
            }
        }
    } catch (const Failure&) {
        cut = true;  // what was read before the fault still counts
    }
    if (cut && !records.empty()) {
        records.pop_back();
    }
    return records;
}

// The most frequent field count and the share of records that have it.
std::pair<size_t, double> commonFieldCount(const std::vector<std::vector<QString>>& records) {
    std::map<size_t, int> counts;
    for (const auto& record : records) {
        ++counts[record.size()];
    }
    const auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
    });
    return most == counts.end()
               ? std::pair<size_t, double>{0, 0.0}
               : std::pair<size_t, double>{most->first, double(most->second) / double(records.size())};
}

bool isNumber(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^\\s*[+-]?(\\d+([.,]\\d*)?|[.,]\\d+)([eE][+-]?\\d+)?\\s*$"));
    return number.match(text).hasMatch();
}

// Records weighed for a first line longer than the rest.
constexpr size_t kHeaderRecords = 50;

// YYYY-MM-DD, or YYYY-MM-DD HH:MM[:SS[.fff]], of a day and time that exist.
bool isIsoDate(const QString& text) {
    static const QRegularExpression date(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?: (\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.\\d{1,3})?)?)?$"));
    const QRegularExpressionMatch m = date.match(text);
    if (!m.hasMatch()) {
        return false;
    }
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return day.isValid() &&
           QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()).isValid();
}

bool isNumberOrDate(const QString& text) {
    return isNumber(text) || isIsoDate(text);
}

// Every field of the first line is text while some column below holds numbers or dates only (its empty
// fields aside): names above values.
bool namesAboveValues(const std::vector<std::vector<QString>>& records) {
    const std::vector<QString>& first = records[0];
    if (std::any_of(first.begin(), first.end(), isNumberOrDate)) {
        return false;
    }
    for (size_t k = 0; k < first.size(); ++k) {
        bool some = false;
        bool all = true;
        for (size_t r = 1; r < records.size() && all; ++r) {
            if (k < records[r].size() && !records[r][k].isEmpty()) {
                some = true;
                all = isNumberOrDate(records[r][k]);
            }
        }
        if (some && all) {
            return true;
        }
    }
    return false;
}

// The first line has more fields than the usual record and none of the first records has more: names for
// columns that older rows leave out.
bool longestFirstLine(const std::vector<std::vector<QString>>& records, size_t usual) {
    const size_t names = records[0].size();
    const auto end = records.begin() + qsizetype(std::min(records.size(), kHeaderRecords));
    return names > usual && std::all_of(records.begin(), end,
                                        [&](const std::vector<QString>& r) { return r.size() <= names; });
}

// Each column whose values below the first line are all numbers, or all of one length, votes for a header
// when the first line's field there is not a number, or of another length; against it otherwise.
int headerVotes(const std::vector<std::vector<QString>>& records, size_t fields) {
    int votes = 0;
    for (size_t k = 0; k < fields; ++k) {
        bool allNumbers = true;
        qsizetype length = -1;
        bool oneLength = true;
        for (size_t r = 1; r < records.size(); ++r) {
            if (records[r].size() != fields) {
                continue;
            }
            const QString& value = records[r][k];
            allNumbers = allNumbers && isNumber(value);
            oneLength = oneLength && (length < 0 || value.size() == length);
            length = value.size();
        }
        const QString& name = records[0][k];
        if (allNumbers) {
            votes += isNumber(name) ? -1 : 1;
        } else if (oneLength) {
            votes += name.size() != length ? 1 : -1;
        }
    }
    return votes;
}

// A first line of names, none empty: one longer than the rest, or text above numbers or dates, or, when it
// has the usual number of fields, one the columns vote for.
bool looksLikeHeader(const std::vector<std::vector<QString>>& records, size_t fields) {
    if (records.size() < 2 ||
        std::any_of(records[0].begin(), records[0].end(), [](const QString& f) { return f.isEmpty(); })) {
        return false;
    }
    return longestFirstLine(records, fields) || namesAboveValues(records) ||
           (records[0].size() == fields && headerVotes(records, fields) > 0);
}

bool anyFieldBeginsWithQuote(const std::vector<std::vector<QString>>& records) {
    return std::any_of(records.begin(), records.end(), [](const std::vector<QString>& record) {
        return std::any_of(record.begin(), record.end(), [](const QString& f) { return f.startsWith(u'"'); });
    });
}

// The first bytes of the file, and whether there is more.
struct Head {
    QByteArray bytes;
    bool cut = false;
};

Head readHead(const QString& path) {
    QFile file(path);
    openRegularFile(file);
    Head head{file.read(kDetectBytes)};
    if (head.bytes.isNull() && file.error() != QFileDevice::NoError) {
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    head.cut = !file.atEnd();
    return head;
}

// The separator in use first, then the common ones.
QStringList candidateSeparators(const QString& currentSeparator) {
    QStringList separators{currentSeparator};
    for (const char* candidate : {",", ";", "\t", "|"}) {
        if (!separators.contains(QLatin1String(candidate))) {
            separators << QString::fromLatin1(candidate);
        }
    }
    return separators;
}

}  // namespace

TextFormatGuess detectTextFormat(const QString& path, const QString& currentSeparator) {
    const auto [head, cut] = readHead(path);
    TextFormatGuess guess{currentSeparator, false, false, guessEncoding(head, cut)};
    // The reading that splits the records most evenly, then into the most fields; quotes are weighed only
    // when some field begins with a quotation mark, and win a tie.
    double bestShare = 0.0;
    size_t bestFields = 1;
    std::vector<std::vector<QString>> chosen;
    const auto weigh = [&](std::vector<std::vector<QString>> records, const QString& separator, bool quotes) {
        const auto [fields, share] = commonFieldCount(records);
        if (fields >= 2 && (share > bestShare || (share == bestShare && fields > bestFields))) {
            bestShare = share;
            bestFields = fields;
            guess.separator = separator;
            guess.quotes = quotes;
            chosen = std::move(records);
        }
    };
    for (const QString& separator : candidateSeparators(currentSeparator)) {
        if (separator.isEmpty()) {
            continue;
        }
        std::vector<std::vector<QString>> literal = readRecords(head, cut, guess.encoding, separator, false);
        if (anyFieldBeginsWithQuote(literal)) {
            weigh(readRecords(head, cut, guess.encoding, separator, true), separator, true);
        }
        weigh(std::move(literal), separator, false);
    }
    guess.header = looksLikeHeader(chosen, bestFields);
    return guess;
}

}  // namespace lodestave
