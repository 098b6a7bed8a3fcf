/*
 * Lets the user set a text file's separator, quotes, header and encoding while previewing the
 * first kPreviewRecords records as the import will split them. Every control change calls
 * showPreview, which rebuilds options() from the controls and base_, reads the file again, and
 * fills the table through fillPreview and fillHeader, then colours unknown columns, shows the
 * CREATE TABLE statement and writes the status. Rows that do not fit the columns and short padded
 * rows are coloured and counted, and those counts drive the status text. Detect rewrites the
 * controls under signal blockers so that only one preview follows, and keeps its suggestion or
 * failure in detected_ for the status.
 */
#include "ui/text_format_dialog.h"

#include "core/failure.h"
#include "import/read/preview.h"
#include "import/read/records.h"
#include "import/read/text_encoding.h"
#include "import/write/statements.h"
#include "ui/appearance.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>

namespace lodestave {

namespace {

// The colour of a row whose field count differs from the table's columns, and of a short row given NULL.
const QColor kMarked(255, 214, 214);
// kMarked is also the background of every cell in a field that names no column of the table.
const QColor kPadded(255, 242, 196);
// Caps only the width taken from the contents; a longer value stays readable in its tooltip.
constexpr int kWidestColumn = 240;

// A value as a cell shows it: its line ends as arrows, so that the row stays one line, the whole text in the
// tooltip; NULL in grey italics, apart from the empty text.
QTableWidgetItem* cellFor(const SqlValue& value) {
    auto* item = new QTableWidgetItem;
    // A value with nothing in it is NULL; an empty string has a value and shows as an empty cell.
    if (!value) {
        item->setText(QStringLiteral("NULL"));
        QFont italic = item->font();
        italic.setItalic(true);
        item->setFont(italic);
        item->setForeground(Qt::gray);
        return item;
    }
    QString shown = *value;
    // CRLF is replaced first so it becomes one arrow rather than two: "a\r\nb" shows as "a↵b".
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\u21B5"))
        .replace(u'\r', u'\u21B5')
        .replace(u'\n', u'\u21B5');
    item->setText(shown);
    item->setToolTip(*value);
    return item;
}

// The column names over a table of this many columns: fields beyond the table's columns stand under no name.
QStringList namesOver(const QStringList& columns, qsizetype widest) {
    QStringList names = columns;
    while (names.size() < widest) {
        names << QString();
    }
    return names;
}

// Used only in Detect's suggestion: a tab by name, anything else in double quotes.
QString separatorName(const QString& separator) {
    if (separator == QStringLiteral("\t")) {
        return QStringLiteral("tab");
    }
    return u'"' + separator + u'"';
}

}  // namespace

// A tab is shown as the two characters backslash and t, and separatorTyped turns them back, so the
// round trip keeps the separator.
QString separatorShown(const QString& separator) {
    QString shown = separator;
    return shown.replace(u'\t', QStringLiteral("\\t"));
}

QString separatorTyped(const QString& text) {
    QString separator = text;
    return separator.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
}

// base_ keeps every option the dialog has no control for, so options() hands those back unchanged.
TextFormatDialog::TextFormatDialog(const ImportOptions& options, PreviewTarget target, QWidget* parent)
    : QDialog(parent), base_(options), target_(std::move(target)) {
    ui.setupUi(this);
    if (parent) {
        takeFontOf(*parent);
    }
    prepareButtons(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/lodestave.png")));
    ui.Separator->setText(separatorShown(options.separator));
    ui.Quotes->setChecked(options.quotes);
    ui.PadShortRows->setChecked(options.padShortRows);
    // Types are a new table's; an append goes to the columns the table has.
    ui.ColumnTypes->setCurrentIndex(options.typesFromData ? 1 : 0);
    ui.ColumnTypes->setEnabled(options.mode == TableMode::Create);
    ui.Encoding->addItems(offeredEncodings());
    chooseEncoding(options.encoding);
    showHeaderChoice(options);
    ui.Preview->verticalHeader()->setDefaultSectionSize(ui.Preview->fontMetrics().height() + 6);
    ui.Choices->setColumnStretch(4, 1);
    // Detect reads the file, so it needs one.
    ui.Detect->setEnabled(!target_.path.isEmpty());

    // The connections come after the controls are filled, so setting them up builds no preview;
    // the single one comes at the end.
    connect(ui.Separator, &QLineEdit::textChanged, this, &TextFormatDialog::showPreview);
    connect(ui.Quotes, &QCheckBox::toggled, this, &TextFormatDialog::showPreview);
    connect(ui.Header, &QCheckBox::toggled, this, &TextFormatDialog::showPreview);
    connect(ui.PadShortRows, &QCheckBox::toggled, this, &TextFormatDialog::showPreview);
    connect(ui.ColumnTypes, &QComboBox::currentIndexChanged, this, &TextFormatDialog::showPreview);
    connect(ui.Encoding, &QComboBox::currentIndexChanged, this, &TextFormatDialog::showPreview);
    connect(ui.Detect, &QPushButton::clicked, this, &TextFormatDialog::detectFormat);
    connect(ui.Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui.Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    showPreview();
}

void TextFormatDialog::takeFontOf(const QWidget& window) {
    // The import window's font. Its style sheet reaches this dialog, and under a style sheet Qt passes no
    // font on from a window to its controls, so each control is given it; the cells' text and the statement
    // are not bold.
    setFont(window.font());
    // Covers the controls setupUi created, which are all children of the dialog by now.
    for (QWidget* control : findChildren<QWidget*>()) {
        control->setFont(window.font());
    }
    QFont cells = window.font();
    cells.setBold(false);
    ui.Preview->setFont(cells);
    ui.Statement->setFont(cells);
}

void TextFormatDialog::showHeaderChoice(const ImportOptions& options) {
    // The header box is the header-only choice in both modes: the first line names the new columns, or,
    // when appending, the table's columns each field goes to. Typed names never take the first line for a
    // row.
    if (options.mode == TableMode::Create && options.headerRule == HeaderRule::Typed) {
        // Typed names always skip the first line, so the box is ticked and fixed, and options()
        // then keeps base_'s headerOnly.
        ui.Header->setChecked(true);
        ui.Header->setEnabled(false);
        return;
    }
    ui.Header->setChecked(options.headerOnly);
    if (options.mode == TableMode::Append) {
        ui.Header->setToolTip(QStringLiteral(
            "Each field goes to the table's column of its name, and the first line is not a row."));
    }
}

ImportOptions TextFormatDialog::options() const {
    ImportOptions options = base_;
    options.separator = separatorTyped(ui.Separator->text());
    options.quotes = ui.Quotes->isChecked();
    options.padShortRows = ui.PadShortRows->isChecked();
    options.typesFromData = ui.ColumnTypes->currentIndex() == 1;
    options.encoding = ui.Encoding->currentText();
    // A disabled box is only shown; the header choice stays as it came in.
    if (ui.Header->isEnabled()) {
        options.headerOnly = ui.Header->isChecked();
    }
    return options;
}

void TextFormatDialog::chooseEncoding(const QString& name) {
    // Every automatic name maps to the one automatic entry; the match ignores case, and a name not
    // offered is added at the end so that it is kept rather than lost.
    const QString wanted = isAutomaticEncoding(name) ? kAutomaticEncoding : name;
    int index = ui.Encoding->findText(wanted, Qt::MatchFixedString);
    if (index < 0) {
        ui.Encoding->addItem(wanted);
        index = ui.Encoding->count() - 1;
    }
    ui.Encoding->setCurrentIndex(index);
}

void TextFormatDialog::showPreview() {
    // Removes all the items, header items included, and then the rows and columns themselves.
    ui.Preview->clear();
    ui.Preview->setRowCount(0);
    ui.Preview->setColumnCount(0);
    if (target_.path.isEmpty()) {
        ui.Source->setText(QStringLiteral("Add a text file to the list to see how it will be split."));
        return;
    }
    ui.Source->setText(QStringLiteral("The first %1 rows of %2, as the table will get them:")
                           .arg(kPreviewRecords)
                           .arg(target_.path));
    // The preview follows the controls as they stand, so each change reads the file again.
    const FilePreview preview = previewFile(target_.path, options(), kPreviewRecords, target_.tableColumns);
    const MarkedRows marked = fillPreview(preview);
    markUnknownColumns(preview);
    showStatement(preview);
    // Wide enough for what the columns hold, within reason; a cell's tooltip shows the rest.
    ui.Preview->resizeColumnsToContents();
    for (int k = 0; k < ui.Preview->columnCount(); ++k) {
        ui.Preview->setColumnWidth(k, std::min(ui.Preview->columnWidth(k), kWidestColumn));
    }
    showStatus(preview, marked);
}

TextFormatDialog::MarkedRows TextFormatDialog::fillPreview(const FilePreview& preview) {
    // The table is as wide as the longest record: a 3-column table with a 5-field record shows 5
    // columns, the last 2 unnamed.
    const qsizetype columns = preview.columns.size();
    qsizetype widest = columns;
    for (const PreviewRecord& record : preview.records) {
        widest = std::max(widest, qsizetype(record.values.size()));
    }
    ui.Preview->setColumnCount(int(widest));
    fillHeader(preview, widest);
    ui.Preview->setRowCount(int(preview.records.size()));
    MarkedRows marked;
    for (int row = 0; row < int(preview.records.size()); ++row) {
        const PreviewRecord& record = preview.records[size_t(row)];
        // The vertical header shows the record's line in the file, which differs from the row
        // number once a header line or a multi-line record is skipped.
        auto* number = new QTableWidgetItem(QString::number(record.line));
        ui.Preview->setVerticalHeaderItem(row, number);
        for (int k = 0; k < int(record.values.size()); ++k) {
            ui.Preview->setItem(row, k, cellFor(record.values[size_t(k)]));
        }
        // An open quote or a field count that differs from the columns counts as unfit; only a row
        // that passes both can count as padded.
        if (record.quoteOpen || qsizetype(record.values.size()) != columns) {
            ++marked.unfit;
            markRow(row,
                    record.quoteOpen ? openQuoteMessage(record.line, target_.path)
                                     : QStringLiteral("Line %1 gives %2 fields; the table has %3 columns.")
                                           .arg(record.line)
                                           .arg(record.values.size())
                                           .arg(columns),
                    kMarked, QStyle::SP_MessageBoxWarning);
        } else if (record.padded) {
            ++marked.padded;
            markRow(row,
                    QStringLiteral(
                        "Line %1 gives fewer fields than the table has columns; the missing ones are NULL.")
                        .arg(record.line),
                    kPadded, QStyle::SP_MessageBoxInformation);
        }
    }
    return marked;
}

void TextFormatDialog::fillHeader(const FilePreview& preview, qsizetype widest) {
    const QStringList names = namesOver(preview.columns, widest);
    const QList<QByteArray> types = newColumnTypes(preview);
    for (int k = 0; k < int(widest); ++k) {
        auto* item = new QTableWidgetItem(names[k]);
        // Each type goes on a second line under its name, and only when types come from the data
        // for a new table.
        if (k < types.size()) {
            item->setText(names[k] + u'\n' + QString::fromUtf8(types[k]));
        }
        // The unknown flags can be fewer than the columns, so each index is checked first.
        if (size_t(k) < preview.unknown.size() && preview.unknown[size_t(k)]) {
            item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
            item->setToolTip(QStringLiteral("No column of the table %1 takes this field.")
                                 .arg(base_.appendTable.value_or(QString())));
        }
        ui.Preview->setHorizontalHeaderItem(k, item);
    }
}

void TextFormatDialog::markUnknownColumns(const FilePreview& preview) {
    // Bounded by both the flags and the table, since either can be the shorter.
    for (int k = 0; k < int(preview.unknown.size()) && k < ui.Preview->columnCount(); ++k) {
        if (!preview.unknown[size_t(k)]) {
            continue;
        }
        for (int row = 0; row < ui.Preview->rowCount(); ++row) {
            if (QTableWidgetItem* cell = ui.Preview->item(row, k)) {
                cell->setBackground(kMarked);
            }
        }
    }
}

QList<QByteArray> TextFormatDialog::newColumnTypes(const FilePreview& preview) const {
    // Only a new table with types from the data gets them; any other case gives none, so the
    // header shows names alone.
    if (base_.mode != TableMode::Create || ui.ColumnTypes->currentIndex() != 1) {
        return {};
    }
    // As the run's definitions take them: one type per name, a name past the learnt columns of text.
    std::vector<ColumnFacts> named(size_t(preview.columns.size()));
    const std::vector<ColumnFacts>& learnt = preview.types.columns();
    std::copy_n(learnt.begin(), std::min(learnt.size(), named.size()), named.begin());
    return columnTypes(named, target_.engine);
}

void TextFormatDialog::showStatement(const FilePreview& preview) {
    // Typed names are asked for at the import, so the statement is known only with names from the first line.
    const bool shown = base_.mode == TableMode::Create && base_.headerRule == HeaderRule::FirstLine &&
                       !preview.columns.isEmpty();
    ui.Statement->setVisible(shown);
    ui.StatementLabel->setVisible(shown && ui.ColumnTypes->currentIndex() == 1);
    if (!shown) {
        ui.Statement->clear();
        return;
    }
    QList<QByteArray> names;
    for (const QString& name : preview.columns) {
        names << name.toUtf8();
    }
    // The table name comes from the name pattern and the file's position in the list, as the run
    // names it.
    const QString table = tableName(base_.namePattern, target_.position);
    const QByteArray statement =
        ui.ColumnTypes->currentIndex() == 1
            ? createTypedTableStatement(table, names, preview.types.columns(), target_.engine)
            : createTableStatement(table, names, textColumnType(target_.engine));
    ui.Statement->setPlainText(QString::fromUtf8(statement));
}

void TextFormatDialog::markRow(int row, const QString& why, const QColor& colour,
                               QStyle::StandardPixmap icon) {
    // fillPreview sets every row's header item before marking it, so this item exists.
    QTableWidgetItem* number = ui.Preview->verticalHeaderItem(row);
    number->setIcon(style()->standardIcon(icon));
    number->setToolTip(why);
    for (int k = 0; k < ui.Preview->columnCount(); ++k) {
        // A short record has no items past its last field; empty ones are made so the colour
        // covers the whole row.
        if (!ui.Preview->item(row, k)) {
            ui.Preview->setItem(row, k, new QTableWidgetItem);
        }
        ui.Preview->item(row, k)->setBackground(colour);
        ui.Preview->item(row, k)->setToolTip(why);
    }
}

void TextFormatDialog::showStatus(const FilePreview& preview, MarkedRows marked) {
    QStringList status;
    // Lines in order: the Detect result, the preview's problem, the unknown names, then the row
    // counts.
    if (!detected_.isEmpty()) {
        status << detected_;
    }
    if (preview.problem) {
        status << *preview.problem;
    }
    if (!preview.unknownNames.isEmpty()) {
        status << QStringLiteral(
                      "The columns named in the first line must be columns of the table %1, each named once: "
                      "%2. The file would not be imported.")
                      .arg(base_.appendTable.value_or(QString()),
                           preview.unknownNames.join(QStringLiteral(", ")));
    }
    if (marked.unfit > 0) {
        status << QStringLiteral("%1 of the rows shown do not fit the table's columns; they are marked.")
                      .arg(marked.unfit);
    }
    if (marked.padded > 0) {
        status << QStringLiteral(
                      "%1 of the rows shown are short; they are marked, with NULL in the missing "
                      "fields.")
                      .arg(marked.padded);
    }
    ui.Status->setText(status.join(u'\n'));
}

void TextFormatDialog::detectFormat() {
    try {
        // The current separator goes to detection along with the file.
        const TextFormatGuess guess = detectTextFormat(target_.path, separatorTyped(ui.Separator->text()));
        {
            // Without the blockers each of the four setters would build its own preview; column
            // types and short-row padding are left as they are.
            const QSignalBlocker separator(ui.Separator);
            const QSignalBlocker quotes(ui.Quotes);
            const QSignalBlocker header(ui.Header);
            const QSignalBlocker encoding(ui.Encoding);
            ui.Separator->setText(separatorShown(guess.separator));
            ui.Quotes->setChecked(guess.quotes);
            // A header fixed by typed names is not overridden by the guess.
            if (ui.Header->isEnabled()) {
                ui.Header->setChecked(guess.header);
            }
            chooseEncoding(guess.encoding);
        }
        detected_ =
            QStringLiteral("Suggested: fields separated by %1, %2, %3, encoding %4. OK applies it.")
                .arg(separatorName(guess.separator),
                     guess.quotes ? QStringLiteral("in double quotes") : QStringLiteral("no quotes"),
                     guess.header ? QStringLiteral("a header line") : QStringLiteral("no header line"),
                     guess.encoding);
    } catch (const Failure& failure) {
        // On failure the controls are left as they were and the reason is shown in the status.
        detected_ = failure.description();
    }
    // Runs in both cases, so the status shows the new detected_ text.
    showPreview();
}

}  // namespace lodestave
