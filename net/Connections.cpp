/*
 * Sends the store and stamping-server requests and turns each outcome into a result code, a log
 * entry and, where the row asks for it, a message. Apart from the update feed, a request gives
 * exchange() a table row, a function that sends and one that reads a status 200 reply. Success
 * handlers can nest: getProducts() goes on to getLayers() and getPermit() to getProduct(), so the
 * inner result becomes the outer one. All of them share the user's session and m_lastFailure,
 * which every exchange() starts afresh. requestUploadAuthentication() has to run before checkSku()
 * and the activating upload, because it creates their cookie jar.
 */
#include "Connections.h"

#include "NetLog.h"
#include "RequestRow.h"
#include "UserIdentity.h"
#include "common/JsonRead.h"
#include "model/LogText.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QJsonArray>
#include <QNetworkReply>
#include <QUrl>

#include <exception>

namespace {

using Row = RequestRow;
using Field = Row::Field;
using Method = ServiceRequest::Method;

// How many times one request signs in again after its session expired before it
// gives up with the expired session's error.
constexpr int MaxSessionRenewals = 3;

const QByteArray JsonType = QByteArrayLiteral("application/json");
const QByteArray OctetStreamType = QByteArrayLiteral("application/octet-stream");

QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The five lines that most store requests log for an error status.
QVector<Row::Line> storeErrorLines(const char *first)
{
    return {{first, Field::ErrorString},
            {"Error Code:", Field::ErrorCode},
            {"Error Message:", Field::Body},
            {"Status Code:", Field::Status},
            {"Status Message:", Field::Reason}};
}

// The six lines of the stamping server's catalogue requests.
QVector<Row::Line> stampErrorLines(const char *body, const char *errorString)
{
    return {{"Url:", Field::Url},
            {body, Field::Body},
            {errorString, Field::ErrorString},
            {"ErrorCode:", Field::ErrorCode},
            {"Status Code:", Field::Status},
            {"Reason:", Field::Reason}};
}

// Reaches messageText() through a row's fallbackText, which is translated in the "Connections"
// context. The texts below go through fallback and the "Message" context, so moving a text between
// the two fields loses its translation.
const char *const DistributorFallback = "Error Creating Distributor Product";

// Texts of the message table (download/Message), written here as the same source
// texts in its translation context, so that they share its translation.
const char *const E_LOGIN = QT_TRANSLATE_NOOP("Message", "Error Logging In");
const char *const E_PRODUCT_LIST = QT_TRANSLATE_NOOP(
    "Message",
    "Unknown error occured while getting the product list. Please restart the application");
const char *const E_PLOTTER_MODELS =
    QT_TRANSLATE_NOOP("Message", "Error Loading Control Head Models");
const char *const E_PERMIT = QT_TRANSLATE_NOOP("Message", "Error requesting Permit");
const char *const E_PRODUCT_DATA =
    QT_TRANSLATE_NOOP("Message", "Error requesting for product data");
const char *const E_ACTIVATE = QT_TRANSLATE_NOOP("Message", "Error activating Product");
const char *const ERROR_TITLE = QT_TRANSLATE_NOOP("Message", "Error");

// Renews with SignInAgain instead of Repeat because Repeat calls login(), which would make a
// rejected sign-in call itself. This row therefore needs the restart function that login() passes.
const Row LoginRow {"LoginRequest: Status does not seem to be Valid -",
                    Row::NoStatus::LoginMessage,
                    Row::Text::ServerOrFallback,
                    E_LOGIN,
                    nullptr,
                    Row::Renewal::SignInAgain,
                    "LoginRequest: Invalid Session! Trying to login automatically",
                    storeErrorLines("Error logging in:")};

// Without a status the result is 0 and the success handler is skipped, so neither the products nor
// their layers are read.
const Row ProductsRow {"GetProducts: Status does not seem to be Valid -",
                       Row::NoStatus::Success,
                       Row::Text::ServerOrFallback,
                       E_PRODUCT_LIST,
                       nullptr,
                       Row::Renewal::Repeat,
                       "GetProduct: Invalid Session! Trying to login automatically",
                       storeErrorLines("Error getting products:")};

// Both fallback texts may be null only because ServerOnly makes messageText() return before it
// looks at them. With no renewal a 401 is handled like other error statuses, and the null session
// line is never logged.
const Row LayersRow {
    "Get Product Layer/Layers From Stamping Server is not giving us a valid status -",
    Row::NoStatus::Success,
    Row::Text::ServerOnly,
    nullptr,
    nullptr,
    Row::Renewal::None,
    nullptr,
    stampErrorLines("Error", "Error Requesting Product Details From Stamping Server:")};

// A missing status gives -99 here and is only logged, so the caller has to act on the result;
// nothing is shown to the user.
const Row PlotterModelsRow {"GetPlotterModels: Status does not seem to be Valid -",
                            Row::NoStatus::Failure,
                            Row::Text::ServerOrFallback,
                            E_PLOTTER_MODELS,
                            nullptr,
                            Row::Renewal::Repeat,
                            "GetPlotterModels: Invalid Session! Trying to login automatically",
                            storeErrorLines("Error getting Plotter Models:")};

const Row PermitRow {"Request Certificate: Status does not seem to be Valid -",
                     Row::NoStatus::Success,
                     Row::Text::ServerOrFallback,
                     E_PERMIT,
                     nullptr,
                     Row::Renewal::Repeat,
                     "RequestCertificate: Invalid Session! Trying to login automatically",
                     storeErrorLines("Error requesting certificate:")};

// The null first text makes exchangeOnce() skip the log line about a missing status. Such a reply
// gives result 0 with no files read.
const Row ProductFilesRow {nullptr,
                           Row::NoStatus::Success,
                           Row::Text::ServerOrFallback,
                           E_PRODUCT_DATA,
                           nullptr,
                           Row::Renewal::Repeat,
                           "Request Product: Invalid Session! Trying to login automatically",
                           stampErrorLines("Error:", "Error Requesting Product Details:")};

// Result 0 alone does not prove an activation, since a reply without status also gives 0. The
// product's activated flag is set only by the success handler.
const Row ActivateRow {nullptr,
                       Row::NoStatus::Success,
                       Row::Text::ServerOrFallback,
                       E_ACTIVATE,
                       nullptr,
                       Row::Renewal::Repeat,
                       "Activate Product: Invalid Session! Trying to login automatically",
                       {{"Error", Field::Body},
                        {"Error Activating Product:", Field::ErrorString},
                        {"ErrorCode:", Field::ErrorCode},
                        {"Status Code:", Field::Status},
                        {"Reason:", Field::Reason}}};

// WholeBody shows the reply body itself as the error text, so no fallback is consulted and both
// may stay null.
const Row LayerDetailsRow {
    "/layer/layer_id gives us invalid status-",
    Row::NoStatus::Success,
    Row::Text::WholeBody,
    nullptr,
    nullptr,
    Row::Renewal::None,
    nullptr,
    stampErrorLines("Error", "Error Requesting Layer Details From Stamping Server:")};

// RepeatOnce allows one renewal, and a failed sign-in then returns its own code instead of the
// 401's. A missing status gives 0, yet m_uploadAuthorised stays false.
const Row UploadAuthenticationRow {
    "requestUploadAuthentication: Status does not seem to be Valid -",
    Row::NoStatus::Success,
    Row::Text::ServerOrFallback,
    nullptr,
    DistributorFallback,
    Row::Renewal::RepeatOnce,
    "requestUploadAuthentication: Invalid Session! Trying to login automatically",
    storeErrorLines("Error requestUploadAuthentication:")};

// The SKU check and both creation requests.
Row distributorRow(Row::Conflict conflict)
{
    // Only the treatment of status 409 differs between the callers: checkSku() shows the server's
    // text or stays silent, while CreateDistributorProducts() treats it as an ordinary error. The
    // row is a temporary, which is enough because exchange() finishes before it returns.
    return Row {"CreateDistributorProducts: Status does not seem to be Valid -",
                Row::NoStatus::DistributorMessage,
                Row::Text::ServerOrFallback,
                nullptr,
                DistributorFallback,
                Row::Renewal::RepeatOnce,
                "CreateDistributorProducts: Invalid Session! Trying to login automatically",
                storeErrorLines("Error CreateDistributorProducts:"),
                conflict};
}

// A reply value as it goes into a log line: plain text and numbers, with the
// control characters of outside texts escaped so that a reply cannot forge lines.
QString loggedValue(Field field, const ServiceRequest::Reply &reply)
{
    // There is no default branch, so a compiler can warn when a new Field value is left out. The
    // return after the switch covers values outside the enumeration.
    switch (field) {
    case Field::ErrorString:
        return logText(reply.errorString);
    case Field::ErrorCode:
        return QString::number(reply.error);
    case Field::Body:
        return logText(reply.body);
    case Field::Status:
        return QString::number(reply.status);
    case Field::Reason:
        return logText(reply.reason);
    case Field::Url:
        return logText(reply.address);
    }
    return QString();
}

// The result of a request that failed although the reply carried a status: the
// reply's network error, or, for a status Qt does not count as an error (2xx
// other than 200, an unfollowed 3xx), a failure all the same.
int failureResult(const ServiceRequest::Reply &reply)
{
    // A 404 yields Qt's ContentNotFoundError, 203, while a 204 comes with NoError and yields
    // UnknownServerError, 499. Returning reply.error alone would turn the 204 into 0, which
    // callers read as success.
    return reply.error != QNetworkReply::NoError ? int(reply.error)
                                                 : int(QNetworkReply::UnknownServerError);
}

void logErrorLines(const Row &row, const ServiceRequest::Reply &reply)
{
    for (const Row::Line &line : row.errorLines)
        qCWarning(lcNet).noquote() << line.label << loggedValue(line.field, reply);
}

// The body of the requests about one product on the user's card.
QJsonObject cardRequest(const UserDetails &user, const ProductDetails &product)
{
    // Reads the session at the moment of the call. Callers build it inside their send function, so
    // that a repetition after signing in again carries the new session_id.
    return {{QStringLiteral("session_id"), user.sessionId},
            {QStringLiteral("api_key"), user.apiKey},
            {QStringLiteral("device_id"), user.cardIdentity},
            {QStringLiteral("layer_id"), product.product_layer_id}};
}

QString errorText(int code, const QString &text)
{
    // The number is passed as text so that both values fit one arg() call, which replaces in a
    // single pass. A "%1" inside a server message therefore stays as it is. For a 404 the user
    // reads "Error 404: ...", although the returned code is 203.
    return Connections::tr("Error %1: %2").arg(QString::number(code), text);
}

} // namespace

