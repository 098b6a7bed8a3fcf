#pragma once

#include "import/read/column_types.h"
#include "import/read/import_options.h"
#include "ui_text_format_dialog.h"

#include <QDialog>
#include <QStyle>

#include <optional>
#include <span>

namespace lodestave {

struct FilePreview;

// A tab cannot be seen in a line edit: the separator fields show each tab as \t, and \t typed there is a tab.
QString separatorShown(const QString& separator);
QString separatorTyped(const QString& text);

// What the text-format dialog previews: the file, and the table its rows go to.
struct PreviewTarget {
    QString path;      // empty when the list has none
    int position = 1;  // the file's in the list, which the name pattern of a new table takes
    std::optional<QStringList> tableColumns;  // of the table appended to, when the database tells them
    SqlEngine engine = SqlEngine::Sqlite;     // a new table's types are written for
};

// "Text Format...": the separator, quoted fields, the header and the encoding, with a preview of the first
// records of a file split as the import will split them, under the column names the table will get (with
// types from the data, each column's type under its name, and the CREATE TABLE the import will send).
// Records whose field count differs from the columns are marked, and, apart from them, short rows that get
// NULL for their missing fields; when appending by name, the fields that name no column of the table. Nothing
// reaches the import window before OK.
class TextFormatDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kPreviewRecords = 50;

    // options: the window's options now.
    TextFormatDialog(const ImportOptions& options, PreviewTarget target, QWidget* parent = nullptr);

    // The options as the dialog holds them: the header box is the header-only choice in both modes (by name
    // when appending), and stands fixed for typed names, which never take the first line for a row.
    ImportOptions options() const;

    Ui::TextFormatDialog ui;

  private:
    // The import window's font for the dialog and its controls, the cells' not bold.
    void takeFontOf(const QWidget& window);
    // The header box as the table mode reads it.
    void showHeaderChoice(const ImportOptions& options);
    void showPreview();
    // The rows marked: those that do not fit the columns, and the short ones given NULL.
    struct MarkedRows {
        int unfit = 0;
        int padded = 0;
    };
    // Fills the table with the preview's records under the column names; says how many rows are marked.
    MarkedRows fillPreview(const FilePreview& preview);
    // Marks a row whose field count differs from the columns, whose quote is still open, or that was padded,
    // saying why.
    void markRow(int row, const QString& why, const QColor& colour, QStyle::StandardPixmap icon);
    // The header of each column: its name, with types from the data its type under it; a field that names
    // no column of the table appended to is marked.
    void fillHeader(const FilePreview& preview, qsizetype widest);
    // The cells of such a field, in the colour of rows that do not fit.
    void markUnknownColumns(const FilePreview& preview);
    // The types a new table's columns get from what the preview's records showed; none without types from
    // the data.
    QList<QByteArray> newColumnTypes(const FilePreview& preview) const;
    // The CREATE TABLE the import sends for a new table named by the first line.
    void showStatement(const FilePreview& preview);
    // What Detect suggested, the preview's problem, and how many rows are marked.
    void showStatus(const FilePreview& preview, MarkedRows marked);
    void detectFormat();
    void chooseEncoding(const QString& name);

    ImportOptions base_;
    PreviewTarget target_;
    QString detected_;  // what Detect suggested, or why it could not
};

}  // namespace lodestave
