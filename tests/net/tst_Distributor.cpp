// The distributor requests: upload authorisation with its session cookie, SKU
// check, activation and store creation, with their failures.

#include "MessageBoxAnswerer.h"
#include "NetTestSupport.h"
#include "ServiceFixture.h"

#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QUuid>
#include <QtTest>

#include <cmath>
#include <set>

// Each test makes its own signed-in client against the one running fixture, then checks the
// outcome from several sides: the returned code, the message boxes caught, the lines logged and
// the requests the servers received. A MessageBoxAnswerer or NetLogRecorder is created after the
// client, so what sign-in may show or log is not counted.
class DistributorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void stampingRequestsNeedAuthorisation();
    void authorisationSharesSessionCookie();
    void exchangesShareConnectionsNotCookies();
    void skuConflict_data();
    void skuConflict();
    void noStatus_data();
    void noStatus();
    void errorStatusShowsServerText();
    void expiredSessionRepeatsOnce_data();
    void expiredSessionRepeatsOnce();

private:
    // The difference that matters to the tests is the cookie jar: a client that is only SignedIn
    // has none, and the stamping requests refuse to run without it.
    enum Authorisation { SignedIn, Authorised };
    // A signed-in distributor client, with its upload authorised when asked for.
    std::unique_ptr<ServiceClient> distributor(Authorisation authorisation = SignedIn);
    // A complete product of this distributor that the servers do not know yet.
    product_ptr newProduct(const ServiceClient &client) const;

    // Shared by all tests, so products and sessions left on the servers outlive a test; only
    // faults and the request log are reset in between.
    ServiceFixture m_services;
};

void DistributorTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_services.start());
}

// QtTest runs this before each test function and again before each data row. Without it a fault
// armed with a high count, such as the 1000 expired answers, would still hit the next row, and the
// exact request counts would include earlier traffic.
void DistributorTest::init()
{
    QVERIFY(m_services.clearFaults());
    QVERIFY(m_services.clearRequestLog());
}

// Gives null when sign-in or authorisation fails, because QVERIFY returns without a value and so
// cannot be used in a function that returns one. Callers must check the pointer before using it.
std::unique_ptr<ServiceClient> DistributorTest::distributor(Authorisation authorisation)
{
    auto client = std::make_unique<ServiceClient>(m_services);
    if (client->signIn(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword) != 0)
        return nullptr;
    if (authorisation == Authorised
        && client->connections->requestUploadAuthentication(
               Connections::tokenDocument(*client->user))
               != 0)
        return nullptr;
    return client;
}

// The SKU prefix is copied from the client at the time of the call, so a product meant to carry
// the prefix set by authorisation has to be made after that request.
product_ptr DistributorTest::newProduct(const ServiceClient &client) const
{
    product_ptr product(new ProductDetails);
    FeatureProperties &properties = product->properties;
    properties.clear();
    // Id128 gives 32 hexadecimal digits without braces or dashes; the first 12, in upper case
    // behind a "T", make a 13-character ID such as T3F2504E04F89. A fresh one per call keeps a SKU
    // stored by one test from clashing in another.
    properties.LayerID =
        QStringLiteral("T%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper());
    properties.skuPrefix = client.user->skuPrefix;
    properties.Lake_Name = QStringLiteral("Test Lake");
    properties.COUNTY = QStringLiteral("Cass");
    properties.STATE = QStringLiteral("MN");
    properties.LayerType = QStringLiteral("2D");
    properties.MediaLayout = 1;
    properties.pointX = -94.5;
    properties.pointY = 47.1;
    return product;
}

void DistributorTest::stampingRequestsNeedAuthorisation()
{
    auto client = distributor();
    QVERIFY(client);
    QVERIFY(client->connections->cookieJar().isNull());
    const product_ptr product = newProduct(*client);
    MessageBoxAnswerer boxes;

    // The false asks for no messages, and skuConflict shows that it silences a conflict. The
    // missing jar is reported all the same, with result 1.
    QCOMPARE(client->connections->checkSku(product, false), 1);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Cookies"));
    QCOMPARE(boxes.last().text, QStringLiteral("Is NULL"));

    const QJsonDocument bare = Connections::productDocument(*client->user, *product, true);
    QCOMPARE(client->connections->CreateDistributorProducts(bare, true), 1);
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.last().title, QStringLiteral("Cookies"));

    const QJsonArray log = m_services.requestLog();
    // No request may have left the client: the refusal has to come before any network traffic, not
    // from a server's answer. The sign-in requests are also in the log, but the pattern skips
    // them.
    QCOMPARE(requestsTo(log, "POST", "^/v004/(check_sku|activate)$").size(), 0);
}

