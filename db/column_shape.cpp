/*
 * Turns one row of UTF-8 fields into an INSERT statement, shaping each value by its column's kind.
 * Numbers are checked and written bare, texts are checked for length and quoted, and empty values
 * become NULL. writeRowStatement clears the buffer, then writes the table, the optional column
 * list and each value through appendValue. A refused value throws a Failure naming the column, and
 * the values written before it stay in the buffer.
 */
#include "db/column_shape.h"

#include "core/failure.h"

#include <sql.h>
#include <sqlext.h>

namespace lodestave {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text without the blanks around it, as a number is read.
QByteArrayView trimmed(QByteArrayView text) {
    // Only spaces and tabs are trimmed, so a line end or other whitespace stays and makes the
    // number check fail.
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) {
        text.chop(1);
    }
    return text;
}

// Digits from `at`; how many.
qsizetype digitsAt(QByteArrayView text, qsizetype& at) {
    const qsizetype from = at;
    // Leaves at on the first non-digit, so the caller goes on parsing from there.
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    return at - from;
}

// An optional sign, digits, at most one decimal point where the kind has one, an exponent only for an
// approximate number; at least one digit before the exponent.
bool isNumberOf(QByteArrayView text, ColumnShape::Kind kind) {
    qsizetype at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    qsizetype digits = digitsAt(text, at);
    // An integer takes no point: for "1.5" the scan stops at '.', and the final check fails.
    if (kind != ColumnShape::Kind::Integer && at < text.size() && text[at] == '.') {
        ++at;
        digits += digitsAt(text, at);
    }
    // Digits on both sides of the point count, so ".5" and "5." pass, while "." or a bare sign
    // does not.
    if (digits == 0) {
        return false;
    }
    // The exponent needs digits of its own: "1e5" and "2.5E-3" pass, "1e" and "1e+" fail. For an
    // Exact column, "1e5" fails at the final check.
    if (kind == ColumnShape::Kind::Approximate && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        if (digitsAt(text, at) == 0) {
            return false;
        }
    }
    // Anything left over, such as a second point or a letter, fails the check.
    return at == text.size();
}

QString quotedForMessage(QByteArrayView value) {
    // Values over 40 characters are cut to 40 plus "...", so a huge field cannot flood the
    // message.
    constexpr qsizetype kShown = 40;
    const QString text = QString::fromUtf8(value);
    return u'"' + (text.size() > kShown ? text.left(kShown) + QStringLiteral("...") : text) + u'"';
}

QString columnText(const ColumnShape& column) {
    return QStringLiteral("the column %1 (%2)").arg(column.name, column.type);
}

void checkText(QByteArrayView value, const ColumnShape& column,
               const std::function<qint64(QByteArrayView)>& byteLength) {
    // A length of zero or less means there is no limit to check.
    if (column.length <= 0) {
        return;
    }
    // Wide columns count the UTF-16 units of the decoded text; the others ask byteLength for the
    // size in the server's character set, not the UTF-8 size.
    const qint64 length = column.wide ? QString::fromUtf8(value).size() : byteLength(value);
    // For example, a 12-byte value for a column of length 10 throws "it takes 12 bytes, the column
    // holds 10".
    if (length > column.length) {
        throw Failure(QStringLiteral("%1 is too long for %2: it takes %3 %4, the column holds %5.")
                          .arg(quotedForMessage(value), columnText(column))
                          .arg(length)
                          .arg(column.wide ? QStringLiteral("characters") : QStringLiteral("bytes"))
                          .arg(column.length));
    }
}

// A number's text as the column takes it, unquoted; throws when the field is no such number.
void appendNumber(QByteArray& sql, QByteArrayView value, const ColumnShape& column) {
    // The trimmed text is what is checked and written, so " 42 " goes in as 42, while the message
    // quotes the field as it came.
    const QByteArrayView number = trimmed(value);
    if (column.kind == ColumnShape::Kind::Bit) {
        // Only exactly "0" or "1" passes, so "01", "+1" and "true" are refused.
        if (number != "0" && number != "1") {
            throw Failure(
                QStringLiteral("%1 is not 0 or 1 for %2.").arg(quotedForMessage(value), columnText(column)));
        }
    } else if (!isNumberOf(number, column.kind)) {
        throw Failure(
            QStringLiteral("%1 is not a number for %2.").arg(quotedForMessage(value), columnText(column)));
    }
    sql.append(number);
}

}  // namespace

// Any code not listed, including character, date and time types and unknown codes, is written as
// quoted text.
ColumnShape::Kind columnKindOf(int sqlType) {
    switch (sqlType) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            return ColumnShape::Kind::Integer;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return ColumnShape::Kind::Exact;
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE:
            return ColumnShape::Kind::Approximate;
        case SQL_BIT:
            return ColumnShape::Kind::Bit;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return ColumnShape::Kind::Unwritable;
        default:
            return ColumnShape::Kind::Text;
    }
}

void appendLiteral(QByteArray& sql, QByteArrayView text) {
    sql += '\'';
    qsizetype from = 0;
    // Each apostrophe is copied with the text before it and then written once more: O'Brien
    // becomes 'O''Brien'.
    for (qsizetype at = text.indexOf('\''); at >= 0; at = text.indexOf('\'', from)) {
        sql.append(text.sliced(from, at - from + 1));
        sql += '\'';
        from = at + 1;
    }
    sql.append(text.sliced(from));
    sql += '\'';
}

void appendValue(QByteArray& sql, Utf8Value value, const ColumnShape* column,
                 const std::function<qint64(QByteArrayView)>& byteLength) {
    // The driver sends the statement as a C string: it would end at the NUL, and the rows after it with it.
    if (value && value->contains('\0')) {
        throw Failure(QStringLiteral("The field holds a NUL character, which no statement can carry."));
    }
    // A number column takes no text at all: an empty field there is no value.
    const bool number =
        column && column->kind != ColumnShape::Kind::Text && column->kind != ColumnShape::Kind::Unwritable;
    // Only a number column treats a blank field as missing; in a text column, spaces stay a quoted
    // literal.
    if (!value || (number && trimmed(*value).isEmpty())) {
        // Without a column, NULL is always written.
        if (column && !column->nullable) {
            throw Failure(QStringLiteral("An empty field cannot go into %1, which does not allow NULL.")
                              .arg(columnText(*column)));
        }
        sql += "NULL";
    } else if (number) {
        appendNumber(sql, *value, *column);
    } else {
        // Length is checked only against a known column; values past the columns go in unchecked.
        if (column) {
            checkText(*value, *column, byteLength);
        }
        appendLiteral(sql, *value);
    }
}

QByteArray insertColumnList(const QStringList& columns) {
    // With no names there is no list, so the values fill the table's columns in their order.
    if (columns.isEmpty()) {
        return {};
    }
    return ("([" + columns.join(QStringLiteral("],[")) + "])").toUtf8();
}

void writeRowStatement(QByteArray& sql, QByteArrayView table, QByteArrayView columnList,
                       std::span<const Utf8Value> values, std::span<const ColumnShape> columns,
                       const std::function<qint64(QByteArrayView)>& byteLength) {
    // Clearing first keeps a refused earlier row out of this statement.
    sql.clear();
    sql += "INSERT INTO [";
    sql += table;
    sql += ']';
    sql += columnList;
    sql += " VALUES(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            sql += ',';
        }
        // A value past the end of columns gets no shape, so it is quoted unchecked; with an empty
        // span, every value is.
        appendValue(sql, values[i], i < columns.size() ? &columns[i] : nullptr, byteLength);
    }
    sql += ");";
}

}  // namespace lodestave
