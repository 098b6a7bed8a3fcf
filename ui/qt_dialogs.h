#pragma once

#include "core/dialogs.h"

namespace lodestave {

// The program's questions and answers as Qt dialogs, over the active window.
class QtDialogs : public Dialogs {
  public:
    void message(const QString& text) override;
    void messageWithDetails(const QString& text, const QString& details) override;
    void error(const QString& text) override;
    // The error box with the check box "Don't show further errors during this import".
    bool runError(const QString& text) override;
    QString input(const QString& prompt, const QString& title, const QString& defaultAnswer) override;
    QString openFiles(const QString& title, const QString& filter) override;
    QString browseForFolder(const QString& title) override;

    // Once the program is ending nothing more is shown.
    void silence() { silenced_ = true; }

  private:
    bool silenced_ = false;
};

}  // namespace lodestave
