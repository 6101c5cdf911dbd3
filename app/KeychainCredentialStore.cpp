/*
 * Turns the asynchronous jobs of QtKeychain into calls that wait. read(), write() and remove()
 * each create a job and pass it to run(), which starts it, waits in a local event loop until the
 * job finishes or the time-out passes, and maps the outcome to a Result.
 */
#include "KeychainCredentialStore.h"

#include "AppLog.h"

#include <QEventLoop>
#include <QTimer>

#include <qt5keychain/keychain.h>

std::unique_ptr<CredentialStore> CredentialStore::createDefault()
{
    return std::make_unique<KeychainCredentialStore>();
}

KeychainCredentialStore::KeychainCredentialStore(const QString &service, const QString &key,
                                                 int timeoutMs)
    : m_service(service)
    , m_key(key)
    , m_timeoutMs(timeoutMs)
{
}

CredentialStore::Result KeychainCredentialStore::read(QString *secret)
{
    return run(new QKeychain::ReadPasswordJob(m_service), "read", secret);
}

CredentialStore::Result KeychainCredentialStore::write(const QString &secret)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(secret);
    return run(job, "write");
}

CredentialStore::Result KeychainCredentialStore::remove()
{
    return run(new QKeychain::DeletePasswordJob(m_service), "remove");
}

CredentialStore::Result KeychainCredentialStore::run(QKeychain::Job *job, const char *what,
                                                     QString *secret)
{
    job->setAutoDelete(true);
    job->setKey(m_key);

    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    // Prepared for the time-out, where the handler below has not run to replace it.
    QString errorText = QStringLiteral("no answer within %1 ms").arg(m_timeoutMs);
    QEventLoop loop;
    // The loop is the context: a job that answers after the time-out finds nobody.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *finished) {
        done = true;
        error = finished->error();
        errorText = finished->errorString();
        // The caller's text is written only on success; after an error or a time-out it keeps its
        // old value.
        if (secret && error == QKeychain::NoError) {
            if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                *secret = reader->textData();
        }
        loop.quit();
    });
    QTimer::singleShot(m_timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // If the job finished inside start(), quit() came before exec() and would not stop it, so
    // waiting would last until the time-out. User input is held back meanwhile, but timers and
    // other events still run.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (done && error == QKeychain::NoError)
        return Result::Ok;
    // An absent entry is an ordinary answer and is not logged.
    if (done && error == QKeychain::EntryNotFound)
        return Result::NotFound;
    qCWarning(lcApp).noquote() << QStringLiteral("Credential store: cannot %1 the remembered "
                                                 "password: %2")
                                      .arg(QLatin1String(what), errorText);
    return Result::Unavailable;
}