// Follows a product through the whole sequence of authorise, check, upload, activate and create
// with one client, then reads the server log to see which requests carried the cookie and with
// which body.
void DistributorTest::authorisationSharesSessionCookie()
{
    auto client = distributor();
    QVERIFY(client);
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    QCOMPARE(
        client->connections->requestUploadAuthentication(Connections::tokenDocument(*client->user)),
        0);
    QVERIFY(!client->connections->cookieJar().isNull());
    // A reference, not a copy, to the user that the authorisation has just updated, so the prefix,
    // ID and date below are the values received. They are then matched against the logged line.
    const UserDetails &user = *client->user;
    QVERIFY(!user.skuPrefix.isEmpty());
    QVERIFY(!user.distributorId.isEmpty());
    QVERIFY(!user.distributorDate.isEmpty());
    QVERIFY(log.contains(
        QStringLiteral("requestUploadAuthentication: Date: %1; SKU pfx: %2; DistrID: %3")
            .arg(user.distributorDate, user.skuPrefix, user.distributorId)));

    const product_ptr product = newProduct(*client);
    QCOMPARE(client->connections->checkSku(product, true), 0);
    // One product file, sent the way the file uploader sends it, with the same jar.
    const ServiceRequest::Reply upload = ServiceRequest::send(
        ServiceRequest::Method::Put,
        ServiceRequest::build(user.uploadApiUrl + "put/" + product->properties.sku()
                                  + "/Shoalmap/test.shm",
                              "application/octet-stream"),
        QByteArray(4096, 'x'), client->connections->cookieJar());
    QCOMPARE(upload.status, 200);
    // The flag given to productDocument and to CreateDistributorProducts must agree. With true the
    // bare collection goes to activate on the upload server with the cookie; with false the
    // wrapped one, holding key and session, goes to the store.
    const QJsonDocument bare = Connections::productDocument(user, *product, true);
    QCOMPARE(client->connections->CreateDistributorProducts(bare, true), 0);
    const QJsonDocument wrapped = Connections::productDocument(user, *product, false);
    QCOMPARE(client->connections->CreateDistributorProducts(wrapped, false), 0);
    QCOMPARE(boxes.count(), 0);

    const QJsonArray requests = m_services.requestLog();
    const QJsonArray auth = requestsTo(requests, "PUT", "^/v004/auth$");
    QCOMPARE(auth.size(), 1);
    // The token is a JSON document, yet it is sent as a binary stream; the header is pinned here
    // so that it does not drift to a JSON type.
    QCOMPARE(auth.at(0).toObject().value("headers").toObject().value("Content-Type").toString(),
             QStringLiteral("application/octet-stream"));

    const QJsonArray check = requestsTo(requests, "POST", "^/v004/check_sku$");
    QCOMPARE(check.size(), 1);
    QVERIFY(check.at(0).toObject().value("cookie").toBool());
    // Comparing parsed objects ignores key order and white space. It also shows that checkSku
    // builds the same bare document that activation is handed.
    QCOMPARE(check.at(0).toObject().value("body").toObject(), bare.object());

    const QJsonArray activate = requestsTo(requests, "POST", "^/v004/activate$");
    QCOMPARE(activate.size(), 1);
    QVERIFY(activate.at(0).toObject().value("cookie").toBool());
    QCOMPARE(activate.at(0).toObject().value("body").toObject(), bare.object());

    // The store knows the distributor by the key and session inside the body alone.
    const QJsonArray create = requestsTo(requests, "POST", "^/apis/CreateDistributorProducts$");
    QCOMPARE(create.size(), 1);
    QVERIFY(!create.at(0).toObject().value("cookie").toBool());
    QVERIFY(!create.at(0).toObject().value("headers").toObject().contains("Cookie"));
    QCOMPARE(create.at(0).toObject().value("body").toObject(), wrapped.object());
}

