#include "import/read/column_types.h"

#include "db/server_charset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace lodestave {

namespace {

// The digits a double gives back unchanged: a number of more digits stored as one would change.
constexpr int kDoubleDigits = 15;
// The most digits of ASE's numeric.
constexpr int kNumericDigits = 38;
// The earliest year ASE's datetime holds.
constexpr int kDatetimeFirstYear = 1753;

// What one value is.
struct ValueFacts {
    ColumnKind kind = ColumnKind::Text;
    bool needsBigint = false;
    bool beyondBigint = false;
    int whole = 0;     // digits before the point
    int fraction = 0;  // digits after it
    bool fractionRounds = false;
    int year = 0;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int digitValue(char c) {
    return c - '0';
}

qsizetype skipDigits(QByteArrayView v, qsizetype at) {
    while (at < v.size() && isDigit(v[at])) {
        ++at;
    }
    return at;
}

// Whether the digits (no sign, no leading zero) are at most the limit, written the same way.
bool atMost(QByteArrayView digits, QByteArrayView limit) {
    if (digits.size() != limit.size()) {
        return digits.size() < limit.size();
    }
    return std::memcmp(digits.data(), limit.data(), size_t(digits.size())) <= 0;
}

void classifyWhole(QByteArrayView digits, bool negative, ValueFacts& facts) {
    facts.kind = ColumnKind::Integer;
    if (digits.size() < 10) {
        return;  // within 32 bits, whatever its sign
    }
    facts.needsBigint = !atMost(digits, negative ? "2147483648" : "2147483647");
    facts.beyondBigint = !atMost(digits, negative ? "9223372036854775808" : "9223372036854775807");
}

// The exponent from `at`: e or E, an optional sign, digits; where it ends, or -1 when it is no exponent.
qsizetype exponentEnd(QByteArrayView v, qsizetype at) {
    ++at;
    if (at < v.size() && (v[at] == '+' || v[at] == '-')) {
        ++at;
    }
    const qsizetype end = skipDigits(v, at);
    return end == at ? -1 : end;
}

bool isFiniteDouble(QByteArrayView v) {
    double value = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value);
    return error == std::errc() && end == v.data() + v.size() && std::isfinite(value);
}

// The rest of a number whose whole digits end at `at`, before the end: a point and its digits, an exponent.
void classifyFraction(QByteArrayView v, bool negative, qsizetype at, ValueFacts& facts) {
    const qsizetype wholeFrom = negative ? 1 : 0;
    if (v[at] == '.') {
        const qsizetype fractionFrom = at + 1;
        at = skipDigits(v, fractionFrom);
        facts.fraction = int(at - fractionFrom);
        if (facts.fraction == 0) {
            return;
        }
    }
    const qsizetype mantissaEnd = at;
    const bool exponent = at < v.size() && (v[at] == 'e' || v[at] == 'E');
    if (exponent) {
        at = exponentEnd(v, at);
    }
    if (at != v.size()) {
        return;
    }
    const QByteArrayView mantissa = v.sliced(wholeFrom, mantissaEnd - wholeFrom);
    if (negative &&
        std::none_of(mantissa.begin(), mantissa.end(), [](char c) { return c >= '1' && c <= '9'; })) {
        return;
    }
    if (exponent) {
        facts.kind = isFiniteDouble(v) ? ColumnKind::Float : ColumnKind::Text;
    } else {
        facts.kind = ColumnKind::Decimal;
    }
}

// A number as a number column writes it back: an optional minus, digits without a leading zero (a lone 0
// before the point is one), a point with digits on both sides, an exponent. Anything written otherwise would
// change when stored, so it is text: 007 (a postal code), +5 and -0 (a sign the number drops), .5, 5.,
// blanks. Trailing zeros after the point are no change: numeric(p,s) writes them back, and the value is the
// same where a type drops them.
ValueFacts classifyNumber(QByteArrayView v) {
    ValueFacts facts;
    const bool negative = v.front() == '-';
    const qsizetype wholeFrom = negative ? 1 : 0;
    const qsizetype at = skipDigits(v, wholeFrom);
    facts.whole = int(at - wholeFrom);
    if (facts.whole == 0 || (facts.whole > 1 && v[wholeFrom] == '0')) {
        return facts;
    }
    if (at < v.size()) {
        classifyFraction(v, negative, at, facts);
    } else if (!negative || v[wholeFrom] != '0') {  // a whole number: text only when it is -0
        classifyWhole(v.sliced(wholeFrom), negative, facts);
    }
    return facts;
}

int daysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int twoDigits(QByteArrayView v, qsizetype at) {
    return digitValue(v[at]) * 10 + digitValue(v[at + 1]);
}

// Unrolled: the dates of a column are checked on every row.
template <typename... At>
bool digitsAt(QByteArrayView v, At... at) {
    return (isDigit(v[at]) && ...);
}

// Whether ASE's datetime, kept in 1/300 s, gives the milliseconds back.
bool datetimeKeeps(int milliseconds) {
    const int ticks = (milliseconds * 3 + 5) / 10;
    return (ticks * 10 + 1) / 3 == milliseconds;
}

// HH:MM[:SS[.f, .ff or .fff]], a real time of day.
bool readTime(QByteArrayView t, ValueFacts& facts) {
    if (t.size() < 5 || t[2] != ':' || !digitsAt(t, 0, 1, 3, 4) || twoDigits(t, 0) > 23 ||
        twoDigits(t, 3) > 59) {
        return false;
    }
    if (t.size() == 5) {
        return true;
    }
    if (t.size() < 8 || t[5] != ':' || !digitsAt(t, 6, 7) || twoDigits(t, 6) > 59) {
        return false;
    }
    if (t.size() == 8) {
        return true;
    }
    const qsizetype digits = t.size() - 9;
    if (t[8] != '.' || digits < 1 || digits > 3 || skipDigits(t, 9) != t.size()) {
        return false;
    }
    int milliseconds = 0;
    for (qsizetype at = 9; at < 12; ++at) {
        milliseconds = milliseconds * 10 + (at < t.size() ? digitValue(t[at]) : 0);
    }
    facts.fractionRounds = !datetimeKeeps(milliseconds);
    return true;
}

// YYYY-MM-DD, a real calendar date, optionally followed by one blank and a time of day.
ValueFacts classifyDate(QByteArrayView v) {
    ValueFacts facts;
    if (v.size() < 10 || v[4] != '-' || v[7] != '-' || !digitsAt(v, 0, 1, 2, 3, 5, 6, 8, 9)) {
        return facts;
    }
    const int year = twoDigits(v, 0) * 100 + twoDigits(v, 2);
    const int month = twoDigits(v, 5);
    const int day = twoDigits(v, 8);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return facts;
    }
    facts.year = year;
    if (v.size() == 10) {
        facts.kind = ColumnKind::Date;
    } else if (v[10] == ' ' && readTime(v.sliced(11), facts)) {
        facts.kind = ColumnKind::DateTime;
    }
    return facts;
}

