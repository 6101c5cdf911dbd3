#include "Uploader.h"

#include "FileBody.h"
#include "UploadLog.h"

#include "common/JsonRead.h"
#include "common/Sha1Digest.h"
#include "net/Transfer.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

namespace {

bool isOutside(const QString &relativePath)
{
    return relativePath == QLatin1String("..") || relativePath.startsWith(QLatin1String("../"))
           || QDir::isAbsolutePath(relativePath);
}

// The statuses that tell a client to come back later: the server takes no further
// body of the account at this moment, or one for the same key is still coming.
constexpr int TooManyRequests = 429;
constexpr int Conflict = 409;

} // namespace

Uploader::Uploader(QString baseUrl, QPointer<QNetworkCookieJar> cookieJar, QString sku,
                   QString productFolder, QFileInfo file, int index, QObject *parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_cookieJar(std::move(cookieJar))
    , m_sku(std::move(sku))
    , m_productFolder(std::move(productFolder))
    , m_file(std::move(file))
    , m_index(index)
    , m_remoteKey(remoteKeyFor(m_sku, m_productFolder, m_file))
{
    connect(&m_hashWatcher, &QFutureWatcher<void>::finished, this, &Uploader::compareSha1);
}

Uploader::~Uploader()
{
    if (m_hash)
        m_hash->cancelled = true; // the task ends soon; it shares what it uses
    // The transfers (the one in flight, and those that ended and wait for their
    // deletion) go before the manager their replies belong to; nothing of them may
    // reach this object any more. One in flight aborts its reply.
    const QList<Transfer *> transfers =
        findChildren<Transfer *>(QString(), Qt::FindDirectChildrenOnly);
    for (Transfer *transfer : transfers) {
        transfer->disconnect(this);
        delete transfer;
    }
    m_transfer = nullptr;
}

QString Uploader::remoteKeyFor(const QString &sku, const QString &productFolder,
                               const QFileInfo &file)
{
    QString prefix = QDir::cleanPath(productFolder);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    const QString path = QDir::cleanPath(file.filePath());
    QString relative;
    if (path.startsWith(prefix)) {
        relative = path.mid(prefix.size());
    } else {
        // Another spelling of a path inside the folder ("a/../b", a relative path).
        relative = QDir(productFolder).relativeFilePath(file.absoluteFilePath());
        if (isOutside(relative))
            relative = file.fileName();
    }
    return sku + QLatin1Char('/') + relative;
}

QUrl Uploader::requestUrl(const QString &operation) const
{
    const QString text = m_baseUrl + operation + QLatin1Char('/')
                         + QString::fromLatin1(QUrl::toPercentEncoding(m_remoteKey));
    return QUrl(text, QUrl::TolerantMode).adjusted(QUrl::StripTrailingSlash);
}

bool Uploader::isRunning() const
{
    return m_step == Step::AskingSize || m_step == Step::AskingSha1 || m_step == Step::Sending;
}

QNetworkAccessManager &Uploader::manager()
{
    if (m_manager)
        return *m_manager;
    if (!m_ownManager) {
        m_ownManager = std::make_unique<QNetworkAccessManager>();
        if (m_cookieJar) {
            // The session's store, shared with other requests: this manager does not own it.
            m_ownManager->setCookieJar(m_cookieJar);
            m_cookieJar->setParent(nullptr);
        }
    }
    return *m_ownManager;
}

QList<QNetworkCookie> Uploader::sessionCookies() const
{
    QNetworkCookieJar *jar = m_manager ? m_manager->cookieJar() : m_cookieJar.data();
    return jar ? jar->cookiesForUrl(requestUrl(m_operation)) : QList<QNetworkCookie>();
}

bool Uploader::sessionRenewedSince(const QList<QNetworkCookie> &sent) const
{
    if (m_renewedOnce || sent.isEmpty())
        return false;
    const QList<QNetworkCookie> now = sessionCookies();
    return !now.isEmpty() && now != sent;
}

void Uploader::releaseTransfer()
{
    if (!m_transfer)
        return;
    m_transfer->disconnect(this);
    m_transfer->deleteLater();
    m_transfer = nullptr;
    m_body = nullptr;
}

// ---- The whole transfer ----

void Uploader::upload()
{
    m_sendWhenVerified = true;
    verify();
}

void Uploader::cancel()
{
    m_cancelled = true;
    if (m_hash)
        m_hash->cancelled = true;
    if (m_transfer) {
        m_transfer->cancel(); // ends the step from within: see the finished handlers
    } else if (m_step == Step::AskingSha1) {
        failRunning(tr("Operation canceled")); // only the local SHA-1 was under way
    }
}

void Uploader::failRunning(const QString &text)
{
    releaseTransfer();
    m_step = Step::Done;
    emit statusChanged(m_index, tr("Error"));
    emit error(m_index, text);
    emit completed(m_index);
}

// ---- Verification ----

void Uploader::verify()
{
    if (m_step != Step::Idle)
        return;
    emit statusChanged(m_index, tr("Verifying"));
    if (m_cancelled) {
        failRunning(tr("Operation canceled"));
        return;
    }
    m_size = QFileInfo(m_file.filePath()).size();
    m_step = Step::AskingSize;
    m_renewedOnce = false;
    ask(QStringLiteral("size"));
}

QNetworkRequest Uploader::newTransfer(const QString &operation, void (Uploader::*finished)())
{
    m_operation = operation;
    // Every request carries the distributor's session cookie: redirects are
    // followed only within the stamping server's own origin.
    QNetworkRequest request =
        Transfer::request(requestUrl(operation), Transfer::Redirects::SameOrigin);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/octet-stream"));
    m_sentCookies = sessionCookies();
    m_transfer = new Transfer(manager(), this);
    connect(m_transfer, &Transfer::finished, this, finished);
    return request;
}

void Uploader::ask(const QString &operation)
{
    const QNetworkRequest request = newTransfer(operation, &Uploader::askFinished);
    m_transfer->start(Transfer::Method::Get, request);
}

void Uploader::askFinished()
{
    Transfer *transfer = m_transfer;
    if (!transfer || !transfer->isFinished())
        return;
    const bool answered = transfer->stopped() == Transfer::Stop::None && transfer->status() == 200;
    const bool refused = transfer->stopped() == Transfer::Stop::None && transfer->status() == 401;
    const QByteArray body = answered ? transfer->body() : QByteArray();
    releaseTransfer();
    if (m_cancelled) {
        failRunning(tr("Operation canceled"));
        return;
    }
    if (refused && sessionRenewedSince(m_sentCookies)) {
        qCDebug(lcUpload).noquote()
            << "Asking again with the renewed session:" << m_operation << "for file" << m_index;
        m_renewedOnce = true;
        ask(m_operation);
        return;
    }
    // A question the server does not answer tells nothing: the file is sent.
    if (m_step == Step::AskingSize)
        sizeAnswered(answered ? body : QByteArray());
    else
        sha1Answered(answered ? body : QByteArray());
}

void Uploader::sizeAnswered(const QByteArray &body)
{
    if (body.isNull()) {
        endVerification(false);
        return;
    }
    // A size that is not a JSON number reads as 0.
    const QJsonValue result = JsonRead::object(body).value(QStringLiteral("result"));
    const qint64 remoteSize = result.isDouble() ? static_cast<qint64>(result.toDouble()) : 0;
    if (remoteSize != m_size) {
        endVerification(false);
        return;
    }
    // The same size: the SHA-1s decide. The server's and the local one are worked out
    // at the same time.
    m_step = Step::AskingSha1;
    m_renewedOnce = false;
    m_remoteSha1.clear();
    m_remoteSha1Answered = false;
    m_hash = std::make_shared<HashTask>();
    const std::shared_ptr<HashTask> task = m_hash;
    const QString path = m_file.filePath();
    m_hashWatcher.setFuture(QtConcurrent::run([path, task] {
        QString digest = Sha1Digest::fileHex(path, &task->cancelled);
        const std::lock_guard<std::mutex> lock(task->mutex);
        task->result = std::move(digest);
    }));
    ask(QStringLiteral("sha1"));
}

void Uploader::sha1Answered(const QByteArray &body)
{
    m_remoteSha1Answered = true;
    m_remoteSha1 = body.isNull()
                       ? QString()
                       : JsonRead::text(JsonRead::object(body).value(QStringLiteral("sha1")));
    compareSha1();
}

void Uploader::compareSha1()
{
    if (m_step != Step::AskingSha1 || !m_remoteSha1Answered || !m_hashWatcher.isFinished())
        return;
    if (m_cancelled) {
        failRunning(tr("Operation canceled"));
        return;
    }
    QString local;
    {
        const std::lock_guard<std::mutex> lock(m_hash->mutex);
        local = m_hash->result;
    }
    endVerification(!local.isNull() && !m_remoteSha1.isEmpty() && m_remoteSha1 == local);
}

void Uploader::endVerification(bool onServer)
{
    if (onServer) {
        m_step = Step::Done;
        emit verified(m_index, true);
        emit progressReport(m_index, m_size, m_size);
        emit completed(m_index);
        return;
    }
    m_step = Step::Verified;
    emit verified(m_index, false);
    if (m_sendWhenVerified && m_step == Step::Verified)
        send();
}

// ---- The body ----

void Uploader::send()
{
    if (m_step != Step::Verified && m_step != Step::Idle)
        return;
    if (m_cancelled) {
        failRunning(tr("Operation canceled"));
        return;
    }
    emit statusChanged(m_index, tr("Uploading"));
    auto *file = new FileBody(m_file.filePath());
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        // A file that is gone has no canonical path: name it as it was listed.
        QString path = QFileInfo(m_file.filePath()).canonicalFilePath();
        if (path.isEmpty())
            path = m_file.absoluteFilePath();
        m_step = Step::Done;
        emit statusChanged(m_index, tr("Error"));
        emit error(m_index, QStringLiteral("%1\n%2").arg(tr("Cannot open file."), path));
        return;
    }
    m_size = file->size();
    m_step = Step::Sending;
    const QNetworkRequest request = newTransfer(QStringLiteral("put"), &Uploader::putFinished);
    // The body is the open file, read by the network layer as it sends.
    QNetworkReply *reply = m_transfer->start(request, file);
    file->setParent(m_transfer);
    m_body = file;
    connect(reply, &QNetworkReply::uploadProgress, this, &Uploader::putProgress);
    // Never ignored (the transfer logs them): the transfer ends as cancelled.
    connect(reply, &QNetworkReply::sslErrors, this,
            [this] { emit statusChanged(m_index, tr("SSL Error")); });
}

