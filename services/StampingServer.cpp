/*
 * Answers the HTTP routes under "/v004/" for two kinds of client. A reader trades a signed permit
 * for a file list and a ticket, and the ticket inside each file address then stands in for the
 * permit on every download. A distributor calls auth() for a session cookie, uploads files one by
 * one and finally activates a SKU, which keeps the uploaded files elsewhere and adds the layer to
 * the catalogue. Bodies still being received are counted in two hashes under one mutex; upload()
 * enters them there and activate() looks there before it touches a SKU.
 */
#include "StampingServer.h"

#include "Catalogue.h"
#include "ClientConnection.h"
#include "RequestContext.h"
#include "Router.h"
#include "ServicesLog.h"
#include "TokenSigner.h"
#include "UploadArea.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <unistd.h>

namespace {

// A missing "properties" object, a missing LayerID and a LayerID that is not a string all come out
// as an empty string, which features() refuses.
QString layerIdOf(const QJsonObject &feature)
{
    return feature.value(QStringLiteral("properties"))
        .toObject()
        .value(QStringLiteral("LayerID"))
        .toString();
}

QJsonObject featureCollection(const QJsonArray &features)
{
    return {{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
            {QStringLiteral("features"), features}};
}

// Hard-links an uploaded file to where the activated product keeps it, so a later
// upload under the same key cannot change a product already activated; copies
// when a link is not possible.
bool keepCopy(const QString &source, const QString &target)
{
    // The file's path may contain folders of its own, and neither a link nor a copy creates them.
    // If this fails, both attempts below fail too and the caller gets false.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Both link() and QFile::copy() refuse an existing target, so a file left by an earlier,
    // unfinished activation has to go first.
    QFile::remove(target);
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    // Reached for instance when the two folders lie on different file systems, where hard links
    // are impossible.
    return QFile::copy(source, target);
}

} // namespace

// The four references are kept but not owned, so the objects behind them must outlive this server.
StampingServer::StampingServer(Catalogue &catalogue, SessionStore &sessions,
                               const TokenSigner &signer, UploadArea &uploads,
                               const QString &baseUrl, const QString &activatedFolder,
                               bool secureCookies, int uploadsAtOnce)
    : m_catalogue(catalogue)
    , m_sessions(sessions)
    , m_signer(signer)
    , m_uploads(uploads)
    , m_baseUrl(baseUrl)
    , m_activatedFolder(activatedFolder)
    , m_secureCookies(secureCookies)
    , m_uploadsAtOnce(uploadsAtOnce)
{
}

// The handlers capture this, so the server must live as long as the router can call them.
void StampingServer::addRoutes(Router &router)
{
    // Matches "/v004/layer" and "/v004/layers", with or without ids. For "/v004/layers/A/B" the
    // captured group is "/A/B".
    router.get(R"(/v004/layers?(/.*)?)", [this](RequestContext &c) { layers(c); });
    router.post("/v004/get_product", [this](RequestContext &c) { getProduct(c); });
    // The first group ends at the first slash and is the ticket; the second takes the rest,
    // slashes included, as the file's path.
    router.get(R"(/v004/files/([^/]+)/(.+))", [this](RequestContext &c) { chartFile(c); });
    router.put("/v004/auth", [this](RequestContext &c) { auth(c); });
    router.post("/v004/check_sku", [this](RequestContext &c) {
        checkSku(c);
        // The renewal has to follow the handler, because it depends on the status the handler has
        // set.
        renewSessionIfAsked(c);
    });
    router.post("/v004/activate", [this](RequestContext &c) {
        activate(c);
        renewSessionIfAsked(c);
    });
    router.get(R"(/v004/size/(.+))", [this](RequestContext &c) {
        uploadSize(c);
        renewSessionIfAsked(c);
    });
    router.get(R"(/v004/sha1/(.+))", [this](RequestContext &c) {
        uploadSha1(c);
        renewSessionIfAsked(c);
    });
    // The handler gets the reader instead of a finished body, so upload() can refuse a request
    // before reading any of it and can write the pieces as they arrive.
    router.putStream(R"(/v004/put/(.+))",
                     [this](RequestContext &c, const httplib::ContentReader &reader) {
                         upload(c, reader);
                         renewSessionIfAsked(c);
                     });
}

void StampingServer::renewSessionIfAsked(RequestContext &context)
{
    // A request that was refused or cut off keeps its session, so the client can go on with the
    // cookie it already has.
    if (!context.fault() || context.fault()->kind != Fault::Kind::RenewSession
        || context.connectionCut() || context.response().status != 200)
        return;
    // Without a session to renew there is no value here, and no cookie header is sent.
    const std::optional<QString> renewed =
        m_sessions.renewStampSession(context.cookie(SessionStore::CookieName));
    if (renewed)
        context.response().set_header("Set-Cookie",
                                      SessionStore::stampCookie(*renewed, m_secureCookies));
}

void StampingServer::layers(RequestContext &context)
{
    const QString path = QString::fromStdString(context.request().path);
    // The slash in the second test matters: "/v004/layers/A" also starts with "/v004/layer" and
    // would otherwise count as the single form.
    const bool single =
        path == QLatin1String("/v004/layer") || path.startsWith(QLatin1String("/v004/layer/"));
    // Skipping empty parts drops the one before the leading slash, so "/A//B" gives A and B. A
    // path without ids gives an empty list.
    const QStringList ids = context.match(1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QJsonArray features = m_catalogue.layerFeatures(ids);
    // An unknown id is an error only when the single form names exactly one. "/v004/layer/X" then
    // gets 404, while "/v004/layers/X" gets 200 with an empty collection.
    if (single && ids.size() == 1 && features.isEmpty()) {
        context.replyError(404, QStringLiteral("Unknown layer %1").arg(ids.first()));
        return;
    }
    context.replyJson(200, featureCollection(features));
}

// The permit is checked once here. Its layer id goes into the ticket, which becomes part of the
// base URL, so chartFile() can tell what may be fetched without seeing the permit again.
void StampingServer::getProduct(RequestContext &context)
{
    std::optional<QJsonObject> permit = context.jsonBody();
    if (!permit)
        return;
    // Takes the bare permit as well as the reply of StoreApi::getPermit() as a whole, which has
    // the permit under the key "permit".
    if (permit->value(QStringLiteral("permit")).isObject())
        permit = permit->value(QStringLiteral("permit")).toObject();
    // The label must be the one StoreApi::getPermit() signs with. Nothing in the permit is used
    // before this check has passed.
    if (!m_signer.verifyObject("permit", *permit)) {
        context.replyError(403, QStringLiteral("The permit is not valid"));
        return;
    }
    const QString layerId = permit->value(QStringLiteral("layer_id")).toString();
    // No value means an unknown layer. A known layer without files is still answered with 200 and
    // an empty list.
    const std::optional<QVector<ChartFile>> files = m_catalogue.layerFiles(layerId);
    if (!files) {
        context.replyError(404, QStringLiteral("Unknown layer %1").arg(layerId));
        return;
    }
    // chartFile() reads the layer id back from the claim "l", so the two places must use the same
    // name.
    const QString ticket = m_signer.makeTicket(
        {{QStringLiteral("l"), layerId},
         {QStringLiteral("d"), permit->value(QStringLiteral("device_id")).toString()}});
    QJsonArray list;
    // The size goes out as a double, which holds whole byte counts exactly up to 2^53.
    for (const ChartFile &file : *files)
        list.append(QJsonObject {{QStringLiteral("file"), file.path},
                                 {QStringLiteral("sha1"), file.sha1},
                                 {QStringLiteral("size"), double(file.size)}});
    context.replyJson(200, {{QStringLiteral("base_url"), m_baseUrl + "/v004/files/" + ticket},
                            {QStringLiteral("files"), list}});
}

void StampingServer::chartFile(RequestContext &context)
{
    const std::optional<QJsonObject> claims = m_signer.readTicket(context.match(1));
    if (!claims) {
        context.replyError(403, QStringLiteral("This file address is not valid"));
        return;
    }
    // The requested path is only compared with the paths listed for the ticket's layer. What is
    // read from disk is the diskPath of the matching entry, never a path built from the request.
    const QString path = context.match(2);
    const std::optional<QVector<ChartFile>> files =
        m_catalogue.layerFiles(claims->value(QStringLiteral("l")).toString());
    // Points into *files, so that vector must stay alive and unchanged until the reply is made. It
    // remains null for an unknown layer as well as for an unlisted path, and both get the same
    // 404.
    const ChartFile *file = nullptr;
    if (files) {
        for (const ChartFile &candidate : *files) {
            if (candidate.path == path)
                file = &candidate;
        }
    }
    if (!file) {
        context.replyError(404, QStringLiteral("No file %1 in this product").arg(path));
        return;
    }

    // Both ends are inclusive: a file of 1000 bytes has the range 0 to 999, and 999 - 0 + 1 gives
    // the length 1000. An empty file gets last = -1 and so the length 0.
    qint64 first = 0;
    qint64 last = file->size - 1;
    if (context.request().has_header("x-Riridi-Range")) {
        // Both ends are required, so "bytes=500-" does not match. At most 18 digits are taken
        // because every such number fits into a qint64, which keeps toLongLong() from overflowing.
        static const QRegularExpression form(QStringLiteral("^bytes=(\\d{1,18})-(\\d{1,18})$"));
        const QRegularExpressionMatch range = form.match(context.header("x-Riridi-Range"));
        first = range.hasMatch() ? range.captured(1).toLongLong() : -1;
        last = range.hasMatch() ? range.captured(2).toLongLong() : -1;
        // A range past the end is refused, not shortened: of 1000 bytes, "bytes=0-999" is served
        // and "bytes=0-1000" gets 416. For an empty file no range can pass.
        if (!range.hasMatch() || first > last || last >= file->size) {
            // Tells the client the real size along with the refusal, so it can ask again with a
            // range that fits.
            context.response().set_header("x-Riridi-Size", std::to_string(file->size));
            context.replyError(416, QStringLiteral("The range \"%1\" is not within the file's "
                                                   "%2 bytes")
                                        .arg(context.header("x-Riridi-Range"))
                                        .arg(file->size));
            return;
        }
    }
    context.replyFile(file->diskPath, first, last - first + 1);
}

std::optional<SessionStore::StampSession> StampingServer::session(RequestContext &context)
{
    std::optional<SessionStore::StampSession> session =
        m_sessions.stampSession(context.cookie(SessionStore::CookieName));
    if (!session)
        context.replyError(401, QStringLiteral("No stamping session: authorise the upload "
                                               "first"));
    return session;
}

void StampingServer::auth(RequestContext &context)
{
    const std::optional<QJsonObject> token = context.jsonBody();
    if (!token)
        return;
    // The claims only lead to the account, and the account's current entry decides. The token is
    // refused if the account is gone, is no longer a distributor or has another distributor id.
    const std::optional<QJsonObject> claims = m_signer.readDistributorToken(*token);
    const std::optional<Catalogue::Account> account =
        claims ? m_catalogue.account(claims->value(QStringLiteral("email")).toString())
               : std::nullopt;
    // claims can be dereferenced here because account has a value only when claims has one.
    if (!account || !account->distributor
        || account->distributorId != claims->value(QStringLiteral("distributor_id")).toString()) {
        context.replyError(403, QStringLiteral("The distributor token is not valid"));
        return;
    }
    // The session carries the distributor id and the SKU prefix, and the later routes take both
    // from it without looking up the account again.
    const QString id =
        m_sessions.openStampSession({account->email, account->distributorId, account->skuPrefix});
    context.response().set_header("Set-Cookie", SessionStore::stampCookie(id, m_secureCookies));
    QJsonObject answer {
        {QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("id"), account->distributorId}};
    // An account without a SKU prefix gets none: its SKUs are the bare layer ids.
    if (!account->skuPrefix.isEmpty())
        answer.insert(QStringLiteral("sku_prefix"), account->skuPrefix);
    context.replyJson(200, answer);
}

std::optional<QJsonArray> StampingServer::features(RequestContext &context)
{
    const std::optional<QJsonObject> body = context.jsonBody();
    if (!body)
        return std::nullopt;
    const QJsonArray list = body->value(QStringLiteral("features")).toArray();
    // One feature without a LayerID makes the whole list unusable. A body without a "features"
    // array reads as an empty list and is refused too, so callers may use first() on the result.
    bool usable = !list.isEmpty();
    for (const QJsonValue &feature : list)
        usable = usable && !layerIdOf(feature.toObject()).isEmpty();
    if (!usable) {
        context.replyError(400, QStringLiteral("The body must be a FeatureCollection whose "
                                               "features have a LayerID"));
        return std::nullopt;
    }
    return list;
}

void StampingServer::checkSku(RequestContext &context)
{
    if (!session(context))
        return;
    const std::optional<QJsonArray> list = features(context);
    if (!list)
        return;
    // The first SKU found in the catalogue ends the check with 409. If none is found, the reply
    // names the first SKU of the list although all were checked.
    for (const QJsonValue &feature : *list) {
        const QString sku = layerIdOf(feature.toObject());
        if (m_catalogue.hasLayer(sku)) {
            context.replyError(409, QStringLiteral("The SKU %1 exists already").arg(sku));
            return;
        }
    }
    context.replyJson(200, {{QStringLiteral("sku"), layerIdOf(list->first().toObject())},
                            {QStringLiteral("exists"), false}});
}

// The features are activated one after the other and nothing is rolled back: if the second of
// three is refused, the first stays active and the third is not reached.
void StampingServer::activate(RequestContext &context)
{
    const std::optional<SessionStore::StampSession> distributor = session(context);
    if (!distributor)
        return;
    const std::optional<QJsonArray> list = features(context);
    if (!list)
        return;
    QJsonArray activated;
    for (const QJsonValue &value : *list) {
        QJsonObject feature = value.toObject();
        const QString sku = layerIdOf(feature);
        // With an empty prefix this test passes for every SKU, since every string starts with the
        // empty one.
        if (!sku.startsWith(distributor->skuPrefix)) {
            context.replyError(403, QStringLiteral("The SKU %1 does not start with your SKU "
                                                   "prefix %2")
                                        .arg(sku, distributor->skuPrefix));
            return;
        }
        // This has to come before the files are kept: keepCopy() removes whatever lies at its
        // target, and for an active SKU that would be a file of the live product.
        if (m_catalogue.hasLayer(sku)) {
            context.replyError(409, QStringLiteral("The SKU %1 is active already").arg(sku));
            return;
        }
        if (isReceiving(sku)) {
            context.replyError(409, QStringLiteral("Files of the SKU %1 are still being "
                                                   "uploaded")
                                        .arg(sku));
            return;
        }
        QVector<ChartFile> files = m_uploads.filesOf(sku);
        if (files.isEmpty()) {
            context.replyError(400,
                               QStringLiteral("Nothing has been uploaded for the SKU %1").arg(sku));
            return;
        }
        // Each SKU has its own folder, and the files keep their relative paths below it.
        const QString folder = QDir(m_activatedFolder).filePath(sku);
        qint64 total = 0;
        for (ChartFile &file : files) {
            const QString kept = QDir(folder).filePath(file.path);
            if (!keepCopy(file.diskPath, kept)) {
                context.replyError(500,
                                   QStringLiteral("The files of %1 could not be kept").arg(sku));
                return;
            }
            // The catalogue must get the path of the kept file. With the old one, chartFile()
            // would go on serving from the upload area.
            file.diskPath = kept;
            total += file.size;
        }
        // The card space the product needs, in MB, rounded up to a tenth.
        QJsonObject properties = feature.value(QStringLiteral("properties")).toObject();
        // For example, 1100000 bytes are about 1.049 MB; times ten and rounded up that is 11, so
        // the result is 1.1. A single byte already counts as 0.1.
        const double diskSize = std::ceil(double(total) / 1048576.0 * 10.0) / 10.0;
        // A larger disk_size given by the distributor is kept. A smaller one is raised, and a
        // missing one reads as 0 and is raised likewise.
        if (properties.value(QStringLiteral("disk_size")).toDouble() < diskSize)
            properties.insert(QStringLiteral("disk_size"), diskSize);
        feature.insert(QStringLiteral("properties"), properties);
        // Set here because features() checks only the LayerID, so the feature may have come
        // without a type.
        feature.insert(QStringLiteral("type"), QStringLiteral("Feature"));
        // The earlier hasLayer() check reserves nothing, so another request can add the same SKU
        // while the files are being kept. That ends in the same 409.
        if (!m_catalogue.addLayer(feature, files, distributor->distributorId)) {
            context.replyError(409, QStringLiteral("The SKU %1 is active already").arg(sku));
            return;
        }
        qCInfo(lcServices).noquote() << "Activated" << sku << "with" << files.size() << "files";
        activated.append(QJsonObject {{QStringLiteral("sku"), sku},
                                      {QStringLiteral("files"), files.size()},
                                      {QStringLiteral("disk_size"), diskSize}});
    }
    context.replyJson(200, {{QStringLiteral("activated"), activated}});
}

// Hands the refusal back instead of replying, because its callers refuse differently: uploadSize()
// and uploadSha1() reply at once, while upload() still has an unread body to deal with.
std::optional<QString> StampingServer::uploadKey(RequestContext &context, int *refusalStatus,
                                                 QString *refusal, QString *distributorId)
{
    const std::optional<SessionStore::StampSession> session =
        m_sessions.stampSession(context.cookie(SessionStore::CookieName));
    const QString key = context.match(1);
    // The session comes first, as the prefix test needs it. That test looks at the key's first
    // part only: with the prefix "AB", "AB12/x.bin" passes and "CD/AB12.bin" gets 403.
    if (!session) {
        *refusalStatus = 401;
        *refusal = QStringLiteral("No stamping session: authorise the upload first");
    } else if (m_uploads.pathFor(key).isEmpty()) {
        *refusalStatus = 400;
        *refusal = QStringLiteral("The key \"%1\" is not a relative file name inside the "
                                  "upload folder")
                       .arg(key);
    } else if (!key.section(QLatin1Char('/'), 0, 0).startsWith(session->skuPrefix)) {
        *refusalStatus = 403;
        *refusal = QStringLiteral("The key \"%1\" does not start with your SKU prefix %2")
                       .arg(key, session->skuPrefix);
    } else {
        // Only upload() asks for the distributor id, to count the upload for its account; the
        // other callers leave the pointer null.
        if (distributorId)
            *distributorId = session->distributorId;
        return key;
    }
    return std::nullopt;
}

StampingServer::Receiving StampingServer::beginReceiving(const QString &key,
                                                         const QString &distributorId,
                                                         int *refusalStatus, QString *refusal)
{
    // Held over both checks and both entries. Otherwise two requests for the same key could each
    // find it free and both begin.
    const std::lock_guard<std::mutex> lock(m_receivingMutex);
    if (m_receivingKeys.contains(key)) {
        *refusalStatus = 409;
        *refusal = QStringLiteral("The file %1 is being uploaded already").arg(key);
        return nullptr;
    }
    // An account without uploads reads as 0 here. With a limit of 2, the third upload at the same
    // time is refused.
    if (m_receivingPerAccount.value(distributorId) >= m_uploadsAtOnce) {
        *refusalStatus = 429;
        *refusal = QStringLiteral("Only %1 uploads at a time are received for one account")
                       .arg(m_uploadsAtOnce);
        return nullptr;
    }
    m_receivingKeys.insert(key, distributorId);
    ++m_receivingPerAccount[distributorId];
    // The handle owns no object: it holds this, and its deleter takes back the two entries when
    // the last copy goes. The server must therefore outlive every handle, and none may be released
    // while the mutex is held, since the deleter locks it.
    return Receiving(this, [key, distributorId](void *server) {
        auto *self = static_cast<StampingServer *>(server);
        const std::lock_guard<std::mutex> lock(self->m_receivingMutex);
        self->m_receivingKeys.remove(key);
        // The account's entry goes with its last upload, so the hash holds only accounts that are
        // receiving something.
        if (--self->m_receivingPerAccount[distributorId] <= 0)
            self->m_receivingPerAccount.remove(distributorId);
    });
}

bool StampingServer::isReceiving(const QString &sku) const
{
    const std::lock_guard<std::mutex> lock(m_receivingMutex);
    // The slash keeps SKUs apart that begin alike: a file "AB12/x.bin" must not hold up the
    // activation of "AB1".
    const QString folder = sku + QLatin1Char('/');
    for (auto it = m_receivingKeys.cbegin(); it != m_receivingKeys.cend(); ++it) {
        if (it.key().startsWith(folder))
            return true;
    }
    return false;
}

void StampingServer::uploadSize(RequestContext &context)
{
    int status = 0;
    QString refusal;
    const std::optional<QString> key = uploadKey(context, &status, &refusal);
    if (!key)
        return context.replyError(status, refusal);
    // A size of 0 is a valid answer; only a missing value means that nothing is there.
    const std::optional<qint64> size = m_uploads.size(*key);
    if (!size)
        return context.replyError(404, QStringLiteral("Nothing has been uploaded as %1").arg(*key));
    context.replyJson(200, {{QStringLiteral("result"), double(*size)}});
}

void StampingServer::uploadSha1(RequestContext &context)
{
    int status = 0;
    QString refusal;
    const std::optional<QString> key = uploadKey(context, &status, &refusal);
    if (!key)
        return context.replyError(status, refusal);
    // The null string, as opposed to one that is merely empty, marks a key without an upload.
    const QString sha1 = m_uploads.sha1(*key);
    if (sha1.isNull())
        return context.replyError(404, QStringLiteral("Nothing has been uploaded as %1").arg(*key));
    context.replyJson(200, {{QStringLiteral("sha1"), sha1}});
}

// The key, the account's limit and the target file are all settled before the body is read, so a
// refusal costs no transfer into the upload area. Only a body received completely is committed.
void StampingServer::upload(RequestContext &context, const httplib::ContentReader &reader)
{
    int status = 0;
    QString refusal;
    QString distributorId;
    const std::optional<QString> key = uploadKey(context, &status, &refusal, &distributorId);
    if (!key)
        return context.refuseUnreadBody(reader, status, refusal);
    // Held until the function returns, so the key still counts as being received during the commit
    // and activate() cannot take the SKU before the file is in place.
    const Receiving receiving = beginReceiving(*key, distributorId, &status, &refusal);
    if (!receiving) {
        // An account at its limit only has to wait for one of its uploads to end, so the client is
        // told to try again after a second. A key already being received gets no such hint.
        if (status == 429)
            context.response().set_header("Retry-After", "1");
        return context.refuseUnreadBody(reader, status, refusal);
    }

    UploadArea::Receiver receiver(m_uploads.pathFor(*key));
    QString error;
    if (!receiver.open(&error))
        return context.refuseUnreadBody(reader, 500, error);
    // A negative length skips the comparison at the end, and the reader's own result then decides
    // whether the body was complete.
    const qint64 expected = context.declaredLength();
    const qint64 limit = context.bodyLimit();
    bool tooLarge = false;
    // Takes every piece on both ways of reading. The limit is tested before the write, so no byte
    // beyond it is written, while a body of exactly the limit passes. Returning false stops the
    // reading, and tooLarge records that the limit was the reason.
    const auto accept = [&](const char *data, size_t length) {
        if (receiver.received() + qint64(length) > limit) {
            tooLarge = true;
            return false;
        }
        return receiver.write(data, length) && context.paceReceived(receiver.received(), expected);
    };
    // cpp-httplib reads a body 4 KiB at a time, with two system calls for each
    // piece, which makes it the slowest part of an upload. Once it has handed over
    // the first piece its own buffer is empty, so the rest of a plain HTTP body of
    // known length is read straight from the socket in large blocks; returning
    // false then ends cpp-httplib's reading. Faults pace the body piece by piece,
    // so a request with a fault takes the library's way.
    const int socket =
        expected > 0 && !context.fault() ? ClientConnection::plainSocket(context.request()) : -1;
    bool readDirectly = false;
    bool directComplete = false;
    const bool libraryComplete = reader([&](const char *data, size_t length) {
        if (!accept(data, length))
            return false;
        // A small body may be complete with the first piece; reading on from the socket would then
        // wait for bytes that never come.
        if (socket < 0 || readDirectly || receiver.received() >= expected)
            return true;
        readDirectly = true;
        // Asks only for what is left: of 10000 declared bytes with 4096 already received, 5904.
        // Anything beyond would belong to the next request on the connection.
        directComplete = ClientConnection::receive(socket, expected - receiver.received(), accept,
                                                   ClientConnection::ReadTimeoutSeconds);
        return false;
    });
    // After a direct read the library reports a failure, because the callback returned false to
    // stop it, so its result must not be used.
    const bool complete = readDirectly ? directComplete : libraryComplete;
    if (context.connectionCut())
        return;
    // The count is compared as well, so a body that ended without an error but has the wrong
    // length is not committed.
    if (!complete || (expected >= 0 && receiver.received() != expected)) {
        context.replyError(tooLarge ? 413 : 400,
                           tooLarge
                               ? QStringLiteral("The upload is larger than %1 bytes").arg(limit)
                               : QStringLiteral("The upload was not received completely"));
        // The rest of the body may still be on its way, and on an open connection it would be read
        // as the start of the next request.
        context.closeAfterReply();
        return;
    }
    if (!receiver.commit(&error))
        return context.replyError(500, error);
    qCDebug(lcServices).noquote() << "Received" << *key << receiver.received() << "bytes";
    context.replyJson(200, {{QStringLiteral("key"), *key},
                            {QStringLiteral("size"), double(receiver.received())}});
}