ValueFacts classify(QByteArrayView v) {
    if (v.size() >= 10 && v[4] == '-' && isDigit(v.front())) {
        return classifyDate(v);
    }
    if (v.front() == '-' || isDigit(v.front())) {
        return classifyNumber(v);
    }
    return {};
}

bool isNumber(ColumnKind kind) {
    return kind == ColumnKind::Integer || kind == ColumnKind::Decimal || kind == ColumnKind::Float;
}

bool isDate(ColumnKind kind) {
    return kind == ColumnKind::Date || kind == ColumnKind::DateTime;
}

ColumnKind widened(ColumnKind column, ColumnKind value) {
    if (column == ColumnKind::Empty || column == value) {
        return value;
    }
    if (isNumber(column) && isNumber(value)) {
        return std::max(column, value);
    }
    if (isDate(column) && isDate(value)) {
        return ColumnKind::DateTime;
    }
    return ColumnKind::Text;
}

void record(ColumnFacts& column, const ValueFacts& value) {
    if (isDate(value.kind)) {
        column.earliestYear = std::min(column.earliestYear, value.year);
        column.fractionRounds = column.fractionRounds || value.fractionRounds;
        return;
    }
    if (value.kind == ColumnKind::Integer) {
        column.wholeDigits = std::max(column.wholeDigits, value.whole);
        column.needsBigint = column.needsBigint || value.needsBigint;
        column.beyondBigint = column.beyondBigint || value.beyondBigint;
    } else {
        column.fractionDigits = std::max(column.fractionDigits, value.whole + value.fraction);
        column.scale = std::max(column.scale, value.fraction);
    }
    column.integerDigits = std::max(column.integerDigits, value.whole);
}

