#include "app/shell.h"

#include "core/error_guard.h"
#include "db/connection_probe.h"

#include <QCoreApplication>

namespace lodestave {

Shell::Shell(Dialogs& dialogs, std::function<void()> quit, Form2Options importWindow,
             ConnectionFactory openConnection)
    : dialogs_(dialogs),
      quit_(quit ? std::move(quit) : [] { QCoreApplication::exit(0); }),
      importWindow_(std::move(importWindow)),
      form1_(std::make_unique<Form1>(dialogs, *this, openConnection)) {
    importWindow_.openConnection = std::move(openConnection);
}

Shell::~Shell() = default;

void Shell::start() {
    form1_->Form_Load();
    // The probe never creates a database file: one that is no longer where the settings say opens the
    // connection window, whose note says so.
    const ConnectionSettings settings = connectionSettings();
    if (missingDatabaseFile(settings).isEmpty() && CanConnect(settings, importWindow_.openConnection)) {
        try {
            showImportWindow();
        } catch (...) {
            // The load steps have no guard of their own; the reason still reaches the user.
            dialogs_.error(describeCurrentException());
        }
        form1_->hide();
    } else {
        form1_->show();
    }
}

ConnectionSettings Shell::connectionSettings() const {
    return form1_->connectionSettings();
}

void Shell::showImportWindow() {
    if (form2_) {
        form2_->show();
        return;
    }
    form2_ = std::make_unique<Form2>(dialogs_, *this, importWindow_);
    QObject::connect(form2_.get(), &Form2::importRunningChanged, form1_.get(), &Form1::setImportRunning);
    // The window is shown even when its load steps fail, so the user is never left without a window.
    std::exception_ptr failure;
    try {
        form2_->Form_Load();
    } catch (...) {
        failure = std::current_exception();
    }
    form2_->show();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Shell::reloadImportWindow() {
    if (form2_) {
        form2_->reload();
    }
}

void Shell::showConnectionWindow() {
    form1_->show();
    // A run goes on with the values it started with; its progress and Cancel stay in sight beside this
    // window.
    if (ProgressDialog* progress = form2_ ? form2_->progressDialog() : nullptr) {
        progress->keepInSight(*form1_);
    }
}

void Shell::endProgram() {
    if (ending_) {
        return;
    }
    ending_ = true;
    // A running import stops after its current statement and shows nothing more.
    if (form2_ && form2_->importRunning()) {
        form2_->abandonImport();
    }
    form1_->hide();
    if (form2_) {
        form2_->hide();
    }
    quit_();
}

}  // namespace lodestave
