#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

class Catalogue;
class RequestContext;
class Router;
class SessionStore;
class TokenSigner;

// The web store's JSON API under "/apis/": sign-in, the account's products, the
// plotter models, permits, activations and the distributors' product creation.
// Every request carries the API key (except the plotter models) and, after the
// sign-in, a session id.
class StoreApi
{
public:
    StoreApi(Catalogue &catalogue, SessionStore &sessions, const TokenSigner &signer,
             const QString &apiKeyHex);

    void addRoutes(Router &router);

private:
    void login(RequestContext &context);
    void getProducts(RequestContext &context);
    void getPlotterModels(RequestContext &context);
    void getPermit(RequestContext &context);
    void activate(RequestContext &context);
    void createDistributorProducts(RequestContext &context);

    enum class ApiKey { Required, IfPresent };
    // Checks the API key and the session of a request body; on success returns the
    // signed-in account's e-mail, otherwise replies with the refusal.
    std::optional<QString> authorise(RequestContext &context, const QJsonObject &body,
                                     ApiKey apiKey);
    bool apiKeyMatches(const QJsonObject &body) const;
    // A permit or activation request: its account, card and product. The
    // product must be the account's; otherwise the refusal is the reply.
    struct DeviceRequest
    {
        QString email;
        QString layerId;
        QString deviceId;
        int productId;
    };
    std::optional<DeviceRequest> deviceRequest(RequestContext &context);

    Catalogue &m_catalogue;
    SessionStore &m_sessions;
    const TokenSigner &m_signer;
    QByteArray m_apiKey;
};
