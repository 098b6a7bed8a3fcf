#include "settings/keyring.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace lodestave {

namespace {

// Set when the keyring failed or did not answer; the program asks it nothing more. The store is used from one
// thread only, as the settings file is.
QString& keyringProblem() {
    static QString problem;
    return problem;
}

// What a finished job answered.
KeyringAnswer answerOfFinished(const QKeychain::Job* done) {
    const auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(done);
    switch (done->error()) {
        case QKeychain::NoError:
            return read ? KeyringAnswer{KeyringAnswer::Found, read->textData()}
                        : KeyringAnswer{KeyringAnswer::Done, {}};
        case QKeychain::EntryNotFound:
            return {read ? KeyringAnswer::NotFound : KeyringAnswer::Done, {}};
        default:
            return {KeyringAnswer::Unavailable, done->errorString()};
    }
}

// Starts the job and waits for its answer, at most kKeyringWaitMs. The job deletes itself when it finishes,
// also when that is after the wait gave up: until then the keyring's callbacks still refer to it. The wait
// leaves the user's input for later, so no edit can start another question meanwhile.
KeyringAnswer answerOf(QKeychain::Job* job) {
    if (!keyringProblem().isEmpty() || QCoreApplication::instance() == nullptr) {
        delete job;
        return {KeyringAnswer::Unavailable, keyringProblem()};
    }
    job->setAutoDelete(true);
    KeyringAnswer answer{
        KeyringAnswer::Unavailable,
        QStringLiteral("the keyring did not answer within %1 seconds").arg(kKeyringWaitMs / 1000)};
    bool finished = false;
    QEventLoop wait;
    QObject::connect(job, &QKeychain::Job::finished, &wait, [&](QKeychain::Job* done) {
        finished = true;
        answer = answerOfFinished(done);
        wait.quit();
    });
    QTimer::singleShot(kKeyringWaitMs, &wait, &QEventLoop::quit);
    job->start();
    if (!finished) {
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (answer.status == KeyringAnswer::Unavailable) {
        keyringProblem() = answer.text.isEmpty() ? QStringLiteral("the keyring failed") : answer.text;
    }
    return answer;
}

}  // namespace

KeyringAnswer readFromKeyring(const QString& service, const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    return answerOf(job);
}

KeyringAnswer writeToKeyring(const QString& service, const QString& key, const QString& secret) {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(secret);
    return answerOf(job);
}

KeyringAnswer removeFromKeyring(const QString& service, const QString& key) {
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    return answerOf(job);
}

}  // namespace lodestave
