/*
 * Runs the import window: it builds the controls from the generated form, groups the two option
 * pairs, connects the buttons and restores the stored text format. Form_Load fills the table list
 * through a fresh connection. Start Importing runs an ImportRun over a ListBoxTableList view of
 * List1, with a progress dialog. The run happens on this thread and lets events through
 * processEvents, so run_ and progress_ mark the run while it lasts, and a reload asked for
 * meanwhile waits until it ends. The text-format choices live in textFormat_, are stored on every
 * change and are summed up in the tooltip of Text Format....
 */
#include "ui/form2.h"

#include "core/error_guard.h"
#include "db/table_catalogue.h"
#include "import/read/text_encoding.h"
#include "settings/settings_store.h"
#include "ui/add_files.h"
#include "ui/form1.h"
#include "ui/text_format_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <utility>

namespace lodestave {

namespace {

// Lets the windows repaint and react while a long operation runs on this thread: one pass over what is
// pending, so a timer that is always due cannot hold the run.
void processEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The statement labels of "Setup Connection", which its failures name.
struct SetupConnectionSteps {
    static constexpr int kShowConnectionWindow = 100;
    static constexpr int kHide = 102;
};

// The statement labels of "?": the example text line by line, then the box.
struct ExampleSteps {
    static constexpr int kNewLine = 100;
    static constexpr int kIntroduction = 102;
    static constexpr int kHeaderLine = 104;
    static constexpr int kFirstRow = 106;
    static constexpr int kSecondRow = 108;
    static constexpr int kColumnsMatch = 110;
    static constexpr int kTypesMatch = 112;
    static constexpr int kShow = 114;
};

}  // namespace

// Builds index_ once from the texts already listed, so contains() reads the index, not the widget;
// the index stays true only while every addition goes through insertAtTop.
ListBoxTableList::ListBoxTableList(QListWidget* list) : list_(list) {
    for (int i = 0; i < list_->count(); ++i) {
        index_.insert(list_->item(i)->text());
    }
}

// Row 0 and the index change together, so a table the run creates is seen by contains() for the
// rest of the same run.
void ListBoxTableList::insertAtTop(const QString& name) {
    list_->insertItem(0, name);
    index_.insert(name);
}

// pointer_ is declared before hover_ in the class, so it is built first and hover_ can be given it
// here.
Form2::Form2(Dialogs& dialogs, WindowFlow& flow, Form2Options options, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      flow_(flow),
      pointer_(this),
      hover_(pointer_, this),
      options_(std::move(options)) {
    // Must come first: every later step reaches the widgets through ui.
    ui.setupUi(this);
    // Freezes the window at the size the form gave it.
    setFixedSize(size());
    setStyleSheet(kGroupBoxStyle);
    prepareButtons(this);
    for (QPushButton* button : findChildren<QPushButton*>()) {
        hover_.add(button, Pointer::Custom);
    }
    pairChoices();
    for (QWidget* area : {static_cast<QWidget*>(this), static_cast<QWidget*>(ui.Frame1),
                          static_cast<QWidget*>(ui.Frame2), static_cast<QWidget*>(ui.Frame3),
                          static_cast<QWidget*>(ui.Frame4), static_cast<QWidget*>(ui.Label1),
                          static_cast<QWidget*>(ui.List1), static_cast<QWidget*>(ui.Text3)}) {
        hover_.add(area, Pointer::Default);
    }
    // The file list handles its own mouse moves, so it gets the default pointer through its hover
    // hook instead of a hover rule.
    ui.ListView1->setHoverHook([this] { pointer_.hover(Pointer::Default); });
    ui.ListView1->setDialogs(&dialogs_);
    // Walking a dropped folder then lets the windows repaint, as the other long operations do.
    ui.ListView1->setYieldHook(&processEvents);
    connectControls();
    restoreTextFormat();
}

void Form2::pairChoices() {
    // Each pair is a group of its own: one choice of each is always selected, Tab reaches the pair at its
    // selected choice and the arrows move within it.
    tableMode_.addButton(ui.Option1);
    tableMode_.addButton(ui.Option2);
    headerRule_.addButton(ui.Option3);
    headerRule_.addButton(ui.Option4);
    for (QButtonGroup* pair : {&tableMode_, &headerRule_}) {
        tabToSelectedChoice(pair);
    }
}

void Form2::connectControls() {
    // toggled fires for the button losing its check as well as for the one gaining it; only the
    // gaining one acts, so each switch runs one handler.
    connect(ui.Option1, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            Option1_Click();
        }
    });
    connect(ui.Option2, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            Option2_Click();
        }
    });
    connect(ui.PushButton1, &QPushButton::clicked, this, &Form2::PushButton1_Click);
    connect(ui.PushButton3, &QPushButton::clicked, this, &Form2::PushButton3_Click);
    connect(ui.PushButton4, &QPushButton::clicked, this, &Form2::PushButton4_Click);
    connect(ui.PushButton5, &QPushButton::clicked, this, &Form2::PushButton5_Click);
    connect(ui.PushButton6, &QPushButton::clicked, this, &Form2::PushButton6_Click);
    connect(ui.PushButton7, &QPushButton::clicked, this, &Form2::PushButton7_Click);
}

