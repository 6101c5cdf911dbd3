#include "Uploader.h"

#include "UploadLog.h"

#include "common/JsonRead.h"
#include "common/Sha1Digest.h"
#include "net/Transfer.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <vector>

namespace {

const char *const PutFile = "PUT_FILE";
const char *const Get = "GET";

// A cookie store filled once with given cookies.
class SnapshotCookieJar : public QNetworkCookieJar
{
public:
    explicit SnapshotCookieJar(const QList<QNetworkCookie> &cookies) { setAllCookies(cookies); }
};

bool isOutside(const QString &relativePath)
{
    return relativePath == QLatin1String("..") || relativePath.startsWith(QLatin1String("../"))
           || QDir::isAbsolutePath(relativePath);
}

} // namespace

Uploader::Uploader(QString baseUrl, QPointer<QNetworkCookieJar> cookieJar, QString sku,
                   QString productFolder, QFileInfo file, int index)
    : m_baseUrl(std::move(baseUrl))
    , m_hasCookieJar(!cookieJar.isNull())
    , m_cookies(cookieJar ? cookieJar->cookiesForUrl(QUrl(m_baseUrl)) : QList<QNetworkCookie>())
    , m_sku(std::move(sku))
    , m_productFolder(std::move(productFolder))
    , m_file(std::move(file))
    , m_index(index)
    , m_remoteKey(remoteKeyFor(m_sku, m_productFolder, m_file))
{
}

Uploader::~Uploader()
{
    const std::lock_guard<std::mutex> lock(m_receivedMutex);
    m_received.clear();
}

