/*
 * Builds the guard's message texts and sends each report to the sink when one is set, or else
 * straight to the error box.
 */
#include "core/error_guard.h"

namespace lodestave {

QString procedureLabel(const QString& window, const QString& handler) {
    return QStringLiteral("in Lodestave11/7/2013.") + window + u'.' + handler + u' ';
}

QString ErrorGuard::message(const QString& description, const QString& label, int step) {
    return description + QStringLiteral("\r\n") + label + QStringLiteral("at line ") + QString::number(step) +
           QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ") +
           kSupportAddress;
}

void ErrorGuard::report(int number, const QString& description) {
    const QString text = message(description, label_, number);
    if (sink_) {
        sink_->report({label_, number, description}, text);
    } else {
        dialogs_->error(text);
    }
}

QString describeCurrentException() {
    try {
        // Rethrows the exception in flight to sort it by type, so this works only inside a catch
        // handler; Failure is caught before std::exception, which it derives from.
        throw;
    } catch (const Failure& failure) {
        return failure.description();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace lodestave