// Members are initialised in the order of their declaration, so m_users has to be declared before
// m_parser. The parser must be given m_users, as the parameter has already been moved from.
Connections::Connections(QVector<user_ptr> users)
    : m_users(std::move(users))
    , m_parser(new Parser(m_users))
{
}

Connections::~Connections()
{
    delete m_parser;
    // The jar exists only after requestUploadAuthentication() has run; otherwise the pointer is
    // null and delete does nothing.
    delete m_cookieJar.data();
}

void Connections::report(const QString &title, const QString &body)
{
    // The record is filled before the signal goes out, since a directly connected slot runs inside
    // emit and may already look at it. The code is not known yet; exchange() or missingCookieJar()
    // adds it afterwards.
    m_lastFailure.shown = true;
    m_lastFailure.title = title;
    m_lastFailure.text = body;
    emit displayMsg(title, body);
}

// ---- The shared procedure ----

int Connections::exchange(const Row &row, const std::function<Reply()> &send,
                          const std::function<int(const Reply &)> &onSuccess,
                          const std::function<void()> &restart)
{
    // A nested request resets the record as well, so after a failure inside a success handler it
    // describes the inner request. The outer call then only writes the code again, leaving the
    // inner status, title and text in place.
    m_lastFailure = Failure();
    const int result = exchangeOnce(row, send, onSuccess, restart);
    m_lastFailure.code = result;
    // exchangeOnce() stores the status of good replies too, for instance 200. Clearing it on
    // success keeps a status from lingering when nothing failed.
    if (result == 0)
        m_lastFailure.status = 0;
    return result;
}

