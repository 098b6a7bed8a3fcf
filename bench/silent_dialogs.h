#pragma once

#include "core/dialogs.h"

#include <cstdio>
#include <functional>

// Dialogs that ask no one, as a benchmark run must not wait for anyone: errors go to standard error and are
// counted, messages are handed to onMessage.
class SilentDialogs : public lodestave::Dialogs {
  public:
    void message(const QString& text) override {
        if (onMessage) {
            onMessage(text);
        }
    }
    void error(const QString& text) override {
        ++errors;
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    QString input(const QString&, const QString&, const QString&) override { return {}; }
    QString openFiles(const QString&, const QString&) override { return {}; }
    QString browseForFolder(const QString&) override { return {}; }

    std::function<void(const QString&)> onMessage;
    int errors = 0;
};