void Uploader::putProgress(qint64 bytesSent, qint64 bytesTotal)
{
    if (m_step != Step::Sending)
        return;
    // The network layer ends every upload with a (0, 0) report, also after an
    // error: it says nothing about a file of some length.
    if (bytesTotal == 0 && m_size > 0)
        return;
    emit progressReport(m_index, bytesSent, bytesTotal);
}

QString Uploader::putErrorText() const
{
    // The transfer policy says why it ended a transfer; the server's own words come
    // next, and the network layer's last.
    if (m_transfer->stopped() == Transfer::Stop::Cancelled)
        return tr("Operation canceled");
    if (m_transfer->stopped() != Transfer::Stop::None)
        return m_transfer->stopReason();
    // The file could not be read to its end: the network layer knows no more.
    if (m_body && !m_body->failure().isEmpty())
        return m_body->failure();
    if (m_transfer->hasStatus() && (m_transfer->status() < 200 || m_transfer->status() >= 300)) {
        const QString server =
            JsonRead::text(JsonRead::object(m_transfer->body()).value(QStringLiteral("message")));
        if (!server.isEmpty())
            return tr("Error %1: %2").arg(QString::number(m_transfer->status()), server);
    }
    return m_transfer->errorString();
}

void Uploader::putFinished()
{
    Transfer *transfer = m_transfer;
    if (!transfer || !transfer->isFinished())
        return;
    const bool stopped = transfer->stopped() != Transfer::Stop::None;
    const int status = transfer->hasStatus() ? transfer->status() : 0;
    if (!stopped && !m_cancelled && (status == TooManyRequests || status == Conflict)) {
        qCInfo(lcUpload).noquote()
            << "The server takes no body now (status" << status << "); file" << m_index << "waits";
        const QString reason = putErrorText();
        releaseTransfer();
        m_step = Step::Verified;
        emit busy(m_index, status, reason);
        return;
    }
    if (!stopped && !m_cancelled && status == 401 && sessionRenewedSince(m_sentCookies)) {
        qCDebug(lcUpload).noquote() << "Sending again with the renewed session: file" << m_index;
        releaseTransfer();
        m_renewedOnce = true;
        m_step = Step::Verified;
        send();
        return;
    }
    // Any success status will do: the server has the body (a 206 says no more).
    const bool success = status >= 200 && status < 300;
    if (stopped || m_cancelled || transfer->error() != QNetworkReply::NoError || !success) {
        qCDebug(lcUpload).noquote()
            << "Upload error" << transfer->error() << "status" << status << "for file" << m_index;
        const QString text = m_cancelled ? tr("Operation canceled") : putErrorText();
        failRunning(text);
        return;
    }
    releaseTransfer();
    m_step = Step::Done;
    emit completed(m_index);
}