// Checks run from the most specific outcome to the most general: cancelled, stopped by policy, no
// status, expired session, conflict, success, other status. send() is called once per round, so
// whatever depends on the session must be read inside it. restart() is called only for SignInAgain
// rows; a row of that kind without one would call an empty function, which throws.
int Connections::exchangeOnce(const Row &row, const std::function<Reply()> &send,
                              const std::function<int(const Reply &)> &onSuccess,
                              const std::function<void()> &restart)
{
    // Counts renewals, not requests. With a limit of 3, the rounds with renewals 0, 1 and 2 may
    // sign in again and a fourth 401 gives up, so at most four requests go out; RepeatOnce sends
    // at most two.
    const int maxRenewals = row.renewal == Row::Renewal::RepeatOnce ? 1 : MaxSessionRenewals;
    for (int renewals = 0;; ++renewals) {
        const Reply reply = send();
        // Tested before everything else so that a stop asked for by the owner is neither reported
        // to the user nor mistaken for a server that does not answer.
        if (reply.stop == Transfer::Stop::Cancelled) {
            qCInfo(lcNet).noquote() << "Request to" << logText(reply.host) << "stopped";
            m_lastFailure.cancelled = true;
            return QNetworkReply::OperationCanceledError;
        }
        m_lastFailure.status = reply.hasStatus() ? reply.status : 0;
        // A reply the transfer policy ended (too large, too slow, a redirect it may
        // not follow, silent after its status) is a failure of its own. One that
        // never came is a reply without status, as when nobody answers.
        if (reply.stopped() && (reply.hasStatus() || reply.stop != Transfer::Stop::Silent))
            return stoppedOutcome(reply);
        // Computed before the status check because both the no-status outcome and the error
        // messages use it.
        const QString text = messageText(row, reply);

        if (!reply.hasStatus()) {
            if (row.noStatusLine)
                qCWarning(lcNet).noquote() << row.noStatusLine << reply.statusAttribute;
            return noStatusOutcome(row, reply, text);
        }

        // Rows with Renewal::None skip this block, and their 401 ends in the general error branch
        // at the bottom.
        if (reply.status == 401 && row.renewal != Row::Renewal::None) {
            qCInfo(lcNet).noquote() << row.invalidSessionLine;
            // Checked before signing in, so the last allowed repetition is not followed by a
            // sign-in whose session no request would use. This path returns without calling
            // report().
            if (renewals == maxRenewals) {
                qCWarning(lcNet) << "The session ended again after signing in anew; giving up";
                return reply.error;
            }
            if (user().credentials.isEmpty()) {
                // Nobody has signed in successfully yet (a wrong password, or the
                // product list during the sign-in): there is nothing to sign in
                // with, and the user is told as for any other error status.
                qCInfo(lcNet) << "No stored credentials to sign in again with";
                logErrorLines(row, reply);
                report(reply.reason, errorText(reply.status, text));
                return reply.error;
            }
            if (row.renewal == Row::Renewal::SignInAgain) {
                // For a sign-in the repeated request is itself the renewal, so it is enough to
                // swap the credentials and send again.
                restart();
                continue;
            }
            // Runs a complete exchange of its own, with its own renewals and its own messages, and
            // overwrites m_lastFailure. On success the next round calls send() again, which picks
            // up the session now stored in the user.
            const int signIn = login(user().credentials);
            if (signIn != 0)
                return row.renewal == Row::Renewal::RepeatOnce ? signIn : reply.error;
            continue;
        }

        // The text goes out without the "Error 409:" prefix, and no error lines are logged,
        // because for these rows a conflict is an expected answer. The result is still nonzero, so
        // the caller can tell it from a free SKU.
        if (reply.status == 409 && row.conflict != Row::Conflict::Error) {
            if (row.conflict == Row::Conflict::ShowText)
                report(reply.reason, text);
            return failureResult(reply);
        }

        // Only 200 counts as success; a 201 or 204 goes to the error branch below. The handler's
        // return value becomes the result of the whole request, including that of requests it
        // starts itself.
        if (reply.status == 200)
            return onSuccess(reply);

        logErrorLines(row, reply);
        report(reply.reason, errorText(reply.status, text));
        return failureResult(reply);
    }
}