// The requests of one thread go over one kept-alive connection, yet a session
// cookie reaches only the exchanges given the jar that holds it: one set in an
// exchange without a jar ends with that exchange, and a jar stays its owner's.
void DistributorTest::exchangesShareConnectionsNotCookies()
{
    using Method = ServiceRequest::Method;
    auto client = distributor();
    QVERIFY(client);
    const UserDetails &user = *client->user;
    const QByteArray token = Connections::tokenDocument(user).toJson(QJsonDocument::Indented);
    const QByteArray check =
        Connections::productDocument(user, *newProduct(*client), true).toJson();
    // The method decides the rest: a PUT sends the token as a binary stream, a POST sends the
    // product check as JSON. The jar may be null, which means an exchange without cookies to keep.
    const auto send = [&](Method method, const char *path, QNetworkCookieJar *jar) {
        const bool auth = method == Method::Put;
        return ServiceRequest::send(
            method,
            ServiceRequest::build(user.uploadApiUrl + QLatin1String(path),
                                  auth ? "application/octet-stream" : "application/json"),
            auth ? token : check, jar);
    };
    // Drops the sign-in requests, so that the total of 6 at the end is exact: two authorisations
    // and four checks.
    QVERIFY(m_services.clearRequestLog());

    QCOMPARE(send(Method::Put, "auth", nullptr).status, 200);
    // The answer is ignored on purpose, since only the absence of a cookie in the log counts: the
    // session cookie from the authorisation just before must not have survived it.
    send(Method::Post, "check_sku", nullptr);
    {
        QObject owner;
        auto *jar = new QNetworkCookieJar(&owner);
        QCOMPARE(send(Method::Put, "auth", jar).status, 200);
        // QNetworkAccessManager takes ownership of a jar set on it by becoming its parent. The jar
        // must be back with its owner after the exchange, or the manager could delete an object
        // that belongs to somebody else.
        QCOMPARE(jar->parent(), &owner);
        QVERIFY(!jar->cookiesForUrl(QUrl(user.uploadApiUrl)).isEmpty());
        QCOMPARE(send(Method::Post, "check_sku", jar).status, 200);
        // Sent straight after an exchange that used the jar, while it still holds the session: a
        // null jar has to mean no cookie, not the one used last.
        send(Method::Post, "check_sku", nullptr);
    }
    // The jar is gone; the manager that served it must not reach for it.
    send(Method::Post, "check_sku", nullptr);

    const QJsonArray log = m_services.requestLog();
    const QJsonArray checks = requestsTo(log, "POST", "^/v004/check_sku$");
    QCOMPARE(checks.size(), 4);
    // In sending order: before the jar, with it, without it while it exists, and after it is
    // destroyed. The size check above also keeps the loop inside these four entries.
    const bool expected[] = {false, true, false, false};
    for (int i = 0; i < checks.size(); ++i)
        QCOMPARE(checks.at(i).toObject().value("cookie").toBool(), expected[i]);
    // A new TCP connection would normally come from another local port, so a single distinct port
    // over all six requests shows that the connection was reused.
    std::set<int> ports;
    for (const QJsonValue &entry : log)
        ports.insert(entry.toObject().value("client_port").toInt());
    QCOMPARE(log.size(), 6);
    QCOMPARE(ports.size(), size_t(1));
}

void DistributorTest::skuConflict_data()
{
    QTest::addColumn<bool>("showMessages");
    QTest::newRow("messages on") << true;
    QTest::newRow("messages off") << false;
}

void DistributorTest::skuConflict()
{
    QFETCH(bool, showMessages);
    auto client = distributor(Authorised);
    QVERIFY(client);
    QVERIFY(m_services.armFault({{"path", "^/v004/check_sku$"},
                                 {"kind", "status"},
                                 {"status", 409},
                                 {"message", "SKU already uploaded"}}));
    MessageBoxAnswerer boxes;

    // The result is Qt's error code, not the HTTP status: 409 comes back as ContentConflictError,
    // which is 206.
    QCOMPARE(client->connections->checkSku(newProduct(*client), showMessages),
             int(QNetworkReply::ContentConflictError));

    if (showMessages) {
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().title, QStringLiteral("Conflict"));
        QCOMPARE(boxes.last().text, QStringLiteral("SKU already uploaded"));
    } else {
        QCOMPARE(boxes.count(), 0);
    }
}

void DistributorTest::noStatus_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("messages");
    // A dropped authorisation counts as 0 and stays silent, while the two stamping requests give
    // 99 and one box. A zero from the authorisation is therefore no proof that the server
    // answered.
    QTest::newRow("authorisation") << "auth" << 0 << 0;
    QTest::newRow("sku check") << "check_sku" << 99 << 1;
    QTest::newRow("activation") << "activate" << 99 << 1;
}

