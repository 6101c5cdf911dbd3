#include "ServiceRequest.h"

#include "CancelToken.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QSslConfiguration>
#include <QThreadStorage>
#include <QUrl>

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
                                           qint64 bodyLimit, const CancelToken *cancel)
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
    // serves one exchange, with that exchange's cookies, at a time.
    ThreadManager &shared = threadManager();
    std::unique_ptr<QNetworkAccessManager> own;
    if (shared.busy)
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
        Transfer transfer(manager);
        if (bodyLimit > 0)
            transfer.setBodyLimit(bodyLimit);
        transfer.start(method, request, body);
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
    // After an exchange that was aborted or got no reply nothing is kept: a reply
    // aborted halfway can leave its connection unusable for the next request.
    if (!own && (result.stopped() || !result.hasStatus()))
        shared.manager.clearConnectionCache();
    return result;
}