int Connections::stoppedOutcome(const Reply &reply)
{
    qCWarning(lcNet).noquote() << "Request stopped:" << reply.address << "-" << reply.stopReason;
    // The user sees only the host, while the full address goes to the log.
    report(QCoreApplication::translate("Message", ERROR_TITLE),
           tr("The request to %1 was stopped: %2.").arg(reply.host, reply.stopReason));
    // A reply cut off by the policy may carry NoError, for example when it had already delivered
    // status 200. It then becomes UnknownContentError, 299, so that the partial body is never
    // taken for a success.
    return reply.error != QNetworkReply::NoError ? reply.error
                                                 : int(QNetworkReply::UnknownContentError);
}

// Decides by row what silence means. Success returns 0 without running the success handler, so a
// caller that must know whether data arrived keeps its own flag, as getLayers() does. LoginMessage
// puts Qt's error code into the text, as there is no status to show.
int Connections::noStatusOutcome(const Row &row, const Reply &reply, const QString &text)
{
    switch (row.noStatus) {
    case Row::NoStatus::Success:
        return 0;
    case Row::NoStatus::Failure:
        return -99;
    case Row::NoStatus::LoginMessage:
        report(reply.reason, errorText(reply.error, text));
        return -99;
    case Row::NoStatus::DistributorMessage:
        report(QStringLiteral("CreateDistributorProducts"), tr("Status does not seem to be Valid"));
        // Positive, unlike the -99 of the other rows, and numerically equal to
        // QNetworkReply::UnknownNetworkError. Code that compares results cannot tell the two
        // apart.
        return 99;
    }
    return -99;
}

