#pragma once

#include "FaultInjector.h"
#include "RequestLog.h"
#include "ServiceOptions.h"
#include "SessionStore.h"
#include "StopSignal.h"
#include "TokenSigner.h"
#include "UploadArea.h"

#include <QString>

#include <memory>

namespace httplib {
class Server;
}
class Catalogue;
class ControlInterface;
class Router;
class StampingServer;
class StoreApi;

// The three services on one HTTP(S) server: the parts are wired together here.
class ServicesServer
{
public:
    ServicesServer(const ServiceOptions &options, Catalogue &catalogue, const QString &stateDir,
                   const QString &apiKeyHex);
    ~ServicesServer();

    // Binds the port and sets up every route; false with the reason on failure.
    bool bind(QString *error);
    // "http://127.0.0.1:PORT" or "https://localhost:PORT".
    QString baseUrl() const { return m_baseUrl; }

    // Serves until stop(); false when serving could not start.
    bool run();
    // Stops serving; safe from any thread.
    void stop();

private:
    ServiceOptions m_options;
    Catalogue &m_catalogue;
    QString m_stateDir;
    QString m_apiKeyHex;
    QString m_baseUrl;
    int m_port = 0;

    StopSignal m_stop;
    SessionStore m_sessions;
    TokenSigner m_signer;
    RequestLog m_log;
    FaultInjector m_faults;
    UploadArea m_uploads;

    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<StoreApi> m_store;
    std::unique_ptr<StampingServer> m_stamping;
    std::unique_ptr<ControlInterface> m_control;
};
