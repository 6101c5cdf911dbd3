#pragma once

#include "SessionStore.h"

#include <QJsonArray>
#include <QString>

#include <optional>

namespace httplib {
class ContentReader;
}
class Catalogue;
class RequestContext;
class Router;
class TokenSigner;
class UploadArea;

// The stamping server under "/v004/": layer descriptions, a product's file list
// for a signed permit, the chart files in slices, and the distributor side:
// "auth" (sets the session cookie), SKU checks, activation and file uploads.
class StampingServer
{
public:
    // `baseUrl` is the services' own address; chart file addresses start with it.
    StampingServer(Catalogue &catalogue, SessionStore &sessions, const TokenSigner &signer,
                   UploadArea &uploads, const QString &baseUrl, const QString &activatedFolder,
                   bool secureCookies);

    void addRoutes(Router &router);

private:
    void layers(RequestContext &context);
    void getProduct(RequestContext &context);
    void chartFile(RequestContext &context);
    void auth(RequestContext &context);
    void checkSku(RequestContext &context);
    void activate(RequestContext &context);
    void uploadSize(RequestContext &context);
    void uploadSha1(RequestContext &context);
    void upload(RequestContext &context, const httplib::ContentReader &reader);
    // The "renew_session" fault: a request answered 200 ends its stamping session
    // and hands out the same session under a new cookie.
    void renewSessionIfAsked(RequestContext &context);

    // The distributor session of the request's cookie; replies 401 when there is none.
    std::optional<SessionStore::StampSession> session(RequestContext &context);
    // The features of a bare FeatureCollection body, each with a LayerID.
    std::optional<QJsonArray> features(RequestContext &context);
    // The upload key of the route, for a live stamping session whose SKU prefix it
    // starts with; otherwise nullopt with the refusal's status and text.
    std::optional<QString> uploadKey(RequestContext &context, int *refusalStatus, QString *refusal);

    Catalogue &m_catalogue;
    SessionStore &m_sessions;
    const TokenSigner &m_signer;
    UploadArea &m_uploads;
    QString m_baseUrl;
    QString m_activatedFolder;
    bool m_secureCookies;
};