void DistributorTest::noStatus()
{
    QFETCH(QString, request);
    QFETCH(int, result);
    QFETCH(int, messages);
    auto client = distributor(Authorised);
    QVERIFY(client);
    const QString prefix = client->user->skuPrefix;
    // Armed only after the client is authorised, so that the jar exists and the stamping requests
    // get as far as the network. The count covers repeated attempts too, since one that got
    // through would bring a status.
    QVERIFY(m_services.armFault(
        {{"path", "^/v004/" + request + "$"}, {"kind", "close"}, {"count", DropEveryAttempt}}));
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    const product_ptr product = newProduct(*client);
    int got = -1;
    // The row's text is both the end of the faulted path and the selector here. Any other name
    // would fall through to activation, so a new endpoint needs its own branch.
    if (request == "auth")
        got = client->connections->requestUploadAuthentication(
            Connections::tokenDocument(*client->user));
    else if (request == "check_sku")
        got = client->connections->checkSku(product, false);
    else
        got = client->connections->CreateDistributorProducts(
            Connections::productDocument(*client->user, *product, true), true);

    QCOMPARE(got, result);
    QCOMPARE(boxes.count(), messages);
    if (messages) {
        // The SKU check reports under the same title and log prefix as activation, so both rows
        // share these expectations. The variant is invalid because no HTTP status ever arrived.
        QCOMPARE(boxes.last().title, QStringLiteral("CreateDistributorProducts"));
        QCOMPARE(boxes.last().text, QStringLiteral("Status does not seem to be Valid"));
        QVERIFY(log.contains(
            "CreateDistributorProducts: Status does not seem to be Valid - QVariant(Invalid)"));
    } else {
        QCOMPARE(client->user->skuPrefix, prefix); // left as it was
        QVERIFY(log.contains(
            "requestUploadAuthentication: Status does not seem to be Valid - QVariant(Invalid)"));
    }
}

void DistributorTest::errorStatusShowsServerText()
{
    // Sign-in alone is enough, as the store request is identified by its body and needs no cookie
    // jar.
    auto client = distributor();
    QVERIFY(client);
    MessageBoxAnswerer boxes;
    NetLogRecorder log;
    QVERIFY(m_services.armFault({{"path", "^/apis/CreateDistributorProducts$"},
                                 {"kind", "status"},
                                 {"status", 500},
                                 {"message", "Catalogue is read-only"}}));
    const product_ptr product = newProduct(*client);

    // Qt's InternalServerError has the value 401, so a result of 401 here stands for HTTP 500 and
    // must not be read as an expired session.
    QCOMPARE(client->connections->CreateDistributorProducts(
                 Connections::productDocument(*client->user, *product, false), false),
             int(QNetworkReply::InternalServerError));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Internal Server Error"));
    QCOMPARE(boxes.last().text, QStringLiteral("Error 500: Catalogue is read-only"));
    QCOMPARE(log.linesContaining("Error CreateDistributorProducts:").size(), 1);
    QVERIFY(log.contains("Status Code: 500"));

    // Without a server text the distributor fallback is shown.
    QVERIFY(m_services.armFault(
        {{"path", "^/apis/CreateDistributorProducts$"}, {"kind", "status"}, {"status", 502}}));
    QVERIFY(client->connections->CreateDistributorProducts(
                Connections::productDocument(*client->user, *product, false), false)
            != 0);
    // The recorder is still the one from the first failure, so 2 means one more box.
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.last().text, QStringLiteral("Error 502: Error Creating Distributor Product"));
}

void DistributorTest::expiredSessionRepeatsOnce_data()
{
    QTest::addColumn<int>("expiredAnswers");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("attempts");
    // One 401 is followed by a sign-in and a repeat that succeeds, hence two attempts and result
    // 0. In the other row 1000 refusals outlast the single repeat, so the second 401 is final.
    QTest::newRow("renewed") << 1 << 0 << 2;
    // A 401 never reads as success, however the sign-in went.
    QTest::newRow("still expired") << 1000 << int(QNetworkReply::AuthenticationRequiredError) << 2;
}

void DistributorTest::expiredSessionRepeatsOnce()
{
    QFETCH(int, expiredAnswers);
    QFETCH(int, result);
    QFETCH(int, attempts);
    auto client = distributor(Authorised);
    QVERIFY(client);
    // Removes the sign-in made by distributor(), so that the one Login counted below can only be
    // the automatic renewal.
    QVERIFY(m_services.clearRequestLog());
    QVERIFY(m_services.armFault({{"path", "^/v004/check_sku$"},
                                 {"kind", "status"},
                                 {"status", 401},
                                 {"count", expiredAnswers}}));
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    QCOMPARE(client->connections->checkSku(newProduct(*client), false), result);

    const QJsonArray requests = m_services.requestLog();
    QCOMPARE(requestsTo(requests, "POST", "^/v004/check_sku$").size(), attempts);
    QCOMPARE(requestsTo(requests, "POST", "^/apis/Login$").size(), 1);
    // The line is written for each 401 received, not for each sign-in: min(1, 2) gives 1 and
    // min(1000, 2) gives 2, although Login is requested once in both rows.
    QCOMPARE(log.count("CreateDistributorProducts: Invalid Session! Trying to login automatically"),
             qMin(expiredAnswers, attempts));
}

// The moc output is included after this because a Q_OBJECT class declared in a source file needs
// its meta-object code in the same translation unit.
QTEST_MAIN(DistributorTest)
#include "tst_Distributor.moc"
