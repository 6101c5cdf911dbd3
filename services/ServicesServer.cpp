/*
 * Builds one HTTP or HTTPS server on the loopback address and connects the store, stamping and
 * update-feed routes to it. bind() has to succeed before run(), which then blocks its thread until
 * stop() is called from another one. The store and stamping parts are given the same session store
 * and token signer, and they reach the server only through the router.
 */
#include "ServicesServer.h"

#include "Catalogue.h"
#include "ClientConnection.h"
#include "ConnectionPool.h"
#include "ControlInterface.h"
#include "RequestContext.h"
#include "Router.h"
#include "StampingServer.h"
#include "StoreApi.h"

#include <httplib.h>

#include <QDir>

namespace {

// Every open connection holds a worker while it lives (keep-alive included), and a
// client may keep several open; stalls hold theirs for as long as they last.
constexpr size_t workerThreads = 64;

} // namespace

ServicesServer::ServicesServer(const ServiceOptions &options, Catalogue &catalogue,
                               const QString &stateDir, const QString &apiKeyHex)
    : m_options(options)
    , m_catalogue(catalogue)
    , m_stateDir(stateDir)
    , m_apiKeyHex(apiKeyHex)
    , m_sessions(options.sessionTtlSeconds)
    , m_uploads(QDir(stateDir).filePath(QStringLiteral("uploads")))
{
}

// Defaulted here, where the types behind the unique_ptr members are complete; the header only
// forward-declares them.
ServicesServer::~ServicesServer() = default;

bool ServicesServer::bind(QString *error)
{
    if (m_options.tls()) {
        auto server = std::make_unique<httplib::SSLServer>(
            QFile::encodeName(m_options.tlsCertificate).constData(),
            QFile::encodeName(m_options.tlsKey).constData());
        // The constructor cannot return a failure, so an unusable certificate or key shows only
        // here.
        if (!server->is_valid()) {
            *error = QStringLiteral("cannot use the TLS certificate %1 with the key %2")
                         .arg(m_options.tlsCertificate, m_options.tlsKey);
            return false;
        }
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    httplib::Server &server = *m_server;
    server.new_task_queue = [] { return new ConnectionPool(workerThreads); };
    // Each 4 MiB slice of a download is one request: keep the connection for many.
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(ClientConnection::ReadTimeoutSeconds);
    server.set_write_timeout(30);
    server.set_tcp_nodelay(true);
    // This cap covers the whole server, so it takes the upload limit; the router gets the JSON
    // limit separately below.
    server.set_payload_max_length(static_cast<size_t>(m_options.maxUploadBytes));

    const std::string host = "127.0.0.1";
    int port = m_options.port;
    // The two bind calls report failure differently, one with a negative port and one with false;
    // both end up as a port of 0 or less.
    if (port == 0)
        port = server.bind_to_any_port(host);
    else if (!server.bind_to_port(host, port))
        port = -1;
    if (port <= 0) {
        *error = QStringLiteral("cannot listen on %1 port %2")
                     .arg(QString::fromStdString(host))
                     .arg(m_options.port);
        return false;
    }
    m_port = port;
    // Has to be set before the stamping server is built, which takes this address, with the real
    // port in place of a requested 0.
    m_baseUrl = m_options.tls() ? QStringLiteral("https://localhost:%1").arg(port)
                                : QStringLiteral("http://127.0.0.1:%1").arg(port);

    m_log.setEnabled(m_options.faults);
    m_router = std::make_unique<Router>(
        server, m_log, m_options.faults ? &m_faults : nullptr, m_sessions, m_stop,
        Router::Limits {m_options.maxJsonBytes, m_options.maxUploadBytes});
    m_router->setRoundTrip(std::chrono::milliseconds(m_options.roundTripMs));
    m_store = std::make_unique<StoreApi>(m_catalogue, m_sessions, m_signer, m_apiKeyHex);
    m_store->addRoutes(*m_router);
    m_stamping =
        std::make_unique<StampingServer>(m_catalogue, m_sessions, m_signer, m_uploads, m_baseUrl,
                                         QDir(m_stateDir).filePath(QStringLiteral("activated")),
                                         m_options.tls(), m_options.uploadsAtOnce);
    m_stamping->addRoutes(*m_router);
    m_router->get("/versions.xml", [this](RequestContext &context) {
        context.replyBytes(200, m_catalogue.feedXml(), "application/xml");
    });
    if (m_options.faults) {
        m_control = std::make_unique<ControlInterface>(m_faults, m_log, m_catalogue);
        m_control->addRoutes(*m_router);
    }
    // cpp-httplib tries routes in the order they were added, so the "not found" routes must come
    // after the control interface's as well.
    m_router->finish();
    return true;
}

bool ServicesServer::run()
{
    // Before bind() has created a server this returns false at once.
    return m_server && m_server->listen_after_bind();
}

void ServicesServer::stop()
{
    // The signal goes up before the server stops, and even when there is no server yet.
    m_stop.request();
    if (m_server) {
        m_server->stop();
        // A connection kept alive between requests would hold its worker, and with
        // it the end of run(), for the whole keep-alive timeout.
        ClientConnection::shutdownAll(m_port);
    }
}
