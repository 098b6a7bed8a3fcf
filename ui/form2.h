#pragma once

#include "core/dialogs.h"
#include "import/read/text_functions.h"
#include "import/run/import_run.h"
#include "settings/settings_store.h"
#include "ui/appearance.h"
#include "ui/progress_dialog.h"
#include "ui/text_format_dialog.h"
#include "ui/window_flow.h"
#include "ui_form2.h"

#include <QButtonGroup>
#include <QWidget>

namespace lodestave {

// The table list List1 as the import run sees it. Nothing but the run changes the list while it lives: the
// list is filled again only once the run has ended.
class ListBoxTableList final : public TableList {
  public:
    explicit ListBoxTableList(QListWidget* list);
    bool contains(const QString& name) const override { return index_.contains(name); }
    void insertAtTop(const QString& name) override;

  private:
    QListWidget* list_;
    ListIndex index_;
};

// How the window's runs keep their windows informed: when a run's progress dialog may show itself, and how
// often a run lets the windows react. Zero for both makes a run's steps meet their events in a fixed order.
struct Form2Options {
    int showProgressAfterMs = ProgressDialog::kShowAfterMs;
    int yieldEveryMs = ImportHooks{}.yieldEveryMs;
    ConnectionFactory openConnection = &Connection::open;  // every connection of the window and its runs
};

// The import window: the file list, the separator, the table options and "Start Importing".
class Form2 : public QWidget {
    Q_OBJECT

  public:
    Form2(Dialogs& dialogs, WindowFlow& flow, Form2Options options = {}, QWidget* parent = nullptr);

    // The load steps, run when the window is created and again on every "Next >". A failure to read the table
    // list passes to the caller after the remaining steps ran.
    void Form_Load();
    // "Next >": the load steps now, or once the running import has ended, since the run reads and adds to the
    // table list and keeps to the database it started with.
    void reload();
    // The options as the controls hold them now.
    ImportOptions importOptions() const;
    WindowPointer& windowPointer() { return pointer_; }
    bool importRunning() const { return run_ != nullptr; }
    // The running import's progress dialog; none between runs.
    ProgressDialog* progressDialog() const { return progress_; }
    // Stops a running import after its current statement; its end message is not shown.
    void abandonImport();

    void Option1_Click();
    void Option2_Click();
    void PushButton1_Click();  // Start Importing
    void PushButton3_Click();  // Add Text File(s)
    void PushButton4_Click();  // Add All File(s) In Folder
    void PushButton5_Click();  // Setup Connection
    void PushButton6_Click();  // ?
    void PushButton7_Click();  // Text Format...

    Ui::Form2 ui;

  signals:
    // A run started or ended.
    void importRunningChanged(bool running);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The construction's parts: the two option pairs as groups, the controls' signals, the text format as
    // it was stored.
    void pairChoices();
    void connectControls();
    void restoreTextFormat();
    // Takes the choices the text-format dialog was left with, and stores them.
    void applyTextFormat(const ImportOptions& options);
    void storeTextFormat();
    // The choices the window does not show, in the tooltip of "Text Format...".
    void showTextFormat();
    // When appending by the names of the first line, that line is never a row: "Ignore first line" shows
    // ticked and greyed, and takes up its own choice again when the header-only choice is left.
    void followHeaderOnly();
    // What the text-format dialog shows: the selected file, else the first of the list, and its table.
    PreviewTarget previewTarget(const ImportOptions& options) const;
    // The column names of the table appended to, when the database tells them.
    std::optional<QStringList> appendTableColumns(const ImportOptions& options) const;

    Dialogs& dialogs_;
    WindowFlow& flow_;
    WindowPointer pointer_;
    HoverRules hover_;
    ImportRun* run_ = nullptr;
    ProgressDialog* progress_ = nullptr;  // the running import's
    bool reloadAfterRun_ = false;         // "Next >" was pressed during the run
    QButtonGroup tableMode_;              // Option1, Option2
    QButtonGroup headerRule_;             // Option3, Option4
    // The text format beside the window's controls, as it is stored: chosen in the text-format dialog, but
    // for the header-only choice, which is Check3's. An empty encoding is the automatic one.
    StoredTextFormat textFormat_;
    std::optional<bool> ignoreFirstLine_;  // Check2's own choice while appending by name holds it ticked
    Form2Options options_;
};

}  // namespace lodestave
