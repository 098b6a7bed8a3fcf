#include "support/row_sql.h"

#include "core/failure.h"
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

void insertRow(Connection& connection, const QString& table, std::span<const SqlValue> values) {
    std::vector<QByteArray> utf8;
    utf8.reserve(values.size());  // the views below point into it
    std::vector<Utf8Value> views;
    for (const SqlValue& value : values) {
        if (value) {
            utf8.push_back(value->toUtf8());
            views.emplace_back(utf8.back());
        } else {
            views.emplace_back(std::nullopt);
        }
    }
    const RowOutcome outcome = connection.sendRow(table, views);
    if (outcome.kind != RowOutcome::Kind::Stored) {
        throw Failure(outcome.text);
    }
}

}  // namespace lodestave::testing
