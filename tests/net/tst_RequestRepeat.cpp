// Which requests may go twice. Qt quietly sends a request again when its connection
// ends before the answer; for a request that changes what a server records (an
// activation, a product created) the first one may have been carried out, so the
// client sends those once and reports a request without answer. Reads may be
// repeated, and succeed through the repetition.

#include "MessageBoxAnswerer.h"
#include "NetTestSupport.h"
#include "ServiceFixture.h"

#include <QNetworkCookieJar>
#include <QUuid>
#include <QtTest>

#include <functional>

class RequestRepeatTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void changesAreSentOnce_data();
    void changesAreSentOnce();
    void activationWithoutAnswerIsAskedAgainNextTime();
    void readsAreRepeated_data();
    void readsAreRepeated();

private:
    std::unique_ptr<ServiceClient> distributor();
    // A product of the distributor that the servers do not know yet, with one file
    // uploaded for it.
    product_ptr uploadedProduct(const ServiceClient &client) const;
    // How many records the services hold of `key` ("activations" by device,
    // "skus_activated" by SKU, "products_created" by layer id) for `value`.
    int records(const QString &key, const QString &member, const QString &value) const;

    ServiceFixture m_services;
};

void RequestRepeatTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_services.start());
}

void RequestRepeatTest::init()
{
    QVERIFY(m_services.clearFaults());
    QVERIFY(m_services.clearRequestLog());
}

std::unique_ptr<ServiceClient> RequestRepeatTest::distributor()
{
    auto client = std::make_unique<ServiceClient>(m_services);
    if (client->signIn(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword) != 0
        || client->connections->requestUploadAuthentication(
               Connections::tokenDocument(*client->user))
               != 0)
        return nullptr;
    return client;
}

product_ptr RequestRepeatTest::uploadedProduct(const ServiceClient &client) const
{
    product_ptr product(new ProductDetails);
    FeatureProperties &properties = product->properties;
    properties.clear();
    properties.LayerID =
        QStringLiteral("R%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper());
    properties.skuPrefix = client.user->skuPrefix;
    properties.Lake_Name = QStringLiteral("Repeat Lake");
    properties.LayerType = QStringLiteral("2D");
    properties.MediaLayout = 1;
    const ServiceRequest::Reply upload =
        ServiceRequest::send(ServiceRequest::Method::Put,
                             ServiceRequest::build(client.user->uploadApiUrl + "put/"
                                                       + properties.sku() + "/Shoalmap/repeat.shm",
                                                   "application/octet-stream"),
                             QByteArray(4096, 'r'), client.connections->cookieJar());
    return upload.status == 200 ? product : product_ptr();
}

int RequestRepeatTest::records(const QString &key, const QString &member,
                               const QString &value) const
{
    int count = 0;
    for (const QJsonValue &entry : m_services.catalogueState().value(key).toArray()) {
        if (entry.toObject().value(member).toString() == value)
            ++count;
    }
    return count;
}

void RequestRepeatTest::changesAreSentOnce_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("kind"); // of the fault on the one request
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message"); // null: nothing shown
    QTest::addColumn<int>("carriedOut"); // what the server recorded

    // The answer to a request carried out is lost.
    QTest::newRow("activation, hung up after it was recorded") << "activation"
                                                               << "hang_up" << 0 << QString() << 1;
    // The connection reset before the request was carried out.
    QTest::newRow("activation, connection reset") << "activation"
                                                  << "close" << 0 << QString() << 0;
    QTest::newRow("store creation, hung up after it was recorded")
        << "store creation"
        << "hang_up" << 99 << "Status does not seem to be Valid" << 1;
    QTest::newRow("store creation, connection reset")
        << "store creation"
        << "close" << 99 << "Status does not seem to be Valid" << 0;
    QTest::newRow("upload activation, hung up after it was recorded")
        << "upload activation"
        << "hang_up" << 99 << "Status does not seem to be Valid" << 1;
    QTest::newRow("upload activation, connection reset")
        << "upload activation"
        << "close" << 99 << "Status does not seem to be Valid" << 0;
}

