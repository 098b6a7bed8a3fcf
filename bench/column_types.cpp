// What learning the column types costs: 1,000,000 generated lines of ten fields (whole numbers, a bigint,
// decimals, exponent numbers, dates, date-times, postal codes, words, text with letters beyond ASCII, often
// empty), split as the import splits them, with and without the classifier; the difference per value and per
// byte. Alternated three times; the best of each is printed. With a server character set name (iso_1, cp1251,
// ...) the varchar lengths are counted in it.
//
//   lodestave-bench-column-types [CHARSET]

#include "import/read/column_types.h"
#include "db/server_charset.h"
#include "import/read/text_functions.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kLines = 1000000;
constexpr int kFields = 10;

QByteArray generated() {
    QByteArray text;
    text.reserve(kLines * 90);
    quint32 seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525U + 1013904223U; };
    const char* const words[] = {"Oslo", "Zoë", "Ørsted", "São Paulo", "Kraków", "n/a", "Straße", "Lyon"};
    for (int line = 0; line < kLines; ++line) {
        const quint32 r = next();
        text += QByteArray::number(line) + ',' + QByteArray::number(qint64(r) * 4099) + ',' +
                QByteArray::number(r % 100000) + '.' + QByteArray::number(r % 90 + 10) + ',' +
                QByteArray::number(r % 9 + 1) + 'e' + QByteArray::number(r % 30) + ",2024-0" +
                QByteArray::number(r % 9 + 1) + "-1" + QByteArray::number(r % 9) + ",2023-11-0" +
                QByteArray::number(r % 9 + 1) + " 1" + QByteArray::number(r % 10) + ":2" +
                QByteArray::number(r % 10) + ":00," +
                (r % 3 == 0 ? QByteArray() : QByteArray("0") + QByteArray::number(r % 9000 + 1000)) + ',' +
                words[r % 8] + ',' + words[(r >> 8) % 8] + " road " + QByteArray::number(r % 700) + ',' +
                (r % 5 == 0 ? "" : "x") + '\n';
    }
    return text;
}

// Splits every line; with a classifier, gives it each row. Milliseconds.
double pass(QByteArrayView text, lodestave::ColumnTypes* types) {
    QElapsedTimer timer;
    timer.start();
    std::vector<QByteArrayView> fields;
    qsizetype from = 0;
    qsizetype count = 0;
    while (from < text.size()) {
        const qsizetype end = text.indexOf('\n', from);
        lodestave::splitFieldsInto(text.sliced(from, end - from), QByteArrayView(","), fields);
        count += qsizetype(fields.size());
        if (types) {
            types->addRow(fields);
        }
        from = end + 1;
    }
    if (count != qsizetype(kLines) * kFields) {
        std::fprintf(stderr, "split gave %lld fields\n", static_cast<long long>(count));
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString set = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    lodestave::ServerCharset charset(set);
    const QByteArray text = generated();
    double split = 1e300;
    double classified = 1e300;
    QList<QByteArray> types;
    for (int round = 0; round < 3; ++round) {
        split = std::min(split, pass(text, nullptr));
        lodestave::ColumnTypes learner(set.isEmpty() ? lodestave::TextLength{}
                                                     : lodestave::textLengthIn(charset, set));
        classified = std::min(classified, pass(text, &learner));
        types = lodestave::columnTypes(learner.columns(), lodestave::SqlEngine::Ase);
    }
    const double values = double(kLines) * kFields;
    const double cost = (classified - split) * 1e6;
    std::printf("%d lines, %d fields, %lld bytes\n", kLines, kFields, static_cast<long long>(text.size()));
    std::printf("split only:       %8.1f ms\n", split);
    std::printf("split + classify: %8.1f ms\n", classified);
    std::printf("classify:         %8.2f ns a value, %.2f ns a byte\n", cost / values,
                cost / double(text.size()));
    std::printf("ASE types: %s\n", types.join(", ").constData());
    return 0;
}
