/*
 * Answers the store's POST routes under "/apis/" with JSON. login() checks the API key and the
 * password and opens a session, and the other handlers pass the session id from their body to
 * authorise(), which turns it into the account's e-mail address for the catalogue. getPermit() and
 * activate() share the checks in deviceRequest(), and a permit is signed only once the product has
 * been activated for the same device. The permits and distributor tokens made here are what
 * StampingServer accepts.
 */
#include "StoreApi.h"

#include "Catalogue.h"
#include "RequestContext.h"
#include "Router.h"
#include "ServicesLog.h"
#include "SessionStore.h"
#include "TokenSigner.h"

#include <QDateTime>
#include <QJsonArray>

#include <openssl/crypto.h>

namespace {

// A missing value or one that is not a string reads as empty, so callers need no separate check
// for it.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

} // namespace

// The key is kept as the bytes of its hex text and is not decoded, so a client must send the same
// text, including upper and lower case.
StoreApi::StoreApi(Catalogue &catalogue, SessionStore &sessions, const TokenSigner &signer,
                   const QString &apiKeyHex)
    : m_catalogue(catalogue)
    , m_sessions(sessions)
    , m_signer(signer)
    , m_apiKey(apiKeyHex.toLatin1())
{
}

void StoreApi::addRoutes(Router &router)
{
    router.post("/apis/Login", [this](RequestContext &c) { login(c); });
    router.post("/apis/GetProducts.json", [this](RequestContext &c) { getProducts(c); });
    router.post("/apis/GetPlotterModels.json", [this](RequestContext &c) { getPlotterModels(c); });
    router.post("/apis/GetPermit.json", [this](RequestContext &c) { getPermit(c); });
    router.post("/apis/Activate.json", [this](RequestContext &c) { activate(c); });
    router.post("/apis/CreateDistributorProducts",
                [this](RequestContext &c) { createDistributorProducts(c); });
}

bool StoreApi::apiKeyMatches(const QJsonObject &body) const
{
    const QByteArray given = text(body, "api_key").toLatin1();
    // The sizes must be equal first, since CRYPTO_memcmp() reads the same number of bytes from
    // both sides. Its running time does not depend on where the bytes differ, so it tells nothing
    // about how much of a guess was right.
    return given.size() == m_apiKey.size()
           && CRYPTO_memcmp(given.constData(), m_apiKey.constData(), size_t(given.size())) == 0;
}

// Replies itself when it refuses, so a caller that gets no value only has to return.
std::optional<QString> StoreApi::authorise(RequestContext &context, const QJsonObject &body,
                                           ApiKey apiKey)
{
    const bool keyGiven = body.contains(QStringLiteral("api_key"));
    // Where the key is optional it may be left out, but one that is given must still be right.
    // Even a null "api_key" counts as given.
    if ((apiKey == ApiKey::Required || keyGiven) && !apiKeyMatches(body)) {
        context.replyError(403, QStringLiteral("Invalid API key"));
        return std::nullopt;
    }
    std::optional<QString> email = m_sessions.storeSession(text(body, "session_id"));
    if (!email) {
        context.replyError(401, QStringLiteral("Invalid session, please sign in again"));
        return std::nullopt;
    }
    return email;
}

void StoreApi::login(RequestContext &context)
{
    const std::optional<QJsonObject> body = context.jsonBody();
    if (!body)
        return;
    // Comes before the password check, so without the key no password can be tried.
    if (!apiKeyMatches(*body)) {
        context.replyError(403, QStringLiteral("Invalid API key"));
        return;
    }
    const std::optional<Catalogue::Account> account =
        m_catalogue.authenticate(text(*body, "email"), text(*body, "password"));
    // An unknown address and a wrong password get the same reply, which does not give away whether
    // the account exists.
    if (!account) {
        qCInfo(lcServices) << "Login refused for" << text(*body, "email");
        context.replyError(403, QStringLiteral("Invalid e-mail address or password"));
        return;
    }
    QJsonObject reply {{QStringLiteral("session_id"), m_sessions.openStoreSession(account->email)},
                       {QStringLiteral("distributor"), account->distributor}};
    // StampingServer::auth() reads these two claims back from the token and compares them with the
    // account, so the names must stay the same in both places.
    if (account->distributor)
        reply.insert(QStringLiteral("distributor_token"),
                     m_signer.makeDistributorToken(
                         {{QStringLiteral("email"), account->email},
                          {QStringLiteral("distributor_id"), account->distributorId}}));
    context.replyJson(200, reply);
}

void StoreApi::getProducts(RequestContext &context)
{
    const std::optional<QJsonObject> body = context.jsonBody();
    if (!body)
        return;
    if (const std::optional<QString> email = authorise(context, *body, ApiKey::Required))
        context.replyJson(200, m_catalogue.productsReply(*email));
}

void StoreApi::getPlotterModels(RequestContext &context)
{
    const std::optional<QJsonObject> body = context.jsonBody();
    if (!body)
        return;
    // The session is only checked here; the reply does not depend on the account.
    if (authorise(context, *body, ApiKey::IfPresent))
        context.replyJson(200, m_catalogue.plotterModelsReply());
}