QString Connections::messageText(const Row &row, const Reply &reply) const
{
    if (row.text == Row::Text::WholeBody)
        return QString::fromUtf8(reply.body);
    const QString server = m_parser->errorMessage(reply.body);
    // The test is for null, not for empty: an empty message from the server is used as it is and
    // does not bring in the fallback. ServerOnly rows return here even with a null text.
    if (!server.isNull() || row.text == Row::Text::ServerOnly)
        return server;
    if (row.fallback)
        return QCoreApplication::translate("Message", row.fallback);
    return QCoreApplication::translate("Connections", row.fallbackText);
}

Connections::Reply Connections::postJson(const QString &address, const QJsonObject &body,
                                         ServiceRequest::Repeat repeat) const
{
    return postJson(address, jsonText(body), repeat);
}

// Takes bytes that are already serialised and sends them unchanged, which getProduct() relies on
// for the permit. No cookie jar is passed, so the upload session's cookies are not handed to these
// requests.
Connections::Reply Connections::postJson(const QString &address, const QByteArray &body,
                                         ServiceRequest::Repeat repeat) const
{
    return ServiceRequest::send(Method::Post, ServiceRequest::build(address, JsonType), body,
                                nullptr, 0, repeat, m_cancel.get());
}

Connections::Reply Connections::getFromStampServer(const QString &address) const
{
    // These carry nothing but the layer ids: they may follow a redirect to another
    // site (never from HTTPS to HTTP).
    return ServiceRequest::send(
        Method::Get,
        ServiceRequest::build(address, JsonType, ServiceRequest::Redirects::NoLessSafe),
        QByteArray(), nullptr, 0, ServiceRequest::Repeat::ByQt, m_cancel.get());
}

Connections::Reply Connections::sendWithCookies(Method method, const QString &address,
                                                const QByteArray &contentType,
                                                const QByteArray &body,
                                                ServiceRequest::Repeat repeat) const
{
    // The callers make sure that the jar exists: requestUploadAuthentication() creates it, while
    // checkSku() and the activating upload leave through missingCookieJar() without it.
    return ServiceRequest::send(method, ServiceRequest::build(address, contentType), body,
                                m_cookieJar.data(), 0, repeat, m_cancel.get());
}

int Connections::missingCookieJar()
{
    qCWarning(lcNet) << "CreateDistributorProducts: no session cookie store; the upload was not "
                        "authorised";
    // Follows the order of exchange(), which is not entered here: reset, report, then code. A
    // reset after report() would erase the title and text just recorded. The code 1 is numerically
    // the same as Qt's ConnectionRefusedError, though no request was sent.
    m_lastFailure = Failure();
    report(tr("Cookies"), tr("Is NULL"));
    m_lastFailure.code = 1;
    return 1;
}

// ---- Sign-in ----

int Connections::login(QMap<QString, QString> credentials)
{
    // The parameter is a copy because the restart function overwrites it. If the given credentials
    // are answered with 401 while others are stored from an earlier sign-in, the next round uses
    // the stored ones.
    return exchange(
        LoginRow,
        [&] {
            // Set in each round, so that after a restart the identity matches the credentials
            // being sent.
            UserIdentity::instance().setEmail(credentials.value(QStringLiteral("email")));
            return postJson(
                user().storeApiUrl + QLatin1String("Login"),
                {{QStringLiteral("password"), credentials.value(QStringLiteral("password"))},
                 {QStringLiteral("email"), credentials.value(QStringLiteral("email"))},
                 {QStringLiteral("api_key"), user().apiKey}});
        },
        [this](const Reply &reply) {
            m_parser->readLogin(reply.body);
            return reply.error;
        },
        [&] { credentials = user().credentials; });
}

// ---- Catalogue ----

