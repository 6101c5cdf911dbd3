#pragma once

#include "model/Parser.h"
#include "model/PlotterModel.h"
#include "model/UserDetails.h"
#include "net/ServiceRequest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkCookieJar>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

struct RequestRow;

// The application's client of the web store's JSON API, the stamping server and the
// update feed. Every request is synchronous on the calling thread: it waits for the
// whole reply in a local event loop (so that thread keeps processing events) and
// returns an integer result:
//   0      success,
//   > 0    the QNetworkReply::NetworkError code of the reply (UnknownServerError for
//          a status other than 200 that Qt does not count as an error, e.g. 204),
//   -99    no HTTP status (requests that say so), 99 no HTTP status (distributor
//          requests), 1 no cookie jar (distributor stamping requests).
// Failures are logged and, for most requests, told through displayMsg(): the
// client shows nothing itself; its owner on the GUI side connects displayMsg() to
// a message box. lastFailure() says what the last request ended with.
class CancelToken;

class Connections : public QObject
{
    Q_OBJECT

public:
    // How the last request ended: its result, whether displayMsg() already told the
    // user about it (so that a caller does not explain it a second time), and the
    // text it gave. A success has code 0 and nothing shown.
    struct Failure
    {
        int code = 0;
        int status = 0; // the HTTP status of the failed reply; 0 when none came
        bool shown = false;
        QString title;
        QString text;
        bool cancelled = false; // the owner's stop ended it: nothing to tell
    };

    explicit Connections(QVector<user_ptr> users);
    ~Connections() override;

    // Store "Login"; credentials "email" and "password" (the password digest).
    int login(QMap<QString, QString> credentials);
    // Store "GetProducts.json", then getLayers(); fills the user's products.
    int getProducts();
    // Store "GetPlotterModels.json"; `out` is emptied, then filled on success.
    int getPlotterModels(PlotterList &out);
    // Stamping server "layers/..." for the user's products: as many requests as it
    // takes to keep each address within MaxAddressLength.
    int getLayers();
    static constexpr int MaxAddressLength = 4096;
    // Store "GetPermit.json", then getProduct(); fills the product's file list.
    int getPermit(product_ptr product);
    // Stamping server "get_product" with the permit.
    int getProduct(product_ptr product, QByteArray permit);
    // Store "Activate.json" for the user's card; on success the card's identity
    // joins the product's device_ids. Sent once: see postJson().
    int activate(product_ptr product);
    // Stamping server "layer/..." or "layers/..."; the reply body, or a null array.
    QByteArray getLayerDetails(QStringList layerIds);
    // The update feed, read into the user record; 0 or the network error code.
    int fetchUpdateFeed();
    // The chosen plotter's media layout, for placing a product's files.
    void setMediaLayout(int layout);
    // A stop that ends the request under way at once and every later one before it
    // is sent (lastFailure().cancelled); nothing is told to the user for them.
    void setCancelToken(std::shared_ptr<const CancelToken> token) { m_cancel = std::move(token); }

    // Distributor requests.
    int requestUploadAuthentication(QJsonDocument token);
    int checkSku(product_ptr product, bool showMessages);
    int CreateDistributorProducts(QJsonDocument body, bool activate);
    static QJsonDocument tokenDocument(const UserDetails &user);
    static QJsonObject featureObject(const ProductDetails &product);
    static QJsonDocument productDocument(const UserDetails &user, const ProductDetails &product,
                                         bool bare);
    // The stamping server's session cookie store; empty until the first upload
    // authorisation. Shared with the file uploader.
    QPointer<QNetworkCookieJar> cookieJar() const { return m_cookieJar; }
    // Whether the last upload authorisation was answered (status 200 with a JSON
    // object), so that the user's authorisation date, SKU prefix (possibly empty)
    // and distributor id are the server's. A reply without status reads as success
    // but answers nothing.
    bool uploadAuthorised() const { return m_uploadAuthorised; }

    // The outcome of the last request made on this client (see Failure).
    const Failure &lastFailure() const { return m_lastFailure; }

signals:
    // A failure for the user: the owner shows `body` (the servers' own text, to be
    // shown as written) under `title`.
    void displayMsg(QString title, QString body);

private:
    using Row = RequestRow;
    using Reply = ServiceRequest::Reply;

    UserDetails &user() const { return *m_users.at(0); }

    // The reply procedure every request shares: no status, expired session (sign in
    // again and repeat), success, conflict and error, as the request's row says.
    // `send` performs one attempt; `onSuccess` handles a 200 reply and gives the
    // result; `restart` prepares the sign-in request's own repetition.
    int exchange(const Row &row, const std::function<Reply()> &send,
                 const std::function<int(const Reply &)> &onSuccess,
                 const std::function<void()> &restart = {});
    int exchangeOnce(const Row &row, const std::function<Reply()> &send,
                     const std::function<int(const Reply &)> &onSuccess,
                     const std::function<void()> &restart);
    // Tells the user about a failure (displayMsg) and notes it in lastFailure().
    void report(const QString &title, const QString &body);
    int noStatusOutcome(const Row &row, const Reply &reply, const QString &text);
    // A reply the transfer policy ended: shown and logged; the result of the request.
    int stoppedOutcome(const Reply &reply);
    // The addresses of the layer requests for the user's products, in order.
    QStringList layersAddresses() const;
    QString messageText(const Row &row, const Reply &reply) const;

    // Requests that change something on the server (activations, products created)
    // are sent with ServiceRequest::Repeat::Never: Qt must not repeat them.
    Reply postJson(const QString &address, const QJsonObject &body,
                   ServiceRequest::Repeat repeat = ServiceRequest::Repeat::ByQt) const;
    Reply postJson(const QString &address, const QByteArray &body,
                   ServiceRequest::Repeat repeat = ServiceRequest::Repeat::ByQt) const;
    Reply getFromStampServer(const QString &address) const;
    // A distributor request to the stamping server, sharing the session cookie jar.
    Reply sendWithCookies(ServiceRequest::Method method, const QString &address,
                          const QByteArray &contentType, const QByteArray &body,
                          ServiceRequest::Repeat repeat = ServiceRequest::Repeat::ByQt) const;
    // Tells the user that no upload was authorised yet; the result for that case.
    int missingCookieJar();

    QVector<user_ptr> m_users;
    Parser *m_parser = nullptr;
    Failure m_lastFailure;
    QPointer<QNetworkCookieJar> m_cookieJar;
    bool m_uploadAuthorised = false;
    std::shared_ptr<const CancelToken> m_cancel;
};