std::optional<StoreApi::DeviceRequest> StoreApi::deviceRequest(RequestContext &context)
{
    std::optional<QJsonObject> body = context.jsonBody();
    if (!body)
        return std::nullopt;
    const std::optional<QString> email = authorise(context, *body, ApiKey::Required);
    if (!email)
        return std::nullopt;
    const QString deviceId = text(*body, "device_id");
    const QString layerId = text(*body, "layer_id");
    // Trimming serves the test only. The id is passed on exactly as it came, spaces included.
    if (deviceId.trimmed().isEmpty()) {
        context.replyError(400, QStringLiteral("A device id (the card's identity) is required"));
        return std::nullopt;
    }
    // Ownership is looked up for the session's account, so nothing in the body can name another
    // one.
    const std::optional<int> productId = m_catalogue.ownedProduct(*email, layerId);
    if (!productId) {
        context.replyError(
            403, QStringLiteral("The product %1 is not part of this account").arg(layerId));
        return std::nullopt;
    }
    return DeviceRequest {*email, layerId, deviceId, *productId};
}

void StoreApi::getPermit(RequestContext &context)
{
    const std::optional<DeviceRequest> request = deviceRequest(context);
    if (!request)
        return;
    // A permit is for a card the product was activated for ("Activate.json").
    if (!m_catalogue.isActivatedFor(request->email, request->productId, request->deviceId)) {
        context.replyError(
            403,
            QStringLiteral("The product %1 is not activated for this card").arg(request->layerId));
        return;
    }
    // StampingServer::getProduct() reads the layer and device ids from these fields, so renaming
    // one here breaks it there.
    const QJsonObject permit {
        {QStringLiteral("layer_id"), request->layerId},
        {QStringLiteral("device_id"), request->deviceId},
        {QStringLiteral("product_id"), request->productId},
        {QStringLiteral("email"), request->email},
        {QStringLiteral("issued"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    // The label "permit" is part of the agreement with StampingServer::getProduct(), which
    // verifies under the same one and also accepts this reply unchanged as its request body.
    context.replyJson(200, {{QStringLiteral("permit"), m_signer.signObject("permit", permit)}});
}

// Has to be called before getPermit() for the same product and device, which refuses until the
// activation is recorded.
void StoreApi::activate(RequestContext &context)
{
    const std::optional<DeviceRequest> request = deviceRequest(context);
    if (!request)
        return;
    const QStringList devices =
        m_catalogue.recordActivation(request->email, request->productId, request->deviceId);
    context.replyJson(200, {{QStringLiteral("product_id"), request->productId},
                            {QStringLiteral("layer_id"), request->layerId},
                            {QStringLiteral("activated"), true},
                            {QStringLiteral("device_ids"), QJsonArray::fromStringList(devices)}});
}

void StoreApi::createDistributorProducts(RequestContext &context)
{
    const std::optional<QJsonObject> body = context.jsonBody();
    if (!body)
        return;
    const std::optional<QString> email = authorise(context, *body, ApiKey::Required);
    if (!email)
        return;
    // The session gives only the e-mail address, so the distributor flag and the SKU prefix come
    // from the account.
    const std::optional<Catalogue::Account> account = m_catalogue.account(*email);
    if (!account || !account->distributor) {
        context.replyError(403, QStringLiteral("Only distributor accounts can create products"));
        return;
    }
    const QJsonArray features = body->value(QStringLiteral("products"))
                                    .toObject()
                                    .value(QStringLiteral("features"))
                                    .toArray();
    if (features.isEmpty()) {
        context.replyError(400, QStringLiteral("\"products\" must be a FeatureCollection with at "
                                               "least one feature"));
        return;
    }
    // All features are checked before the first product is created, so a missing LayerID or a
    // wrong prefix anywhere in the list leaves the catalogue as it was.
    for (const QJsonValue &feature : features) {
        const QString sku = feature.toObject()
                                .value(QStringLiteral("properties"))
                                .toObject()
                                .value(QStringLiteral("LayerID"))
                                .toString();
        if (sku.isEmpty()) {
            context.replyError(400, QStringLiteral("Every feature needs a LayerID"));
            return;
        }
        if (!sku.startsWith(account->skuPrefix)) {
            context.replyError(403, QStringLiteral("The SKU %1 does not start with your SKU "
                                                   "prefix %2")
                                        .arg(sku, account->skuPrefix));
            return;
        }
    }
    QJsonArray created;
    // A SKU that exists already shows only here, when earlier products have been created. With A,
    // B and C where B exists, A stays, the reply is 409 and C is not reached.
    for (const QJsonValue &feature : features) {
        const QJsonObject object = feature.toObject();
        const QString sku = object.value(QStringLiteral("properties"))
                                .toObject()
                                .value(QStringLiteral("LayerID"))
                                .toString();
        const std::optional<int> productId = m_catalogue.createProduct(*email, object);
        if (!productId) {
            context.replyError(409,
                               QStringLiteral("A product with the SKU %1 exists already").arg(sku));
            return;
        }
        // Pairs each new product id with its SKU, in the order of the request.
        created.append(QJsonObject {{QStringLiteral("product_id"), *productId},
                                    {QStringLiteral("product_layer_id"), sku}});
    }
    context.replyJson(200, {{QStringLiteral("products"), created}});
}
