#include "ServiceRequest.h"

#include "CancelToken.h"
#include "NetLog.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThreadStorage>
#include <QUrl>

#include <cstring>
#include <memory>

namespace {

// The network access manager that the exchanges of one thread share, so that Qt
// keeps their connections open from one exchange to the next: a request to a host
// that was asked moments ago saves the new connection's round trip (and, over
// HTTPS, its handshake). It is made on its thread and destroyed there when the
// thread ends (QThreadStorage), the main thread's with the application object.
struct ThreadManager
{
    QNetworkAccessManager manager;
    bool busy = false; // an exchange is under way on it
    // The TLS settings its open connections were checked with. A connection is
    // kept by host and port alone, so one set up under other settings (another
    // set of trusted certificates) must not carry a request made under these.
    QSslConfiguration tls;
};

QThreadStorage<ThreadManager *> threadManagers;

ThreadManager &threadManager()
{
    if (!threadManagers.hasLocalData())
        threadManagers.setLocalData(new ThreadManager);
    return *threadManagers.localData();
}

// Gives `manager` the cookie store of one exchange for as long as it lives: the
// caller's `jar`, which stays the caller's (its parent is restored), or else an
// empty one of the exchange's own. At the end the manager gets an empty store
// again, so nothing an exchange received or was given reaches a later one.
class ExchangeCookies
{
public:
    ExchangeCookies(QNetworkAccessManager &manager, QNetworkCookieJar *jar)
        : m_manager(manager)
        , m_jarParent(jar ? jar->parent() : nullptr)
    {
        // The manager adopts a jar of its own thread and deletes the store it
        // replaces when it owns that one.
        m_manager.setCookieJar(jar ? jar : new QNetworkCookieJar);
        if (jar && jar->parent() != m_jarParent)
            jar->setParent(m_jarParent);
    }
    // The store the manager replaces is deleted only when it was the manager's.
    ~ExchangeCookies() { m_manager.setCookieJar(new QNetworkCookieJar); }

    ExchangeCookies(const ExchangeCookies &) = delete;
    ExchangeCookies &operator=(const ExchangeCookies &) = delete;

private:
    QNetworkAccessManager &m_manager;
    QObject *m_jarParent;
};

// A request body that Qt reads once and cannot rewind. Qt sends a request again
// only after rewinding its body (QNetworkAccessManager resets the upload device
// before every repetition and fails the reply with ContentReSendError when that
// is refused); a sequential device that it may not buffer
// (DoNotBufferUploadDataAttribute, with the Content-Length given) is read from
// here directly. Before its first byte is read there is nothing to rewind.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return m_bytes.size() - m_read + QIODevice::bytesAvailable();
    }
    bool reset() override { return m_read == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 left = m_bytes.size() - m_read;
        if (left <= 0)
            return -1; // the end
        const qint64 length = qMin(maxSize, left);
        std::memcpy(data, m_bytes.constData() + m_read, size_t(length));
        m_read += length;
        return length;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_read = 0;
};

} // namespace

QNetworkRequest ServiceRequest::buildBare(const QString &address)
{
    return Transfer::request(QUrl(address, QUrl::TolerantMode), Redirects::NoLessSafe,
                             QByteArray());
}

QNetworkRequest ServiceRequest::build(const QString &address, const QByteArray &contentType,
                                      Redirects redirects)
{
    QNetworkRequest request = Transfer::request(QUrl(address, QUrl::TolerantMode), redirects);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return request;
}

ServiceRequest::Reply ServiceRequest::send(Method method, QNetworkRequest request,
                                           const QByteArray &body, QNetworkCookieJar *cookieJar,
                                           qint64 bodyLimit, Repeat repeat,
                                           const CancelToken *cancel)
{
    if (cancel && cancel->isCancelled()) {
        Reply stopped;
        stopped.address = request.url().toString();
        stopped.host = request.url().host();
        stopped.error = QNetworkReply::OperationCanceledError;
        stopped.stop = Transfer::Stop::Cancelled;
        return stopped;
    }

    // An exchange started while another one of this thread waits for its reply (from
    // an event handled in that wait) gets a manager of its own: the shared one
    // serves one exchange, with that exchange's cookies, at a time. So does a
    // request that must not be repeated: a kept connection that the server closes
    // as the request goes out is the usual reason for a repetition, and a new
    // connection is not closed for being idle.
    ThreadManager &shared = threadManager();
    const bool once = repeat == Repeat::Never && method != Method::Get;
    std::unique_ptr<QNetworkAccessManager> own;
    if (shared.busy || once)
        own = std::make_unique<QNetworkAccessManager>();
    QNetworkAccessManager &manager = own ? *own : shared.manager;
    if (!own && request.sslConfiguration() != shared.tls) {
        shared.manager.clearConnectionCache();
        shared.tls = request.sslConfiguration();
    }
    struct Busy
    {
        bool &flag;
        bool before;
        ~Busy() { flag = before; }
    } busy {shared.busy, shared.busy};
    shared.busy = true;

    if (method != Method::Get)
        request.setHeader(QNetworkRequest::ContentLengthHeader, QByteArray::number(body.size()));

    Reply result;
    {
        ExchangeCookies cookies(manager, cookieJar);
        // Outlives the transfer, which may read it until its end.
        std::unique_ptr<OneShotBody> oneShot;
        Transfer transfer(manager);
        if (bodyLimit > 0)
            transfer.setBodyLimit(bodyLimit);
        if (once) {
            request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            oneShot = std::make_unique<OneShotBody>(body);
            transfer.start(method, request, oneShot.get());
        } else {
            transfer.start(method, request, body);
        }
        if (cancel) {
            // The stop comes from another thread: queued to this one, it is handled
            // in the wait below. A stop between the check above and this connection
            // is caught by the second look.
            QObject::connect(cancel, &CancelToken::cancelled, &transfer, &Transfer::cancel);
            if (cancel->isCancelled())
                transfer.cancel();
        }
        transfer.wait();

        result.address = request.url().toString();
        result.host = request.url().host();
        result.body = transfer.body();
        result.statusAttribute = transfer.statusAttribute();
        result.status = result.statusAttribute.toInt();
        result.reason = transfer.reasonPhrase();
        result.error = transfer.error();
        result.errorString = transfer.errorString();
        result.stop = transfer.stopped();
        result.stopReason = transfer.stopReason();
    }
    if (result.error == QNetworkReply::ContentReSendError)
        qCWarning(lcNet).noquote()
            << "The connection to" << result.host
            << "closed before the answer; the request may have been carried out and is not "
               "sent again:"
            << request.url().path();
    // After an exchange that was aborted or got no reply nothing is kept: a reply
    // aborted halfway can leave its connection unusable for the next request.
    if (!own && (result.stopped() || !result.hasStatus()))
        shared.manager.clearConnectionCache();
    return result;
}
