#pragma once

#include "core/connection_settings.h"

namespace lodestave {

// What the two windows ask of the program that holds them.
class WindowFlow {
  public:
    virtual ~WindowFlow() = default;
    // The connection window's five fields, read now.
    virtual ConnectionSettings connectionSettings() const = 0;
    // Shows the import window, creating it (and so running its load steps) the first time.
    virtual void showImportWindow() = 0;
    // Runs the import window's load steps again; during a run, once it has ended.
    virtual void reloadImportWindow() = 0;
    virtual void showConnectionWindow() = 0;
    // Closing either window ends the program.
    virtual void endProgram() = 0;
};

}  // namespace lodestave