// One request on the wire, whatever became of it; the client tells a request
// without answer, as when nobody answers at all.
void RequestRepeatTest::changesAreSentOnce()
{
    QFETCH(QString, request);
    QFETCH(QString, kind);
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(int, carriedOut);

    std::unique_ptr<ServiceClient> client =
        request == "activation" ? ownerWithNewCard(m_services) : distributor();
    QVERIFY(client);
    QString path;
    std::function<int()> send;
    std::function<int()> recorded;
    product_ptr product;
    if (request == "activation") {
        path = "/apis/Activate.json";
        product = productByLayer(*client, "QF-SP-PELLOW");
        QVERIFY(product);
        product->activated = false; // for this card
        send = [&] { return client->connections->activate(product); };
        const QString card = client->user->cardIdentity;
        recorded = [this, card] { return records("activations", "device_id", card); };
    } else if (request == "store creation") {
        path = "/apis/CreateDistributorProducts";
        product = uploadedProduct(*client);
        QVERIFY(product);
        const QJsonDocument wrapped = Connections::productDocument(*client->user, *product, false);
        send = [&, wrapped] {
            return client->connections->CreateDistributorProducts(wrapped, false);
        };
        const QString sku = product->properties.sku();
        recorded = [this, sku] { return records("products_created", "product_layer_id", sku); };
    } else {
        path = "/v004/activate";
        product = uploadedProduct(*client);
        QVERIFY(product);
        const QJsonDocument bare = Connections::productDocument(*client->user, *product, true);
        send = [&, bare] { return client->connections->CreateDistributorProducts(bare, true); };
        const QString sku = product->properties.sku();
        recorded = [this, sku] { return records("skus_activated", "sku", sku); };
    }
    QVERIFY(m_services.clearRequestLog());
    QVERIFY(m_services.armFault({{"path", "^" + path + "$"}, {"kind", kind}}));
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    QCOMPARE(send(), result);

    // The fault took the one request it was armed for: a second would have been
    // answered, and the first would have gone twice.
    QCOMPARE(requestsTo(m_services.requestLog(), "POST", "^" + path + "$").size(), 1);
    QCOMPARE(recorded(), carriedOut);
    QCOMPARE(boxes.count(), message.isNull() ? 0 : 1);
    if (!message.isNull())
        QCOMPARE(boxes.last().text, message);
    QCOMPARE(log.linesContaining("closed before the answer").size(), 1);
    if (request == "activation") {
        QVERIFY(!product->activated);
        QVERIFY(!product->device_ids.contains(client->user->cardIdentity));
    }
}

// The activation that got no answer stays to be done: the next delivery to the
// card asks again, and the store's answer decides.
void RequestRepeatTest::activationWithoutAnswerIsAskedAgainNextTime()
{
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    const product_ptr product = productByLayer(*client, "QF-SP-ORRIN-2D");
    QVERIFY(m_services.armFault({{"path", "^/apis/Activate.json$"}, {"kind", "hang_up"}}));
    QCOMPARE(client->connections->activate(product), 0);
    QVERIFY(!product->device_ids.contains(client->user->cardIdentity));

    QCOMPARE(client->connections->activate(product), 0);

    QVERIFY(product->activated);
    QVERIFY(product->device_ids.contains(client->user->cardIdentity));
    QCOMPARE(requestsTo(m_services.requestLog(), "POST", "^/apis/Activate.json$").size(), 2);
}

void RequestRepeatTest::readsAreRepeated_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");

    QTest::newRow("product list") << "product list"
                                  << "POST"
                                  << "^/apis/GetProducts.json$";
    QTest::newRow("permit") << "permit"
                            << "POST"
                            << "^/apis/GetPermit.json$";
    QTest::newRow("file list") << "permit"
                               << "POST"
                               << "^/v004/get_product$";
    QTest::newRow("layer details") << "layer details"
                                   << "GET"
                                   << "^/v004/layer/";
}

// A read whose connection ends unanswered is sent again by Qt, on a connection it
// was kept on, and the caller sees only the answer.
void RequestRepeatTest::readsAreRepeated()
{
    QFETCH(QString, request);
    QFETCH(QString, method);
    QFETCH(QString, path);
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    const product_ptr product = productByLayer(*client, "QF-NA-MERROW-2D");
    QCOMPARE(client->connections->activate(product), 0);
    QVERIFY(m_services.clearRequestLog());
    QVERIFY(m_services.armFault({{"path", path}, {"kind", "hang_up"}}));
    MessageBoxAnswerer boxes;

    if (request == "product list") {
        client->user->products.clear();
        QCOMPARE(client->connections->getProducts(), 0);
        QVERIFY(productByLayer(*client, "QF-NA-MERROW-2D"));
    } else if (request == "permit") {
        QCOMPARE(client->connections->getPermit(product), 0);
        QCOMPARE(product->productFiles.size(), 3);
    } else {
        QVERIFY(!client->connections->getLayerDetails({"QF-NA-TALLIS"}).isNull());
    }

    QCOMPARE(boxes.count(), 0);
    const QJsonArray sent = requestsTo(m_services.requestLog(), method, path);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(0).toObject().value("status").toInt(), 0);
    QCOMPARE(sent.at(1).toObject().value("status").toInt(), 200);
}

QTEST_MAIN(RequestRepeatTest)
#include "tst_RequestRepeat.moc"