int Connections::getProducts()
{
    return exchange(
        ProductsRow,
        [this] {
            return postJson(user().storeApiUrl + QLatin1String("GetProducts.json"),
                            {{QStringLiteral("session_id"), user().sessionId},
                             {QStringLiteral("api_key"), user().apiKey}});
        },
        [this](const Reply &reply) {
            m_parser->readProducts(reply.body);
            // The layers are requested only after the products are read, since their addresses are
            // built from the product list. The result of that step decides the result of
            // getProducts().
            return getLayers();
        });
}

QStringList Connections::layersAddresses() const
{
    // Servers refuse addresses past about 8 KB; thousands of products take several
    // requests, each under the limit, whose replies are read in order.
    QStringList addresses;
    QString path = QStringLiteral("layers");
    int ids = 0;
    auto flush = [&] {
        // Only the path is cleaned, never the whole address, because cleanPath() would also
        // collapse the "//" after the scheme. In the path it removes the doubled slash that an
        // empty layer id leaves: "layers//7" becomes "layers/7".
        addresses.append(user().stampApiUrl + QDir::cleanPath(path));
        path = QStringLiteral("layers");
        ids = 0;
    };
    for (const product_ptr &product : qAsConst(user().products)) {
        const QString segment = QLatin1Char('/') + product->product_layer_id;
        const QString longer = user().stampApiUrl + QDir::cleanPath(path + segment);
        // The encoded length is measured, as percent-escapes make an address longer than its text.
        // If a third id would pass the limit, "layers/1/2" is closed and the third starts a new
        // path. The ids > 0 test lets a single overlong id go out alone; without it an address
        // with no ids would be added first.
        if (ids > 0 && QUrl(longer, QUrl::TolerantMode).toEncoded().size() > MaxAddressLength)
            flush();
        path += segment;
        ++ids;
    }
    // Closes the last group. With no products at all it still adds one address that ends in
    // "layers", so the list is never empty.
    flush();
    return addresses;
}

// Requests run one after another and stop at the first that fails. Layers read from earlier
// addresses are kept by then, as nothing here undoes them.
int Connections::getLayers()
{
    for (const QString &address : layersAddresses()) {
        bool answered = false;
        const int result = exchange(
            LayersRow, [&] { return getFromStampServer(address); },
            [&](const Reply &reply) {
                answered = true;
                m_parser->readLayers(reply.body);
                return reply.error;
            });
        // A failure ends the sign-in; a reply without status (no message, result 0)
        // ends the layer requests, as nobody answers the rest either.
        if (result != 0 || !answered)
            return result;
    }
    return 0;
}

int Connections::getPlotterModels(PlotterList &out)
{
    // Cleared first, so that on failure or without an answer the caller gets an empty list and not
    // the models of an earlier call.
    out.clear();
    return exchange(
        PlotterModelsRow,
        [this] {
            return postJson(user().storeApiUrl + QLatin1String("GetPlotterModels.json"),
                            {{QStringLiteral("session_id"), user().sessionId}});
        },
        [&](const Reply &reply) {
            out = m_parser->readPlotterModels(reply.body);
            return reply.error;
        });
}

// ---- Delivery ----

int Connections::getPermit(product_ptr product)
{
    return exchange(
        PermitRow,
        [&] {
            return postJson(user().storeApiUrl + QLatin1String("GetPermit.json"),
                            cardRequest(user(), *product));
        },
        [&](const Reply &reply) { return getProduct(product, m_parser->readPermit(reply.body)); });
}

int Connections::getProduct(product_ptr product, QByteArray permit)
{
    // A repetition after signing in again posts the same permit; no new one is requested.
    return exchange(
        ProductFilesRow,
        [&] { return postJson(user().stampApiUrl + QLatin1String("get_product"), permit); },
        [&](const Reply &reply) {
            m_parser->readProductFiles(product, reply.body);
            return reply.error;
        });
}

int Connections::activate(product_ptr product)
{
    // The card recorded on success is the one the request named (a repetition after
    // signing in again carries the new session, and the same card).
    const QString card = user().cardIdentity;
    return exchange(
        ActivateRow,
        [&] {
            QJsonObject body = cardRequest(user(), *product);
            // insert() replaces the device_id that cardRequest() took from the user, which could
            // have changed since the call began. The request and the device_ids entry below thus
            // name the same card.
            body.insert(QStringLiteral("device_id"), card);
            // Counted by the store: without an answer it is not sent again, and
            // the product stays not activated for the card (the next run asks anew).
            return postJson(user().storeApiUrl + QLatin1String("Activate.json"), body,
                            ServiceRequest::Repeat::Never);
        },
        [&](const Reply &reply) {
            product->activated = true;
            // As the store now lists it: the next delivery to this card needs no
            // activation.
            if (!product->device_ids.contains(card))
                product->device_ids.append(card);
            return reply.error;
        });
}