qint64 utf8Characters(QByteArrayView v) {
    return std::count_if(v.begin(), v.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

TextLength textLengthIn(ServerCharset& charset, const QString& name) {
    const QString set = name.trimmed().toLower();
    if (set.isEmpty() || set == QLatin1String("utf8")) {
        return {};
    }
    // The sets of more than one byte a character; every other set takes one (a set not known here holds
    // plain ASCII only, and any other character is refused before it is sent).
    struct Wide {
        const char* name;
        int bytes;
    };
    constexpr Wide kWide[] = {{"sjis", 2},  {"cp932", 2}, {"eucksc", 2}, {"cp949", 2},  {"cp936", 2},
                              {"cp950", 2}, {"big5", 2},  {"eucgb", 2},  {"eucjis", 3}, {"gb18030", 4}};
    const auto* wide = std::find_if(std::begin(kWide), std::end(kWide),
                                    [&set](const Wide& w) { return set == QLatin1String(w.name); });
    return {[&charset](QByteArrayView text) { return charset.length(text); },
            wide == std::end(kWide) ? 1 : wide->bytes};
}

ColumnTypes::ColumnTypes(TextLength length) : length_(std::move(length)) {}

namespace {

// What a value of a column not yet known to be text tells of it. Kept out of line, so that the loop over a
// row's values stays small for the text columns.
Q_NEVER_INLINE void learn(ColumnFacts& facts, QByteArrayView value) {
    const ValueFacts valueFacts = classify(value);
    facts.kind = widened(facts.kind, valueFacts.kind);
    if (facts.kind != ColumnKind::Text) {
        record(facts, valueFacts);
    }
}

}  // namespace

// Every value of every row passes here: a value of a text column, most of them, takes a comparison or two.
inline void ColumnTypes::add(ColumnFacts& facts, QByteArrayView value) const {
    if (value.isEmpty()) {
        return;
    }
    const qint64 size = value.size();
    facts.longestBytes = std::max(facts.longestBytes, size);
    if (length_.bytes) {
        countServerBytes(facts, value);
    } else {
        facts.longestServerBytes = facts.longestBytes;
    }
    if (facts.kind != ColumnKind::Text) {
        learn(facts, value);
    }
}

void ColumnTypes::addRow(std::span<const QByteArrayView> fields) {
    if (fields.size() > columns_.size()) {
        columns_.resize(fields.size());
    }
    ColumnFacts* facts = columns_.data();
    for (const QByteArrayView field : fields) {
        add(*facts++, field);
    }
}

void ColumnTypes::addRow(std::span<const Utf8Value> fields) {
    if (fields.size() > columns_.size()) {
        columns_.resize(fields.size());
    }
    ColumnFacts* facts = columns_.data();
    for (const Utf8Value& field : fields) {
        if (field) {
            add(*facts, *field);
        }
        ++facts;
    }
}

void ColumnTypes::countServerBytes(ColumnFacts& facts, QByteArrayView value) const {
    const qint64 size = value.size();
    // No character takes more than that many bytes, nor fewer than one UTF-8 byte.
    const qint64 most = length_.mostBytesPerCharacter;
    if (size * most <= facts.longestServerBytes) {
        return;
    }
    if (isPlainAscii(value)) {
        facts.longestServerBytes = std::max(facts.longestServerBytes, size);
    } else if (utf8Characters(value) * most > facts.longestServerBytes) {
        facts.longestServerBytes = std::max(facts.longestServerBytes, length_.bytes(value));
    }
}

namespace {

// ASE's limits for a page size: the longest row of an allpages-locked table, of a data-only-locked one, and
// the longest variable-length column of either.
struct PageLimits {
    int page;
    qint64 allpagesRow;
    qint64 dataOnlyRow;
    qint64 column;
};
constexpr PageLimits kPageLimits[] = {{2048, 1962, 1964, 1948},
                                      {4096, 4010, 4012, 3988},
                                      {8192, 8096, 8108, 8058},
                                      {16384, 16298, 16300, 16228}};
// In a data-only-locked row no column may start past this offset.
constexpr qint64 kDataOnlyOffset = 8191;

// The limits of the largest page size listed that is not larger (a size not listed is one of them with room
// to spare: the smallest one when below all).
const PageLimits& limitsFor(int maxPageSize) {
    const PageLimits* found = &kPageLimits[0];
    for (const PageLimits& limits : kPageLimits) {
        if (limits.page <= maxPageSize) {
            found = &limits;
        }
    }
    return *found;
}

// The bytes of ASE's numeric(p, s): a sign byte and the magnitude.
qint64 numericBytes(int precision) {
    return 1 + qint64(std::ceil(precision * std::log2(10.0) / 8));
}

// The most bytes a value of the ASE type takes in a row; a text column keeps a 16-byte pointer there.
qint64 aseColumnBytes(QByteArrayView type) {
    const qsizetype open = type.indexOf('(');
    const QByteArrayView base = open < 0 ? type : type.first(open);
    // The length of a varchar, the precision of a numeric: the digits after the parenthesis.
    const QByteArrayView inside = open < 0 ? QByteArrayView() : type.sliced(open + 1);
    const qint64 size = inside.first(skipDigits(inside, 0)).toLongLong();
    if (base == "varchar") {
        return size;
    }
    if (base == "numeric") {
        return numericBytes(int(size));
    }
    if (base == "int" || base == "date") {
        return 4;
    }
    return base == "text" ? 16 : 8;  // bigint, float, datetime
}

bool floatKeeps(const ColumnFacts& c) {
    return std::max(c.wholeDigits, c.fractionDigits) <= kDoubleDigits;
}

QByteArray varchar(qint64 length) {
    return "varchar(" + QByteArray::number(std::max<qint64>(length, 1)) + ')';
}

QByteArray numeric(int precision, int scale) {
    return "numeric(" + QByteArray::number(precision) + ',' + QByteArray::number(scale) + ')';
}

// The ASE type a column's values allow, or a varchar when no other keeps them all unchanged.
QByteArray aseType(const ColumnFacts& c) {
    switch (c.kind) {
        case ColumnKind::Integer:
            if (!c.beyondBigint) {
                return c.needsBigint ? "bigint" : "int";
            }
            if (c.wholeDigits <= kNumericDigits) {
                return numeric(c.wholeDigits, 0);
            }
            break;
        case ColumnKind::Decimal:
            if (c.integerDigits + c.scale <= kNumericDigits) {
                return numeric(c.integerDigits + c.scale, c.scale);
            }
            break;
        case ColumnKind::Float:
            if (floatKeeps(c)) {
                return "float";
            }
            break;
        case ColumnKind::Date:
            return "date";
        case ColumnKind::DateTime:
            if (!c.fractionRounds && c.earliestYear >= kDatetimeFirstYear) {
                return "datetime";
            }
            break;
        default:
            break;
    }
    return varchar(c.longestServerBytes);
}

// The column that gives up its varchar first: the widest.
qsizetype widestVarchar(const QList<QByteArray>& types) {
    qsizetype widest = -1;
    qint64 widestBytes = 0;
    for (qsizetype k = 0; k < types.size(); ++k) {
        if (types[k].startsWith("varchar(") && aseColumnBytes(types[k]) > widestBytes) {
            widest = k;
            widestBytes = aseColumnBytes(types[k]);
        }
    }
    return widest;
}

QList<QByteArray> aseTypes(std::span<const ColumnFacts> columns, int maxPageSize) {
    const qint64 longestVarchar = limitsFor(maxPageSize).column;
    QList<QByteArray> types;
    for (const ColumnFacts& c : columns) {
        QByteArray type = aseType(c);
        types << (type.startsWith("varchar(") && aseColumnBytes(type) > longestVarchar ? "text" : type);
    }
    while (!aseRowFits(types, maxPageSize)) {
        const qsizetype widest = widestVarchar(types);
        if (widest < 0) {
            break;  // nothing left to move out of the row: the server says what it makes of it
        }
        types[widest] = "text";
    }
    return types;
}

// NUMERIC rather than REAL: SQLite keeps each value as the INTEGER or REAL that holds it, so whole amounts
// stay exact integers and the others are the doubles REAL would hold. A value of more digits than a double
// gives back, or a whole number beyond 64 bits (which it would turn into a double), keeps the column TEXT.
QByteArray sqliteType(const ColumnFacts& c) {
    switch (c.kind) {
        case ColumnKind::Integer:
            return c.beyondBigint ? "TEXT" : "INTEGER";
        case ColumnKind::Decimal:
            return c.beyondBigint || c.fractionDigits > kDoubleDigits ? "TEXT" : "NUMERIC";
        case ColumnKind::Float:
            return floatKeeps(c) ? "REAL" : "TEXT";
        default:
            return "TEXT";  // dates too, in ISO form, as SQLite's date functions read them
    }
}

}  // namespace

bool aseRowFits(const QList<QByteArray>& types, int maxPageSize) {
    const PageLimits& limits = limitsFor(maxPageSize);
    qint64 variable = 0;
    for (const QByteArray& type : types) {
        variable += aseColumnBytes(type);
    }
    const qint64 n = types.size();
    const qint64 last = types.isEmpty() ? 0 : aseColumnBytes(types.back());
    // Every column allows NULL, so each is stored as a variable-length one: the row's overhead, its column
    // offset table, and for an allpages-locked row its adjust table.
    const qint64 allpages = 4 + variable + (4 + variable) / 256 + 1 + (n + 1) + 2;
    const qint64 dataOnly = 8 + variable + 2 * n;
    return allpages <= limits.allpagesRow && dataOnly <= limits.dataOnlyRow &&
           8 + variable - last <= kDataOnlyOffset;
}

QList<QByteArray> columnTypes(std::span<const ColumnFacts> columns, SqlEngine engine, int maxPageSize) {
    if (engine == SqlEngine::Ase) {
        return aseTypes(columns, maxPageSize);
    }
    QList<QByteArray> types;
    for (const ColumnFacts& c : columns) {
        types << sqliteType(c);
    }
    return types;
}

QByteArray columnDefinitions(const QList<QByteArray>& names, std::span<const ColumnFacts> columns,
                             SqlEngine engine, int maxPageSize) {
    std::vector<ColumnFacts> named(size_t(names.size()));
    std::copy_n(columns.begin(), std::min(columns.size(), named.size()), named.begin());
    const QList<QByteArray> types = columnTypes(named, engine, maxPageSize);
    QByteArray sql;
    for (qsizetype k = 0; k < names.size(); ++k) {
        if (k > 0) {
            sql += ", ";
        }
        sql += '[' + names[k] + "] " + types[k];
        if (engine == SqlEngine::Ase) {
            sql += " NULL";
        }
    }
    return sql;
}

}  // namespace lodestave
