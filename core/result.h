#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace lodestave {

// What a helper whose failure the caller must decide on gives back: its value, or the text of why it failed.
// Inside the engine a failure is a thrown Failure; a Result is for callers that go on either way (a setting
// not saved, a usage problem, a connection that did not open).
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor): returned as is
    static Result failed(QString why) { return Result(std::move(why), 0); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    const T& operator*() const { return *value_; }
    // Why it failed; empty when it did not.
    const QString& error() const { return error_; }

  private:
    Result(QString why, int) : error_(std::move(why)) {}
    std::optional<T> value_;
    QString error_;
};

// A Result with no value: done, or why not.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    static Result failed(QString why) {
        Result result;
        result.error_ = std::move(why);
        result.failed_ = true;
        return result;
    }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return error_; }

  private:
    QString error_;
    bool failed_ = false;
};

}  // namespace lodestave