QByteArray Connections::getLayerDetails(QStringList layerIds)
{
    // One id gives "layer/5", two give "layers/5/7", and an empty list gives plain "layer".
    QString path = QStringLiteral("layer");
    if (layerIds.size() > 1)
        path += QLatin1Char('s');
    for (const QString &id : qAsConst(layerIds))
        path += QLatin1Char('/') + id;
    const QString address = user().stampApiUrl + QDir::cleanPath(path);

    QByteArray details;
    // The result code is dropped here but remains in m_lastFailure. The caller receives an empty
    // array both on failure and when no status arrived; error statuses are still reported on the
    // way.
    exchange(
        LayerDetailsRow, [&] { return getFromStampServer(address); },
        [&](const Reply &reply) {
            details = reply.body;
            return reply.error;
        });
    return details;
}

// Bypasses exchange(): there is no row, no renewal, no message and no cancel token, and the reply
// size has its own limit. A returned failure code is not stored in m_lastFailure.
int Connections::fetchUpdateFeed()
{
    m_lastFailure = Failure(); // the feed's failures are logged, never shown
    // A failure that escapes the request (it should not) gets one more attempt.
    for (int attempt = 1;; ++attempt) {
        // The parser runs inside the try as well, so an exception while reading the feed repeats
        // the whole request. Ordinary network errors return at once and get no second attempt.
        try {
            const Reply reply =
                ServiceRequest::send(Method::Get, ServiceRequest::buildBare(user().updateFeedUrl),
                                     QByteArray(), nullptr, Transfer::limits().feedReplyBytes);
            // Judged by Qt's error and the transfer policy, not by status 200 as in
            // exchangeOnce().
            if (reply.error != QNetworkReply::NoError || reply.stopped()) {
                qCWarning(lcNet).noquote() << "Error accessing Url:" << logText(reply.address);
                qCWarning(lcNet).noquote() << "Error:" << logText(reply.errorString);
                qCWarning(lcNet).noquote() << "Error Code:" << int(reply.error);
                if (reply.stopped())
                    qCWarning(lcNet).noquote() << "Stopped:" << logText(reply.stopReason);
                return reply.error != QNetworkReply::NoError
                           ? reply.error
                           : int(QNetworkReply::UnknownContentError);
            }
            m_parser->readUpdateFeed(reply.body);
            return 0;
        } catch (const std::exception &e) {
            qCWarning(lcNet) << "Update feed request failed:" << e.what();
            if (attempt == 2)
                return QNetworkReply::UnknownNetworkError;
        }
    }
}

void Connections::setMediaLayout(int layout)
{
    m_parser->setMediaLayout(layout);
}

// ---- Distributor ----

int Connections::requestUploadAuthentication(QJsonDocument token)
{
    if (!m_cookieJar)
        m_cookieJar = new QNetworkCookieJar; // lives on between requests, see cookieJar()
    // Withdrawn before the request, so that each way out other than a proper answer, including one
    // without status and result 0, leaves the upload unauthorised.
    m_uploadAuthorised = false;
    return exchange(
        UploadAuthenticationRow,
        [&] {
            return sendWithCookies(Method::Put, user().uploadApiUrl + QLatin1String("auth"),
                                   OctetStreamType, token.toJson(QJsonDocument::Indented));
        },
        [this](const Reply &reply) {
            const QJsonObject answer = JsonRead::object(reply.body);
            UserDetails &u = user();
            u.distributorDate = JsonRead::text(answer.value(QStringLiteral("date")));
            u.skuPrefix = JsonRead::text(answer.value(QStringLiteral("sku_prefix")));
            u.distributorId = JsonRead::text(answer.value(QStringLiteral("id")));
            qCDebug(lcNet).noquote()
                << "requestUploadAuthentication:"
                << logText(QStringLiteral("Date: %1; SKU pfx: %2; DistrID: %3")
                               .arg(u.distributorDate, u.skuPrefix, u.distributorId));
            // A body that is no JSON object (a captive portal's page) is no answer
            // of the stamping server; an object without "sku_prefix" grants the
            // empty prefix.
            m_uploadAuthorised = reply.error == QNetworkReply::NoError
                                 && QJsonDocument::fromJson(reply.body).isObject();
            return reply.error;
        });
}

