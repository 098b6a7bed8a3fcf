#pragma once

#include <QString>

#include <exception>

namespace lodestave {

// A failed step. The description is shown to the user as it stands: for a database failure it is the
// provider's own message.
class Failure : public std::exception {
  public:
    explicit Failure(QString description)
        : description_(std::move(description)), utf8_(description_.toUtf8()) {}
    const QString& description() const noexcept { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

  private:
    QString description_;
    QByteArray utf8_;
};

}  // namespace lodestave
