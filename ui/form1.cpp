#include "ui/form1.h"

#include "core/error_guard.h"
#include "db/connection_probe.h"
#include "settings/settings_store.h"
#include "ui/responsive_open.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QTimer>

namespace lodestave {

namespace {

const QString kHelpPieces[] = {
    QStringLiteral("This is how I was able to make a Sybase ASE connection: "),
    QStringLiteral("I purchased"),
    QStringLiteral("Sybase Adaptive Server Enterprise \u2013 Developer's Edition"),
    QStringLiteral("via www.sybase.com"),
    QStringLiteral("and downloaded the Sybase 15.01 Client"),
    QStringLiteral("specifically"),
    QStringLiteral("ase1501clientwin32.zip"),
    QStringLiteral("Make sure you select Custom instead of Typical and Full and make sure"),
    QStringLiteral("ASE Data Providers (ASE ODBC Driver)"),
    QStringLiteral("are installed during the client installation."),
};

// The lines under "Next >": left edge and width with the labels and fields of the group box above them.
constexpr int kNoteX = 24;
constexpr int kNoteWidth = 489;
constexpr int kNoteRow = 20;
constexpr int kNoteGap = 4;

// The statement labels of "Help": the help text's pieces take every second label from kFirstPiece on.
struct HelpSteps {
    static constexpr int kCarriageReturn = 100;
    static constexpr int kSeparator = 102;
    static constexpr int kFirstPiece = 104;
    static constexpr int kPieceStride = 2;
    static constexpr int kShow = 124;
};

}  // namespace

Form1::Form1(Dialogs& dialogs, WindowFlow& flow, ConnectionFactory openConnection, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      flow_(flow),
      openConnection_(std::move(openConnection)),
      pointer_(this),
      hover_(pointer_, this),
      databaseFile_(new QLabel(this)),
      runNote_(
          new QLabel(QStringLiteral("An import is running; changed values apply from the next run."), this)) {
    ui.setupUi(this);
    setFixedSize(size());
    prepareNotes();
    connect(ui.Text1, &QLineEdit::textChanged, this, &Form1::showNotes);
    connect(ui.Text5, &QLineEdit::textChanged, this, &Form1::showNotes);
    setStyleSheet(kGroupBoxStyle);
    prepareButtons(this);
    // Without a server, "sqlite" selects the embedded database and the Database field names its file.
    ui.Text1->setPlaceholderText(QStringLiteral("host name, or sqlite for the embedded database"));
    ui.Text5->setPlaceholderText(QStringLiteral("database name, or the database file with sqlite"));
    saveEveryEdit();
    connect(ui.PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(ui.PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(ui.PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
    addHoverRules();
}

void Form1::prepareNotes() {
    databaseFile_->setObjectName(QStringLiteral("DatabaseFile"));
    runNote_->setObjectName(QStringLiteral("RunNote"));
    for (QLabel* note : {databaseFile_, runNote_}) {
        QFont plain = note->font();
        plain.setBold(false);
        note->setFont(plain);
        note->setTextFormat(Qt::PlainText);
        note->resize(kNoteWidth, note->sizeHint().height());
        note->hide();
    }
}

void Form1::saveEveryEdit() {
    // Every edit is saved at once, the fill at start-up included.
    const std::pair<QLineEdit*, QString> fields[] = {{ui.Text1, key::Server},
                                                     {ui.Text2, key::Port},
                                                     {ui.Text3, key::User},
                                                     {ui.Text4, key::Password},
                                                     {ui.Text5, key::Database}};
    for (const auto& [field, name] : fields) {
        // Captured under a new name: clang-tidy 14 cannot parse the capture of a structured binding.
        connect(field, &QLineEdit::textChanged, this, [this, settingKey = name](const QString& text) {
            const Result<void> saved = saveSetting(kSettingsApplication, kSettingsSection, settingKey, text);
            if (!saved) {
                reportSettingsProblem(QStringLiteral("The connection values cannot be saved in %1: %2.\n\n"
                                                     "They are used until Lodestave ends, but will not be "
                                                     "there at the next start.")
                                          .arg(settingsFilePath(kSettingsApplication), saved.error()));
            }
        });
        field->installEventFilter(this);
    }
}

void Form1::addHoverRules() {
    for (QWidget* button : {ui.PushButton3, ui.PushButton6, ui.PushButton7}) {
        hover_.add(button, Pointer::Custom);
    }
    for (QWidget* area :
         {static_cast<QWidget*>(this), static_cast<QWidget*>(ui.Frame1), static_cast<QWidget*>(ui.Text1),
          static_cast<QWidget*>(ui.Text2), static_cast<QWidget*>(ui.Text3), static_cast<QWidget*>(ui.Text4),
          static_cast<QWidget*>(ui.Text5)}) {
        hover_.add(area, Pointer::Default);
    }
}

void Form1::Form_Load() {
    ApplySkin(this);
    CentreOnScreen(this);
    setWindowTitle(kProductName);
    setWindowIcon(QIcon(QStringLiteral(":/icons/lodestave.png")));
    pointer_.loadHandCursor();
    if (const Result<void> readable = settingsReadable(kSettingsApplication); !readable) {
        reportSettingsProblem(QStringLiteral("The stored connection values cannot be read from %1: %2.")
                                  .arg(settingsFilePath(kSettingsApplication), readable.error()));
    }
    const ConnectionSettings stored = storedConnection();
    ui.Text1->setText(stored.server);
    ui.Text2->setText(stored.port);
    ui.Text3->setText(stored.user);
    ui.Text4->setText(stored.password);
    ui.Text5->setText(stored.database);
}

void Form1::reportSettingsProblem(const QString& text) {
    if (!settingsProblemReported_) {
        settingsProblemReported_ = true;
        dialogs_.message(text);
    }
}

ConnectionSettings Form1::connectionSettings() const {
    return {ui.Text1->text(), ui.Text2->text(), ui.Text3->text(), ui.Text4->text(), ui.Text5->text()};
}

void Form1::PushButton3_Click() {
    ErrorGuard guard(dialogs_, procedureLabel(QStringLiteral("Form1"), QStringLiteral("PushButton3_Click")));
    bool connected = false;
    {
        const Attempting attempting(*this);
        guard.step(NextSteps::kConnect,
                   [&] { connected = CanConnect(connectionSettings(), responsiveOpen(openConnection_)); });
    }
    if (!connected) {
        return;
    }
    // A relative file name would open another database when the program starts from another folder: the
    // field, and so the settings, keep the full path of the file just opened.
    if (const QString full = withFullDatabasePath(connectionSettings()).database; full != ui.Text5->text()) {
        ui.Text5->setText(full);
    }
    guard.step(NextSteps::kShowImportWindow, [&] { flow_.showImportWindow(); });
    guard.step(NextSteps::kHide, [&] { hide(); });
    guard.step(NextSteps::kReloadImportWindow, [&] { flow_.reloadImportWindow(); });
}

void Form1::PushButton6_Click() {
    ErrorGuard guard(dialogs_, procedureLabel(QStringLiteral("Form1"), QStringLiteral("PushButton6_Click")));
    QString cr;
    QString separator;
    guard.step(HelpSteps::kCarriageReturn, [&] { cr = QStringLiteral("\r"); });
    guard.step(HelpSteps::kSeparator, [&] { separator = cr + cr; });
    QString text;
    int step = HelpSteps::kFirstPiece;
    for (const QString& piece : kHelpPieces) {
        guard.step(step, [&] { text += piece + separator; });
        step += HelpSteps::kPieceStride;
    }
    guard.step(HelpSteps::kShow, [&] {
        if (!passwordInKeyring()) {
            text += QStringLiteral(
                        "No system keyring (Secret Service) answered, so the password is kept in the "
                        "settings file %1.")
                        .arg(settingsFilePath(kSettingsApplication)) +
                    separator;
        }
        dialogs_.message(text);
    });
}

void Form1::PushButton7_Click() {
    ErrorGuard guard(dialogs_, procedureLabel(QStringLiteral("Form1"), QStringLiteral("PushButton7_Click")));
    const Attempting attempting(*this);
    testConnection(
        guard, connectionSettings(), dialogs_, [this](Pointer p) { pointer_.set(p); },
        responsiveOpen(openConnection_));
}

Form1::Attempting::Attempting(Form1& form) : form_(form), focused_(QApplication::focusWidget()) {
    // At once, before the provider is asked anything; the buttons wait until the answer is in, so a click
    // made meanwhile asks nothing more.
    form_.pointer_.set(Pointer::Busy);
    for (QPushButton* button : {form_.ui.PushButton3, form_.ui.PushButton7}) {
        button->setEnabled(false);
    }
}

Form1::Attempting::~Attempting() {
    for (QPushButton* button : {form_.ui.PushButton3, form_.ui.PushButton7}) {
        button->setEnabled(true);
    }
    // Holding the button moved the focus away from it; it goes back to where the user left it.
    if (focused_) {
        focused_->setFocus();
    }
    form_.pointer_.set(Pointer::Default);
}

void Form1::setImportRunning(bool running) {
    importRunning_ = running;
    showNotes();
}

void Form1::showNotes() {
    // The same reading of the values as the connection's own, so the path shown is the one written to.
    const ConnectionSettings settings = connectionSettings();
    QString path;
    if (selectsEmbeddedEngine(settings) && !settings.database.isEmpty()) {
        path = QFileInfo(settings.database).absoluteFilePath();  // relative names start where the program did
    }
    const QString label = QFileInfo::exists(path)
                              ? QStringLiteral("Database file: ")
                              : QStringLiteral("Database file (not there; Next > creates it): ");
    databaseFile_->setText(
        databaseFile_->fontMetrics().elidedText(label + path, Qt::ElideMiddle, kNoteWidth - 4));
    databaseFile_->setToolTip(path);
    ui.Text5->setToolTip(path);
    databaseFile_->setVisible(!path.isEmpty());
    runNote_->setVisible(importRunning_);
    // Below "Next >", with the window's own margin under the last line.
    const int below = ui.PushButton3->y() + ui.PushButton3->height();
    int y = below + kNoteGap;
    for (QLabel* note : {databaseFile_, runNote_}) {
        if (!note->isHidden()) {
            note->setGeometry(kNoteX, y + (kNoteRow - note->sizeHint().height()) / 2, kNoteWidth,
                              note->sizeHint().height());
            y += kNoteRow;
        }
    }
    setFixedSize(width(), (y == below + kNoteGap ? below : y) + ui.Frame1->y());
}

void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    flow_.endProgram();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // Selected after the focus change settles, so a click into the field does not undo it.
        if (auto* field = qobject_cast<QLineEdit*>(watched)) {
            QTimer::singleShot(0, field, [field] { field->selectAll(); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace lodestave