int Connections::checkSku(product_ptr product, bool showMessages)
{
    if (!m_cookieJar)
        return missingCookieJar();
    // The bare form holds neither API key nor session, so one text built in advance serves every
    // repetition. The cookies identify the upload session instead.
    const QByteArray body = productDocument(user(), *product, true).toJson(QJsonDocument::Indented);
    return exchange(
        distributorRow(showMessages ? Row::Conflict::ShowText : Row::Conflict::Silent),
        [&] {
            return sendWithCookies(Method::Post, user().uploadApiUrl + QLatin1String("check_sku"),
                                   JsonType, body);
        },
        [](const Reply &reply) { return reply.error; });
}

// Takes one of two routes: the stamping server with cookies when activate is set, otherwise the
// store without them. Repeat::Never concerns a request left without an answer; a 401 is an answer,
// so exchange() may still sign in and send once more.
int Connections::CreateDistributorProducts(QJsonDocument body, bool activate)
{
    std::function<Reply()> send;
    if (activate) {
        if (!m_cookieJar)
            return missingCookieJar();
        const QByteArray text = body.toJson(QJsonDocument::Indented);
        // Captured by value because text goes out of scope before exchange() calls the function.
        send = [this, text] {
            return sendWithCookies(Method::Post, user().uploadApiUrl + QLatin1String("activate"),
                                   JsonType, text, ServiceRequest::Repeat::Never);
        };
    } else {
        // The store knows the distributor by the API key and session inside the body. A
        // repetition after signing in again must carry the new session.
        send = [this, body] {
            QJsonDocument current = body;
            QJsonObject wrapper = body.object();
            // Replaced only where the key already exists, so a bare collection is sent without
            // gaining a session. The change is made on a copy, leaving the captured body intact
            // for the next round.
            if (wrapper.contains(QStringLiteral("session_id"))) {
                wrapper.insert(QStringLiteral("session_id"), user().sessionId);
                current.setObject(wrapper);
            }
            return postJson(user().storeApiUrl + QLatin1String("CreateDistributorProducts"),
                            current.toJson(QJsonDocument::Indented), ServiceRequest::Repeat::Never);
        };
    }
    return exchange(distributorRow(Row::Conflict::Error), send,
                    [](const Reply &reply) { return reply.error; });
}

QJsonDocument Connections::tokenDocument(const UserDetails &user)
{
    // The data goes in as a JSON string even if its text is itself JSON, so it arrives exactly as
    // it is stored.
    return QJsonDocument(QJsonObject {{QStringLiteral("signature"), user.tokenSignature},
                                      {QStringLiteral("data"), user.tokenData}});
}

QJsonObject Connections::featureObject(const ProductDetails &product)
{
    const FeatureProperties &feature = product.properties;
    QJsonObject properties;
    for (const QString &key : FeatureProperties::textKeys()) {
        // Left out of the loop because the LayerID sent is the value of sku(), inserted below, and
        // not the stored text field. textField() is dereferenced unchecked, so every key in
        // textKeys() must have a field.
        if (key != QLatin1String("LayerID"))
            properties.insert(key, *feature.textField(key));
    }
    properties.insert(QStringLiteral("LayerID"), feature.sku());
    properties.insert(QStringLiteral("MediaLayout"), feature.MediaLayout);

    return {
        {QStringLiteral("type"), QStringLiteral("Feature")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("geometry"), QJsonObject {{QStringLiteral("type"), QStringLiteral("Point")},
                                                  {QStringLiteral("coordinates"),
                                                   QJsonArray {feature.pointX, feature.pointY}}}}};
}

// The bare form is a GeoJSON FeatureCollection with a single feature. The full form wraps it for
// the store, with session_id at the top level, where CreateDistributorProducts() looks for it to
// put in the current session.
QJsonDocument Connections::productDocument(const UserDetails &user, const ProductDetails &product,
                                           bool bare)
{
    const QJsonObject collection {
        {QStringLiteral("type"), QStringLiteral("FeatureCollection")},
        {QStringLiteral("features"), QJsonArray {featureObject(product)}}};
    if (bare)
        return QJsonDocument(collection);
    return QJsonDocument(QJsonObject {{QStringLiteral("api_key"), user.apiKey},
                                      {QStringLiteral("session_id"), user.sessionId},
                                      {QStringLiteral("products"), collection}});
}
