#include "ui/responsive_open.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace lodestave {

namespace {

// What the opening thread and the window share. The loop is the window's, set and cleared on its thread
// only; a thread whose window stopped waiting (the program ended) closes what it opened.
struct Attempt {
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    std::unique_ptr<Connection> connection;
    std::exception_ptr failure;
    QEventLoop* loop = nullptr;
};

void openOnItsThread(const std::shared_ptr<Attempt>& attempt, const ConnectionFactory& open,
                     const ConnectionSettings& settings) {
    std::unique_ptr<Connection> connection;
    std::exception_ptr failure;
    try {
        connection = open(settings);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(attempt->mutex);
        if (attempt->abandoned) {
            if (connection) {
                try {
                    connection->close();
                } catch (...) {
                    // Nobody is left to be told.
                }
            }
            return;
        }
        attempt->connection = std::move(connection);
        attempt->failure = failure;
        attempt->done = true;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [attempt] {
            if (attempt->loop) {
                attempt->loop->quit();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

ConnectionFactory responsiveOpen(ConnectionFactory open) {
    return [open = std::move(open)](const ConnectionSettings& settings) -> std::unique_ptr<Connection> {
        auto attempt = std::make_shared<Attempt>();
        std::thread(openOnItsThread, attempt, open, settings).detach();
        QEventLoop loop;
        attempt->loop = &loop;
        // A quit posted before the loop runs still ends it; an application that ends ends it too.
        loop.exec();
        attempt->loop = nullptr;
        std::lock_guard lock(attempt->mutex);
        if (!attempt->done) {
            attempt->abandoned = true;
            throw std::runtime_error("the program ended while the connection was being opened");
        }
        if (attempt->failure) {
            std::rethrow_exception(attempt->failure);
        }
        return std::move(attempt->connection);
    };
}

}  // namespace lodestave
