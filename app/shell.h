#pragma once

#include "core/dialogs.h"
#include "ui/form1.h"
#include "ui/form2.h"
#include "ui/window_flow.h"

#include <functional>
#include <memory>

namespace lodestave {

// The program: the connection window created first, the import window created when first shown, and the
// flow between them. Windows are only shown and hidden until the program ends.
class Shell final : public WindowFlow {
  public:
    // importWindow: what the import window is made with when first shown; every connection of the windows is
    // opened through openConnection.
    explicit Shell(Dialogs& dialogs, std::function<void()> quit = {}, Form2Options importWindow = {},
                   ConnectionFactory openConnection = &Connection::open);
    ~Shell() override;

    // Start-up: the connection window's load steps, then the silent probe decides which window is shown.
    void start();

    Form1& form1() { return *form1_; }
    Form2* form2() { return form2_.get(); }

    ConnectionSettings connectionSettings() const override;
    void showImportWindow() override;
    void reloadImportWindow() override;
    void showConnectionWindow() override;
    void endProgram() override;

  private:
    Dialogs& dialogs_;
    std::function<void()> quit_;
    Form2Options importWindow_;  // with the factory of every connection
    std::unique_ptr<Form1> form1_;
    std::unique_ptr<Form2> form2_;
    bool ending_ = false;
};

}  // namespace lodestave
