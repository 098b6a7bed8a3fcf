/*
 * Test helpers that run the program's own field split and row-statement code on QString input.
 * Values are converted to UTF-8 byte arrays held in a vector the caller owns. Utf8Value views
 * built from those arrays are then passed to writeRowStatement or Connection::sendRow.
 */
#include "support/row_sql.h"

#include "core/failure.h"
#include "db/column_shape.h"
#include "import/read/text_functions.h"

namespace lodestave::testing {

QStringList splitFields(const QString& line, const QString& separator) {
    std::vector<QStringView> views;
    splitFieldsInto(QStringView(line), QStringView(separator), views);
    QStringList fields;
    for (QStringView view : views) {
        fields.append(view.toString());
    }
    return fields;
}

namespace {

// The values as UTF-8, the views pointing into utf8.
std::vector<Utf8Value> utf8Views(std::span<const SqlValue> values, std::vector<QByteArray>& utf8) {
    // Reserving up front means push_back never reallocates, so the elements the views were built
    // from stay where they are. The caller's vector must outlive the returned views.
    utf8.reserve(values.size());  // the views point into it
    std::vector<Utf8Value> views;
    for (const SqlValue& value : values) {
        if (value) {
            utf8.push_back(value->toUtf8());
            views.emplace_back(utf8.back());
        } else {
            // A null SqlValue becomes a null view, which keeps NULL apart from the empty text.
            views.emplace_back(std::nullopt);
        }
    }
    return views;
}

}  // namespace

QString rowStatement(const QString& table, std::span<const SqlValue> values) {
    std::vector<QByteArray> utf8;
    QByteArray sql;
    writeRowStatement(sql, table.toUtf8(), {}, utf8Views(values, utf8), {},
                      [](QByteArrayView text) { return qint64(text.size()); });
    return QString::fromUtf8(sql);
}

void insertRow(Connection& connection, const QString& table, std::span<const SqlValue> values) {
    std::vector<QByteArray> utf8;
    const std::vector<Utf8Value> views = utf8Views(values, utf8);
    const RowOutcome outcome = connection.sendRow(table, views);
    // Any outcome other than Stored is thrown as a Failure carrying the outcome's text.
    if (outcome.kind != RowOutcome::Kind::Stored) {
        throw Failure(outcome.text);
    }
}

}  // namespace lodestave::testing
