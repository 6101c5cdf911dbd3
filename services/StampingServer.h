#pragma once

#include "SessionStore.h"

#include <QHash>
#include <QJsonArray>
#include <QString>

#include <memory>
#include <mutex>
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
//
// Like a real stamping server it refuses what bodies received side by side could
// spoil: a second upload of a key whose body is still coming (409), more uploads of
// one distributor account at the same time than it takes (429, before a byte of the
// body is read), and the activation of a SKU while one of its files is still coming
// (409: the product would be activated without it).
class StampingServer
{
public:
    // `baseUrl` is the services' own address; chart file addresses start with it.
    StampingServer(Catalogue &catalogue, SessionStore &sessions, const TokenSigner &signer,
                   UploadArea &uploads, const QString &baseUrl, const QString &activatedFolder,
                   bool secureCookies, int uploadsAtOnce = 2);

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
    std::optional<QString> uploadKey(RequestContext &context, int *refusalStatus, QString *refusal,
                                     QString *distributorId = nullptr);

    // An upload's body being received: it counts for its key and its account until
    // the returned handle goes. Null, with the refusal's status and text, when the key
    // is being received already or the account has its uploads at once.
    using Receiving = std::shared_ptr<void>;
    Receiving beginReceiving(const QString &key, const QString &distributorId, int *refusalStatus,
                             QString *refusal);
    // Whether a file of `sku` is being received.
    bool isReceiving(const QString &sku) const;

    Catalogue &m_catalogue;
    SessionStore &m_sessions;
    const TokenSigner &m_signer;
    UploadArea &m_uploads;
    QString m_baseUrl;
    QString m_activatedFolder;
    bool m_secureCookies;
    int m_uploadsAtOnce;
    mutable std::mutex m_receivingMutex;
    QHash<QString, QString> m_receivingKeys; // key -> distributor id
    QHash<QString, int> m_receivingPerAccount; // distributor id -> bodies coming
};
