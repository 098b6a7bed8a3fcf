/*
 * A Dialogs implementation for tests that keeps every argument it is given in the public lists.
 * Messages, errors and input prompts also go into shown with a kind prefix, so a test can check
 * their order across kinds. The three calls that return an answer pop it from the matching queue,
 * which the test fills beforehand. An empty queue yields an empty QString.
 */
#pragma once

#include "core/dialogs.h"
#include "support/printers.h"

#include <QString>
#include <QStringList>

#include <deque>

namespace lodestave::testing {

// Records every text the program shows and answers its questions from queues (the empty text, like a
// cancel, once a queue is empty).
class FakeDialogs : public Dialogs {
  public:
    void message(const QString& text) override {
        messages.append(text);
        shown.append(QStringLiteral("message: ") + text);
    }
    void messageWithDetails(const QString& text, const QString& details_) override {
        // This goes through message() so the text lands in both messages and shown. Only the
        // details list gains an entry here, and details never appear in shown.
        message(text);
        details.append(details_);
    }
    void error(const QString& text) override {
        errors.append(text);
        shown.append(QStringLiteral("error: ") + text);
    }
    QString input(const QString& prompt, const QString& title, const QString& defaultAnswer) override {
        prompts.append(prompt);
        inputTitles.append(title);
        inputDefaults.append(defaultAnswer);
        shown.append(QStringLiteral("input: ") + prompt);
        return take(inputAnswers);
    }
    QString openFiles(const QString& title, const QString& filter) override {
        openTitles.append(title);
        openFilters.append(filter);
        return take(openAnswers);
    }
    QString browseForFolder(const QString& title) override {
        browseTitles.append(title);
        return take(folderAnswers);
    }

    QStringList messages, details, errors, prompts, inputTitles, inputDefaults, openTitles, openFilters,
        browseTitles;
    QStringList shown;  // every box in the order shown
    std::deque<QString> inputAnswers, openAnswers, folderAnswers;

  private:
    // Answers are used first in, first out. When nothing is queued the caller gets a
    // default-constructed QString.
    static QString take(std::deque<QString>& queue) {
        if (queue.empty()) {
            return {};
        }
        QString answer = queue.front();
        queue.pop_front();
        return answer;
    }
};

}  // namespace lodestave::testing