QList<Uploader::ReceivedCookies> Uploader::receivedCookies() const
{
    const std::lock_guard<std::mutex> lock(m_receivedMutex);
    return m_received;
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

void Uploader::upload()
{
    // One cookie store for the size, SHA-1 and PUT requests of this file, made and
    // dropped on this thread: a cookie set on one reply goes with the next request.
    SnapshotCookieJar jar(m_cookies);
    m_jar = m_hasCookieJar ? &jar : nullptr;
    const auto dropJar = qScopeGuard([this] { m_jar = nullptr; });

    emit statusChanged(m_index, tr("Verifying"));
    if (!m_cancelled && remoteSizeMatches() && !m_cancelled && remoteSha1Matches()) {
        const qint64 size = QFileInfo(m_file.filePath()).size();
        emit progressReport(m_index, size, size);
        emit completed(m_index);
        return;
    }
    if (m_cancelled) {
        reportCancelled();
        return;
    }

    emit statusChanged(m_index, tr("Uploading"));
    QNetworkAccessManager manager;
    attachCookieJar(manager);
    const std::unique_ptr<Transfer> transfer =
        sendRequest(manager, QLatin1String(PutFile), QStringLiteral("put"), m_file.filePath());
    if (!transfer) {
        // A file that is gone has no canonical path: name it as it was listed.
        QString path = QFileInfo(m_file.filePath()).canonicalFilePath();
        if (path.isEmpty())
            path = m_file.absoluteFilePath();
        emit statusChanged(m_index, tr("Error"));
        emit error(m_index, QStringLiteral("%1\n%2").arg(tr("Cannot open file."), path));
    }
}

void Uploader::cancel()
{
    m_cancelled = true;
    emit abort();
}

void Uploader::reportCancelled()
{
    emit statusChanged(m_index, tr("Error"));
    emit error(m_index, tr("Operation canceled"));
    emit completed(m_index);
}

void Uploader::attachCookieJar(QNetworkAccessManager &manager) const
{
    if (m_jar) {
        // Shared by the managers of this file's requests: none of them owns it.
        manager.setCookieJar(m_jar);
        m_jar->setParent(nullptr);
    } else if (m_hasCookieJar) {
        // A check outside upload(): a store of its own, owned by the manager.
        manager.setCookieJar(new SnapshotCookieJar(m_cookies));
    }
}

void Uploader::keepCookies(const QNetworkReply &reply)
{
    const QList<QNetworkCookie> cookies =
        reply.header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (cookies.isEmpty())
        return;
    const std::lock_guard<std::mutex> lock(m_receivedMutex);
    m_received.append({reply.url(), cookies});
}

std::unique_ptr<Transfer> Uploader::sendRequest(QNetworkAccessManager &manager,
                                                const QString &method, const QString &operation,
                                                const QString &filePath)
{
    // Every request carries the distributor's session cookie: redirects are
    // followed only within the stamping server's own origin.
    QNetworkRequest request =
        Transfer::request(requestUrl(operation), Transfer::Redirects::SameOrigin);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/octet-stream"));

    auto transfer = std::make_unique<Transfer>(manager);
    QNetworkReply *reply = nullptr;
    if (method == QLatin1String(PutFile)) {
        auto *file = new QFile(filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            return nullptr;
        }
        // The body is the open file, read by the network layer as it sends.
        reply = transfer->start(request, file);
        file->setParent(reply);
        m_reply = reply;
        m_transfer = transfer.get();
        connect(reply, &QNetworkReply::uploadProgress, this, &Uploader::uploadProgress,
                Qt::DirectConnection);
        connect(reply, &QNetworkReply::errorOccurred, this, &Uploader::uploadError,
                Qt::DirectConnection);
        connect(reply, &QNetworkReply::sslErrors, this, &Uploader::uploadSslErrors,
                Qt::DirectConnection);
        connect(reply, &QNetworkReply::finished, this, &Uploader::finished, Qt::DirectConnection);
    } else if (method == QLatin1String(Get)) {
        reply = transfer->start(Transfer::Method::Get, request);
    } else {
        return nullptr;
    }

    // cancel() may come from another thread: it sets the flag before it emits, so a
    // cancel that misses this connection is seen by the test after it.
    connect(this, &Uploader::abort, reply, &QNetworkReply::abort);
    if (m_cancelled)
        reply->abort();

    transfer->wait();
    m_reply = nullptr;
    m_transfer = nullptr;
    keepCookies(*reply);
    return transfer;
}

QByteArray Uploader::askServer(const QString &operation)
{
    QNetworkAccessManager manager;
    attachCookieJar(manager);
    const std::unique_ptr<Transfer> transfer = sendRequest(manager, QLatin1String(Get), operation);
    if (!transfer || transfer->stopped() != Transfer::Stop::None || transfer->status() != 200)
        return QByteArray();
    return transfer->body();
}

bool Uploader::remoteSizeMatches()
{
    const QByteArray body = askServer(QStringLiteral("size"));
    if (body.isNull())
        return false;
    // A size that is not a JSON number reads as 0.
    const QJsonValue result = JsonRead::object(body).value(QStringLiteral("result"));
    const qint64 remoteSize = result.isDouble() ? static_cast<qint64>(result.toDouble()) : 0;
    return remoteSize == QFileInfo(m_file.filePath()).size();
}

bool Uploader::remoteSha1Matches()
{
    const QByteArray body = askServer(QStringLiteral("sha1"));
    if (body.isNull())
        return false;
    const QString remote = JsonRead::text(JsonRead::object(body).value(QStringLiteral("sha1")));
    const QString local = fileSha1(m_file.filePath());
    return !local.isNull() && remote == local;
}

QString Uploader::fileSha1(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    Sha1Digest digest;
    std::vector<char> block(1 << 20);
    for (;;) {
        if (m_cancelled)
            return QString();
        const qint64 read = file.read(block.data(), static_cast<qint64>(block.size()));
        if (read < 0)
            return QString();
        if (read == 0)
            return digest.hexResult();
        digest.addData(block.data(), read);
    }
}

void Uploader::finished()
{
    emit completed(m_index);
}

void Uploader::uploadProgress(qlonglong bytesSent, qlonglong bytesTotal)
{
    // The network layer ends every upload with a (0, 0) report, also after an error;
    // once the transfer has failed or its size is known, that says nothing.
    if (m_failed || (bytesTotal == 0 && m_sizeReported))
        return;
    if (bytesTotal > 0)
        m_sizeReported = true;
    emit progressReport(m_index, bytesSent, bytesTotal);
}

void Uploader::uploadError(QNetworkReply::NetworkError code)
{
    qCDebug(lcUpload).noquote() << "Upload error" << int(code) << "for file" << m_index;
    m_failed = true;
    emit statusChanged(m_index, tr("Error"));
    // The transfer policy says why it ended a transfer; the network layer otherwise.
    QString text = tr("Operation canceled");
    if (m_transfer && m_transfer->stopped() != Transfer::Stop::None
        && m_transfer->stopped() != Transfer::Stop::Cancelled)
        text = m_transfer->stopReason();
    else if (m_reply)
        text = m_reply->errorString();
    emit error(m_index, text);
}

void Uploader::uploadSslErrors(const QList<QSslError> &errors)
{
    // The transfer has logged them.
    Q_UNUSED(errors)
    emit statusChanged(m_index, tr("SSL Error"));
    // Never ignored: the transfer ends as cancelled.
    if (m_reply)
        m_reply->abort();
}
