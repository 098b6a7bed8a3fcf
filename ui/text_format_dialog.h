#pragma once

#include "import/read/import_options.h"
#include "ui_text_format_dialog.h"

#include <QDialog>
#include <QStyle>

#include <optional>

namespace lodestave {

struct FilePreview;

// A tab cannot be seen in a line edit: the separator fields show each tab as \t, and \t typed there is a tab.
QString separatorShown(const QString& separator);
QString separatorTyped(const QString& text);

// "Text Format...": the separator, quoted fields, the header and the encoding, with a preview of the first
// records of a file split as the import will split them, under the column names the table will get. Records
// whose field count differs from the columns are marked, and, apart from them, short rows that get NULL for
// their missing fields. Nothing reaches the import window before OK.
class TextFormatDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kPreviewRecords = 50;

    // options: the window's options now; path: the file to preview, empty when the list has none;
    // tableColumns: the column count of the table appended to, when known.
    TextFormatDialog(const ImportOptions& options, QString path, std::optional<int> tableColumns,
                     QWidget* parent = nullptr);

    // The options as the dialog holds them: the header box is the header-only choice in create mode with
    // names from the first line, and "Ignore first line" when appending.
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
    // What Detect suggested, the preview's problem, and how many rows are marked.
    void showStatus(const FilePreview& preview, MarkedRows marked);
    void detectFormat();
    void chooseEncoding(const QString& name);

    ImportOptions base_;
    QString path_;
    std::optional<int> tableColumns_;
    QString detected_;  // what Detect suggested, or why it could not
};

}  // namespace lodestave