void Form2::restoreTextFormat() {
    // The text format as it was left, under keys of its own.
    textFormat_ = storedTextFormat();
    // An unknown or automatic name becomes empty, which textFormat_ treats as automatic; a stored
    // encoding that is no longer known falls back to automatic.
    if (!isKnownEncoding(textFormat_.encoding) || isAutomaticEncoding(textFormat_.encoding)) {
        textFormat_.encoding.clear();
    }
    // Set before the toggled connections below exist, so restoring neither writes the store back
    // nor runs followHeaderOnly.
    ui.Check3->setChecked(textFormat_.headerOnly);
    showTextFormat();
    connect(ui.Check3, &QCheckBox::toggled, this, &Form2::storeTextFormat);
    connect(ui.Check3, &QCheckBox::toggled, this, &Form2::followHeaderOnly);
}

void Form2::Form_Load() {
    UseSystemColours(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/lodestave.png")));
    ui.Text2->setText(kDefaultNamePattern);
    ui.Text3->setText(kDefaultSeparator);
    CentreOnScreen(this);
    pointer_.loadHandCursor();
    setWindowTitle(kProductName);
    ui.List1->clear();
    QStringList names;
    // The failure is held so that the names read so far are still added and the column still set
    // up before it passes on.
    std::exception_ptr failure;
    try {
        Yielder yield(&processEvents);
        FillTableList(names, flow_.connectionSettings(), yield, options_.openConnection);
    } catch (...) {
        // The names read before the failure stay listed.
        failure = std::current_exception();
    }
    ui.List1->addItems(names);
    // Run on every load, but the column is made only once.
    ui.ListView1->ensureColumn();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

ImportOptions Form2::importOptions() const {
    ImportOptions options;
    options.separator = separatorTyped(ui.Text3->text());
    // Each pair is one exclusive group with a button checked from the start.
    options.mode = ui.Option2->isChecked() ? TableMode::Append : TableMode::Create;
    options.headerRule = ui.Option4->isChecked() ? HeaderRule::Typed : HeaderRule::FirstLine;
    options.namePattern = ui.Text2->text();
    // The current item can remain after its selection is cleared, so a table counts only when it
    // is both current and selected; otherwise appendTable stays unset.
    if (const QListWidgetItem* selected = ui.List1->currentItem(); selected && selected->isSelected()) {
        options.appendTable = selected->text();
    }
    options.skipHeaderOnAppend = ui.Check2->isChecked();
    options.quotes = textFormat_.quotes;
    options.headerOnly = ui.Check3->isChecked();
    options.encoding = textFormat_.encoding;
    options.padShortRows = textFormat_.padShortRows;
    options.typesFromData = textFormat_.typesFromData;
    return options;
}

void Form2::Option1_Click() {
    // Public and also called directly, so it acts only when Option1 really is checked.
    if (!ui.Option1->isChecked()) {
        return;
    }
    ui.Option3->setEnabled(true);
    ui.Option4->setEnabled(true);
    ui.Frame2->setEnabled(true);
    ui.Frame4->setEnabled(false);
    ui.Check2->setEnabled(false);
    ui.Label2->setEnabled(false);
    ui.List1->setEnabled(false);
    ui.Label5->setEnabled(true);
    ui.Text2->setEnabled(true);
    ui.Check3->setEnabled(true);
    // Leaving append mode ends any by-name hold on Check2 and gives Check2 back its own choice.
    followHeaderOnly();
}

void Form2::Option2_Click() {
    if (!ui.Option2->isChecked()) {
        return;
    }
    ui.Frame4->setEnabled(true);
    ui.Check2->setEnabled(true);
    ui.Option3->setEnabled(false);
    ui.Option4->setEnabled(false);
    ui.Frame2->setEnabled(true);
    ui.Label2->setEnabled(true);
    ui.List1->setEnabled(true);
    ui.Label5->setEnabled(false);
    ui.Text2->setEnabled(false);
    // Here the header-only choice sends each field to the table's column of its name.
    ui.Check3->setEnabled(true);
    followHeaderOnly();
}

// Trace: appending with Check2 unticked, ticking Check3 saves false and ticks Check2; unticking
// Check3 or choosing Option1 sets Check2 back to false and empties ignoreFirstLine_.
void Form2::followHeaderOnly() {
    const bool appending = ui.Option2->isChecked();
    const bool byName = appending && ui.Check3->isChecked();
    if (byName && !ignoreFirstLine_) {
        ignoreFirstLine_ = ui.Check2->isChecked();
        ui.Check2->setChecked(true);
    } else if (!byName && ignoreFirstLine_) {
        ui.Check2->setChecked(*std::exchange(ignoreFirstLine_, std::nullopt));
    }
    // In create mode Check2 stays disabled, as Option1_Click left it.
    if (appending) {
        ui.Check2->setEnabled(!byName);
    }
}

void Form2::PushButton1_Click() {
    // The run yields to events, so a second click can arrive while it runs; it is ignored.
    if (run_) {
        return;
    }
    ui.PushButton1->setEnabled(false);
    ListBoxTableList tables(ui.List1);
    ProgressDialog progress(this, options_.showProgressAfterMs);
    ImportRun run(dialogs_, tables,
                  ImportHooks{.pointer = [this](Pointer p) { pointer_.set(p); },
                              .yield = &processEvents,
                              .progress = [&progress](const ImportProgress& p) { progress.showProgress(p); },
                              .finished = [&progress] { progress.hide(); },
                              .yieldEveryMs = options_.yieldEveryMs},
                  options_.openConnection);
    // The local progress dialog is the sender, so this connection goes when the dialog is
    // destroyed at the end of the method.
    connect(&progress, &ProgressDialog::cancelRequested, this, [&run] { run.cancel(); });
    // Set only for the run's length: importRunning, progressDialog, abandonImport and reload read
    // them.
    run_ = &run;
    progress_ = &progress;
    emit importRunningChanged(true);
    // Returns only once the import has ended; meanwhile its yield hook lets clicks, reload and
    // abandonImport arrive.
    run.run(ui.ListView1->rows(), importOptions(), flow_.connectionSettings());
    run_ = nullptr;
    progress_ = nullptr;
    emit importRunningChanged(false);
    ui.PushButton1->setEnabled(true);
    // A reload pressed during the run happens now, reported under Form1's label and step as the
    // Next > button's failure.
    if (std::exchange(reloadAfterRun_, false)) {
        ErrorGuard guard(dialogs_,
                         procedureLabel(QStringLiteral("Form1"), QStringLiteral("PushButton3_Click")));
        guard.step(Form1::NextSteps::kReloadImportWindow, [&] { Form_Load(); });
    }
}

void Form2::reload() {
    if (run_) {
        reloadAfterRun_ = true;
        return;
    }
    Form_Load();
}

void Form2::PushButton3_Click() {
    addTextFiles(dialogs_, *ui.ListView1);
}

void Form2::PushButton4_Click() {
    addFolderFiles(
        dialogs_, *ui.ListView1, [this](Pointer p) { pointer_.set(p); }, &processEvents);
}

void Form2::PushButton5_Click() {
    ErrorGuard guard(dialogs_, procedureLabel(QStringLiteral("Form2"), QStringLiteral("PushButton5_Click")));
    guard.step(SetupConnectionSteps::kShowConnectionWindow, [&] { flow_.showConnectionWindow(); });
    guard.step(SetupConnectionSteps::kHide, [&] { hide(); });
}

void Form2::PushButton6_Click() {
    ErrorGuard guard(dialogs_, procedureLabel(QStringLiteral("Form2"), QStringLiteral("PushButton6_Click")));
    QString nl;
    QString text;
    // The line break is a step of its own, like each piece of the text after it.
    guard.step(ExampleSteps::kNewLine, [&] { nl = QStringLiteral("\r\n"); });
    guard.step(ExampleSteps::kIntroduction,
               [&] { text += QStringLiteral("Text files should look like this:") + nl + nl; });
    guard.step(ExampleSteps::kHeaderLine, [&] { text += QStringLiteral("Name,State") + nl; });
    guard.step(ExampleSteps::kFirstRow, [&] { text += QStringLiteral("Dorun,NH") + nl; });
    guard.step(ExampleSteps::kSecondRow, [&] { text += QStringLiteral("Jane,MA") + nl + nl; });
    guard.step(ExampleSteps::kColumnsMatch, [&] {
        text +=
            QStringLiteral(
                "Also, if appending, make sure the number of columns in the text file match the number of "
                "columns in the table.") +
            nl + nl;
    });
    guard.step(ExampleSteps::kTypesMatch, [&] {
        text += QStringLiteral(
            "When appending, number of columns and data types (number, decimal, text, etc.) must be "
            "identical.");
    });
    // Shown once, after every piece has been appended.
    guard.step(ExampleSteps::kShow, [&] { dialogs_.message(text); });
}

void Form2::PushButton7_Click() {
    const ImportOptions options = importOptions();
    // Deleted on close; open() returns at once, so the choices are taken later, in the accepted
    // handler.
    auto* dialog = new TextFormatDialog(options, previewTarget(options), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The handler runs only when the dialog emits accepted, while the dialog still exists.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { applyTextFormat(dialog->options()); });
    dialog->open();
}

PreviewTarget Form2::previewTarget(const ImportOptions& options) const {
    PreviewTarget target;
    QTreeWidgetItem* selected = ui.ListView1->currentItem();
    if (selected && selected->isSelected()) {
        target.path = selected->text(0);
        // A one-based row: the third row has index 2 and position 3.
        target.position = ui.ListView1->indexOfTopLevelItem(selected) + 1;
    } else if (ui.ListView1->rowCount() > 0) {
        // Without a selection the first file is previewed and the position is left as the target's
        // default.
        target.path = ui.ListView1->rows().constFirst();
    }
    target.tableColumns = appendTableColumns(options);
    target.engine = selectsEmbeddedEngine(flow_.connectionSettings()) ? SqlEngine::Sqlite : SqlEngine::Ase;
    return target;
}

std::optional<QStringList> Form2::appendTableColumns(const ImportOptions& options) const {
    // Columns are asked for only when appending to a chosen table.
    if (options.mode != TableMode::Append || !options.appendTable) {
        return std::nullopt;
    }
    try {
        // Each preview opens its own connection and closes it once the names are read.
        const std::unique_ptr<Connection> connection = options_.openConnection(flow_.connectionSettings());
        QStringList columns = connection->columnNames(*options.appendTable);
        connection->close();
        return columns;
    } catch (const Failure&) {
        return std::nullopt;  // the preview then counts the first row's fields
    }
}

void Form2::applyTextFormat(const ImportOptions& options) {
    // Shown in the typed form that separatorTyped reads back in importOptions.
    ui.Text3->setText(separatorShown(options.separator));
    textFormat_.quotes = options.quotes;
    textFormat_.padShortRows = options.padShortRows;
    textFormat_.typesFromData = options.typesFromData;
    // Automatic is kept as empty, as restoreTextFormat does.
    textFormat_.encoding = isAutomaticEncoding(options.encoding) ? QString() : options.encoding;
    // setChecked emits toggled only on a change, which would already store; the call below stores
    // in every case, so the dialog's other choices are saved even when Check3 keeps its state.
    ui.Check3->setChecked(options.headerOnly);
    storeTextFormat();
}

void Form2::storeTextFormat() {
    // A store that cannot be written keeps the choices for this session only; the connection window says
    // when the store fails.
    textFormat_.headerOnly = ui.Check3->isChecked();
    static_cast<void>(saveTextFormat(textFormat_));
    showTextFormat();
}

void Form2::showTextFormat() {
    // With quotes on and no encoding the tooltip reads "Fields in double quotes: yes. Encoding: "
    // followed by kAutomaticEncoding.
    ui.PushButton7->setToolTip(
        QStringLiteral("Fields in double quotes: %1. Encoding: %2.")
            .arg(textFormat_.quotes ? QStringLiteral("yes") : QStringLiteral("no"),
                 textFormat_.encoding.isEmpty() ? kAutomaticEncoding : textFormat_.encoding));
}

void Form2::abandonImport() {
    // Between runs there is nothing to stop.
    if (run_) {
        run_->cancel();
    }
}

void Form2::closeEvent(QCloseEvent* event) {
    // Closing this window ends the program through the window flow.
    event->accept();
    flow_.endProgram();
}

}  // namespace lodestave
