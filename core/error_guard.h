#pragma once

#include "core/dialogs.h"
#include "core/error_sink.h"
#include "core/failure.h"

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace lodestave {

inline const QString kSupportAddress = QStringLiteral("support@quenwick.example");

// "in Lodestave11/7/2013.<window>.<handler> ": the procedure label a guarded button handler reports.
QString procedureLabel(const QString& window, const QString& handler);

// The description of the exception in flight: a Failure's text, a std::exception's what(), or a generic text.
QString describeCurrentException();

// The common error guard of the command buttons. Each statement of a guarded handler runs as a numbered
// step; a failing step is shown in the "Application Error" box and the handler resumes with the next step.
// A failing branch condition or loop head resumes inside its body, so holdsOrFailed() enters it on failure.
class ErrorGuard {
  public:
    ErrorGuard(Dialogs& dialogs, QString label) : dialogs_(&dialogs), label_(std::move(label)) {}
    // A guard whose reports go to the sink, which keeps them and decides whether to show them.
    ErrorGuard(ErrorSink& sink, QString label) : sink_(&sink), label_(std::move(label)) {}

    // Runs a plain step. True when it completed, false when it failed and was reported.
    template <typename Body>
    bool step(int number, Body&& body) {
        try {
            std::forward<Body>(body)();
            return true;
        } catch (...) {
            report(number, describeCurrentException());
            return false;
        }
    }

    // Evaluates a branch condition or loop head: true when it holds, and true when its evaluation failed and
    // was reported, since the guarded handler then resumes inside the body.
    template <typename Condition>
    bool holdsOrFailed(int number, Condition&& condition) {
        try {
            return std::forward<Condition>(condition)();
        } catch (...) {
            report(number, describeCurrentException());
            return true;
        }
    }

    // Reports a failure at the given step without running anything.
    void report(int number, const QString& description);

    static QString message(const QString& description, const QString& label, int step);

  private:
    Dialogs* dialogs_ = nullptr;
    ErrorSink* sink_ = nullptr;
    QString label_;
};

// What a routine whose steps report their own failures gives back: its value, or word that a step failed and
// the guard reported why, so the caller has nothing to decide but to stop.
template <typename T>
class [[nodiscard]] Guarded {
  public:
    Guarded(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor): returned as is
    static Guarded reported() { return Guarded(); }

    bool wasReported() const { return !value_.has_value(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    T& operator*() { return *value_; }

  private:
    Guarded() = default;
    std::optional<T> value_;
};

}  // namespace lodestave
