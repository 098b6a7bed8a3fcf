#pragma once

#include "core/connection_settings.h"
#include "core/dialogs.h"
#include "db/connection.h"
#include "ui/appearance.h"
#include "ui/window_flow.h"
#include "ui_form1.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace lodestave {

// The connection window: the five connection values, saved at every edit; "Test Connection", "Help" and
// "Next >".
class Form1 : public QWidget {
    Q_OBJECT

  public:
    Form1(Dialogs& dialogs, WindowFlow& flow, ConnectionFactory openConnection = &Connection::open,
          QWidget* parent = nullptr);

    // Skin, centring, title and icon, hand pointer, and the fields filled from the settings store.
    void Form_Load();
    ConnectionSettings connectionSettings() const;

    // The statement labels of "Next >", which its failures name; the import window runs kReloadImportWindow
    // itself when a run held it back.
    struct NextSteps {
        static constexpr int kConnect = 100;
        static constexpr int kShowImportWindow = 102;
        static constexpr int kHide = 104;
        static constexpr int kReloadImportWindow = 106;
    };

    void PushButton3_Click();  // Next >
    void PushButton6_Click();  // Help
    void PushButton7_Click();  // Test Connection
    // While an import runs it keeps the values it started with; the window says so.
    void setImportRunning(bool running);

    Ui::Form1 ui;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // While a connection is attempted: the busy pointer, and "Next >" and "Test Connection" held.
    class Attempting {
      public:
        explicit Attempting(Form1& form);
        ~Attempting();
        Q_DISABLE_COPY_MOVE(Attempting)

      private:
        Form1& form_;
        QPointer<QWidget> focused_;
    };

    // The construction's parts: the note labels under the buttons, hidden until showNotes; the fields saved
    // at every edit; the pointer over the buttons and the other areas.
    void prepareNotes();
    void saveEveryEdit();
    void addHoverRules();
    // Tells the user, once in the program's run, that the settings store fails (the text says why).
    void reportSettingsProblem(const QString& text);
    // The lines under "Next >": the database file the embedded engine writes to, and the note shown while an
    // import runs. The window grows by a row for each line shown; the designed controls keep their places.
    void showNotes();

    Dialogs& dialogs_;
    WindowFlow& flow_;
    ConnectionFactory openConnection_;  // for "Next >" and "Test Connection"
    WindowPointer pointer_;
    HoverRules hover_;
    bool settingsProblemReported_ = false;
    bool importRunning_ = false;
    QLabel* databaseFile_;
    QLabel* runNote_;
};

}  // namespace lodestave
