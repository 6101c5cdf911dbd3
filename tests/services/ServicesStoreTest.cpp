// The web store API of the stand-in services: sign-in, products, plotter models,
// permits, activations, distributor product creation, and their refusals.

#include "HttpProbe.h"
#include "ServiceFixture.h"

#include <QJsonArray>
#include <QTest>
#include <QXmlStreamReader>

class ServicesStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void login_data();
    void login();
    void refusals_data();
    void refusals();
    void productsOfOwner();
    void plotterModelsWithoutApiKey();
    void permit_data();
    void permit();
    void activationIsRecorded();
    void distributorCreatesProduct();
    void productCreationRefusals_data();
    void productCreationRefusals();
    void sessionsExpire();
    void oversizedBodyIsRefused();
    void updateFeed();
    void unknownPathAnswersJson();

private:
    ServiceFixture m_services;
};

void ServicesStoreTest::initTestCase()
{
    QVERIFY(m_services.start());
}

void ServicesStoreTest::login_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("apiKey");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("distributor");

    const QString key = HttpProbe::apiKey();
    QTest::newRow("owner") << ServiceFixture::ownerEmail << ServiceFixture::ownerPassword << key
                           << 200 << QString() << false;
    QTest::newRow("distributor") << ServiceFixture::distributorEmail
                                 << ServiceFixture::distributorPassword << key << 200 << QString()
                                 << true;
    QTest::newRow("e-mail in other case")
        << ServiceFixture::ownerEmail.toUpper() << ServiceFixture::ownerPassword << key << 200
        << QString() << false;
    QTest::newRow("wrong password")
        << ServiceFixture::ownerEmail << ServiceFixture::distributorPassword << key << 403
        << "Invalid e-mail address or password" << false;
    QTest::newRow("unknown account")
        << "nobody@demo.quillfin.example" << ServiceFixture::ownerPassword << key << 403
        << "Invalid e-mail address or password" << false;
    QTest::newRow("wrong API key") << ServiceFixture::ownerEmail << ServiceFixture::ownerPassword
                                   << QString(key).replace(0, 1, key.startsWith('0') ? "1" : "0")
                                   << 403 << "Invalid API key" << false;
    QTest::newRow("no API key") << ServiceFixture::ownerEmail << ServiceFixture::ownerPassword
                                << QString() << 403 << "Invalid API key" << false;
}

void ServicesStoreTest::login()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, apiKey);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(bool, distributor);

    HttpProbe http(m_services);
    QJsonObject body {{"email", email}, {"password", HttpProbe::digest(password)}};
    if (!apiKey.isEmpty())
        body.insert("api_key", apiKey);
    const HttpResult reply = http.post("/apis/Login", body);
    QCOMPARE(reply.status, status);
    const QJsonObject json = reply.json();
    if (status != 200) {
        QCOMPARE(json.value("message").toString(), message);
        QVERIFY(!json.contains("session_id"));
        return;
    }
    QCOMPARE(json.value("session_id").toString().size(), 48);
    QCOMPARE(json.value("distributor").toBool(), distributor);
    const QJsonObject token = json.value("distributor_token").toObject();
    QCOMPARE(token.isEmpty(), !distributor);
    if (distributor) {
        QVERIFY(!token.value("data").toString().isEmpty());
        QCOMPARE(token.value("signature").toString().size(), 64);
    }
}

void ServicesStoreTest::refusals_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("defect");
    QTest::addColumn<int>("status");

    const QStringList paths {"GetProducts.json", "GetPlotterModels.json", "GetPermit.json",
                             "Activate.json", "CreateDistributorProducts"};
    for (const QString &path : paths) {
        QTest::addRow("%s, unknown session", qPrintable(path))
            << path << ServiceFixture::ownerEmail << "session" << 401;
        QTest::addRow("%s, wrong API key", qPrintable(path))
            << path << ServiceFixture::ownerEmail << "key" << 403;
        QTest::addRow("%s, not JSON", qPrintable(path))
            << path << ServiceFixture::ownerEmail << "body" << 400;
    }
    QTest::newRow("permit for a product of another account")
        << "GetPermit.json" << ServiceFixture::distributorEmail << "foreign" << 403;
    QTest::newRow("activation of a product of another account")
        << "Activate.json" << ServiceFixture::distributorEmail << "foreign" << 403;
    QTest::newRow("permit without a device id")
        << "GetPermit.json" << ServiceFixture::ownerEmail << "device" << 400;
    QTest::newRow("products created by an owner")
        << "CreateDistributorProducts" << ServiceFixture::ownerEmail << "owner" << 403;
}

void ServicesStoreTest::refusals()
{
    QFETCH(QString, path);
    QFETCH(QString, account);
    QFETCH(QString, defect);
    QFETCH(int, status);

    HttpProbe http(m_services);
    QVERIFY(!http.login(account, account == ServiceFixture::ownerEmail
                                     ? ServiceFixture::ownerPassword
                                     : ServiceFixture::distributorPassword)
                 .isEmpty());
    QJsonObject body = http.storeBody({{"device_id", "CARD-1"}, {"layer_id", "QF-NA-MERROW-2D"}});
    body.insert(
        "products",
        QJsonObject {{"type", "FeatureCollection"},
                     {"features", QJsonArray {QJsonObject {
                                      {"type", "Feature"},
                                      {"properties", QJsonObject {{"LayerID", "QD7-X1"}}}}}}});
    if (defect == "session")
        body.insert("session_id", "0123456789abcdef0123456789abcdef0123456789abcdef");
    else if (defect == "key")
        body.insert("api_key", QString(40, 'f'));
    else if (defect == "device")
        body.remove("device_id");

    const HttpResult reply =
        defect == "body"
            ? http.postBytes("/apis/" + path, "session_id=" + http.sessionId().toUtf8())
            : http.post("/apis/" + path, body);
    QCOMPARE(reply.status, status);
    QVERIFY2(!reply.message().isEmpty(), reply.body.constData());
}

void ServicesStoreTest::productsOfOwner()
{
    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    const HttpResult reply = http.post("/apis/GetProducts.json", http.storeBody());
    QCOMPARE(reply.status, 200);

    QMap<int, QJsonObject> products;
    for (const QJsonValue &value : reply.json().value("products").toArray())
        products.insert(value.toObject().value("product_id").toInt(), value.toObject());
    QCOMPARE(products.keys(), (QList<int> {101, 102, 103, 106}));
    QCOMPARE(products[101].value("layer_type").toString(), QString("2D"));
    QCOMPARE(products[102].value("layer_type").toString(), QString("SS"));
    QCOMPARE(products[102].value("basemap_id").toInt(), 101);
    QVERIFY(products[103].value("layer_type").isNull());
    QCOMPARE(products[106].value("layer_type").toString(), QString("AC"));
    QVERIFY(products[103].value("activated").toBool());
    QCOMPARE(products[103].value("device_ids").toArray().size(), 1);
    QVERIFY(!products[101].value("activated").toBool());
    QVERIFY(products[101].value("purchase_date").toString().contains('T'));
    QCOMPARE(products[101].value("bundle_id").toInt(), 0);

    const QJsonArray bundles = reply.json().value("product_bundles").toArray();
    QCOMPARE(bundles.size(), 1);
    const QJsonObject bundle = bundles.first().toObject();
    QCOMPARE(bundle.value("bundle_id").toInt(), 7);
    QStringList members;
    for (const QJsonValue &value : bundle.value("products").toArray()) {
        QCOMPARE(value.toObject().value("bundle_id").toInt(), 7);
        members << value.toObject().value("product_layer_id").toString();
    }
    QCOMPARE(members, (QStringList {"QF-SP-ORRIN-2D", "QF-SP-PELLOW"}));
}

void ServicesStoreTest::plotterModelsWithoutApiKey()
{
    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    const HttpResult reply =
        http.post("/apis/GetPlotterModels.json", {{"session_id", http.sessionId()}});
    QCOMPARE(reply.status, 200);
    const QJsonArray models = reply.json().value("plotter_models").toArray();
    QCOMPARE(models.size(), 3);

    QMap<int, QJsonObject> feature;
    for (const QJsonValue &model : models) {
        const QJsonArray features = model.toObject().value("supported_features").toArray();
        QCOMPARE(features.size(), 1);
        QVERIFY(!model.toObject().value("name").toString().isEmpty());
        feature.insert(model.toObject().value("id").toInt(), features.first().toObject());
    }
    // One model of each layout kind: single only, multiple only, both from 5.3.
    QVERIFY(feature[11].value("sw_ver").isNull());
    QCOMPARE(feature[12].value("media_layout_single").toBool(true), false);
    QCOMPARE(feature[12].value("media_layout_multiple").toBool(), true);
    QCOMPARE(feature[13].value("sw_ver").toString(), QString("5.3"));
    QVERIFY(feature[13].value("media_layout_single").toBool());
    QVERIFY(feature[13].value("media_layout_multiple").toBool());
}

void ServicesStoreTest::permit_data()
{
    QTest::addColumn<QString>("layerId");
    QTest::addColumn<int>("productId");
    QTest::newRow("bought on its own") << "QF-NA-MERROW-SS" << 102;
    QTest::newRow("bought in a bundle") << "QF-SP-PELLOW" << 105;
}

void ServicesStoreTest::permit()
{
    QFETCH(QString, layerId);
    QFETCH(int, productId);

    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    const QJsonObject body = http.storeBody({{"device_id", "CARD-P"}, {"layer_id", layerId}});
    // Only for a card the product was activated for; another card's activation
    // does not count.
    const QJsonObject otherCard = http.storeBody({{"device_id", "CARD-Q"}, {"layer_id", layerId}});
    QCOMPARE(http.post("/apis/Activate.json", otherCard).status, 200);
    const HttpResult refused = http.post("/apis/GetPermit.json", body);
    QCOMPARE(refused.status, 403);
    QVERIFY(refused.json().value("message").toString().contains("not activated for this card"));
    QCOMPARE(http.post("/apis/Activate.json", body).status, 200);

    const HttpResult reply = http.post("/apis/GetPermit.json", body);
    QCOMPARE(reply.status, 200);
    const QJsonObject permit = reply.json().value("permit").toObject();
    QCOMPARE(permit.value("layer_id").toString(), layerId);
    QCOMPARE(permit.value("device_id").toString(), QString("CARD-P"));
    QCOMPARE(permit.value("product_id").toInt(), productId);
    QCOMPARE(permit.value("signature").toString().size(), 64);
}

void ServicesStoreTest::activationIsRecorded()
{
    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    const QJsonObject body =
        http.storeBody({{"device_id", "CARD-ACT-1"}, {"layer_id", "QF-SP-DUNMORE-AC"}});
    for (int i = 0; i < 2; ++i) {
        const HttpResult reply = http.post("/apis/Activate.json", body);
        QCOMPARE(reply.status, 200);
    }

    const HttpResult products = http.post("/apis/GetProducts.json", http.storeBody());
    QJsonObject dunmore;
    for (const QJsonValue &value : products.json().value("products").toArray()) {
        if (value.toObject().value("product_id").toInt() == 106)
            dunmore = value.toObject();
    }
    QVERIFY(dunmore.value("activated").toBool());
    QCOMPARE(dunmore.value("device_ids").toArray(), QJsonArray {"CARD-ACT-1"});

    bool recorded = false;
    for (const QJsonValue &value : m_services.catalogueState().value("activations").toArray()) {
        const QJsonObject activation = value.toObject();
        recorded = recorded
                   || (activation.value("device_id").toString() == "CARD-ACT-1"
                       && activation.value("product_id").toInt() == 106
                       && activation.value("email").toString() == ServiceFixture::ownerEmail);
    }
    QVERIFY(recorded);
}

static QJsonObject productCollection(const QString &sku)
{
    const QJsonObject feature {
        {"type", "Feature"},
        {"properties", QJsonObject {{"LayerID", sku},
                                    {"Lake_Name", "Test Lake " + sku},
                                    {"COUNTY", "Lake"},
                                    {"STATE", "MN"},
                                    {"MediaLayout", 2}}},
        {"geometry", QJsonObject {{"type", "Point"}, {"coordinates", QJsonArray {-93.1, 46.2}}}}};
    return {{"type", "FeatureCollection"}, {"features", QJsonArray {feature}}};
}

void ServicesStoreTest::distributorCreatesProduct()
{
    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword)
                 .isEmpty());
    const QJsonObject body = http.storeBody({{"products", productCollection("QD7-CREATED-1")}});
    HttpResult reply = http.post("/apis/CreateDistributorProducts", body);
    QCOMPARE(reply.status, 200);
    const int productId =
        reply.json().value("products").toArray().first().toObject().value("product_id").toInt();
    QVERIFY(productId >= 1000);

    reply = http.post("/apis/GetProducts.json", http.storeBody());
    bool listed = false;
    for (const QJsonValue &value : reply.json().value("products").toArray())
        listed = listed || value.toObject().value("product_id").toInt() == productId;
    QVERIFY(listed);

    reply = http.post("/apis/CreateDistributorProducts", body);
    QCOMPARE(reply.status, 409);
    QVERIFY(!reply.message().isEmpty());

    const QJsonArray created = m_services.catalogueState().value("products_created").toArray();
    QVERIFY(!created.isEmpty());
    QCOMPARE(created.last().toObject().value("product_layer_id").toString(),
             QString("QD7-CREATED-1"));
}

void ServicesStoreTest::productCreationRefusals_data()
{
    QTest::addColumn<QJsonValue>("products");
    QTest::addColumn<int>("status");
    QTest::newRow("SKU outside the distributor's prefix")
        << QJsonValue(productCollection("OTHER-1")) << 403;
    QTest::newRow("no features") << QJsonValue(QJsonObject {{"type", "FeatureCollection"}}) << 400;
    QTest::newRow("products missing") << QJsonValue() << 400;
}

void ServicesStoreTest::productCreationRefusals()
{
    QFETCH(QJsonValue, products);
    QFETCH(int, status);
    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword)
                 .isEmpty());
    QJsonObject body = http.storeBody();
    if (!products.isUndefined() && !products.isNull())
        body.insert("products", products);
    const HttpResult reply = http.post("/apis/CreateDistributorProducts", body);
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.message().isEmpty());
}

void ServicesStoreTest::sessionsExpire()
{
    ServiceFixture services;
    ServiceFixture::Options options;
    options.sessionTtlSeconds = 1;
    QVERIFY(services.start(options));
    HttpProbe http(services);
    QVERIFY(!http.login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    QCOMPARE(http.post("/apis/GetProducts.json", http.storeBody()).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(http.post("/apis/GetProducts.json", http.storeBody()).status, 401,
                              10000);
    QVERIFY(!http.login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    QCOMPARE(http.post("/apis/GetProducts.json", http.storeBody()).status, 200);
}

void ServicesStoreTest::oversizedBodyIsRefused()
{
    ServiceFixture services;
    ServiceFixture::Options options;
    options.extraArgs = QStringList {"--max-json-bytes", "2048"};
    QVERIFY(services.start(options));
    HttpProbe http(services);
    QJsonObject body {{"email", ServiceFixture::ownerEmail},
                      {"password", HttpProbe::digest(ServiceFixture::ownerPassword)},
                      {"api_key", HttpProbe::apiKey()}};
    QCOMPARE(http.post("/apis/Login", body).status, 200);
    body.insert("padding", QString(4096, 'x'));
    const HttpResult reply = http.post("/apis/Login", body);
    QCOMPARE(reply.status, 413);
    QVERIFY(reply.message().contains("2048"));
}

void ServicesStoreTest::updateFeed()
{
    HttpProbe http(m_services);
    const HttpResult reply = http.get("/versions.xml");
    QCOMPARE(reply.status, 200);
    QXmlStreamReader xml(reply.body);
    QString version;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("product")
            && xml.attributes().value("id") == QLatin1String("QuillfinMapvaleWIN"))
            version = xml.attributes().value("version").toString();
        else if (xml.name() != QLatin1String("versions"))
            xml.skipCurrentElement();
        if (!version.isEmpty())
            break;
    }
    QCOMPARE(version, QString("2.431"));
}

void ServicesStoreTest::unknownPathAnswersJson()
{
    HttpProbe http(m_services);
    const HttpResult reply = http.get("/apis/NoSuchThing.json");
    QCOMPARE(reply.status, 404);
    QVERIFY(!reply.message().isEmpty());
}

QTEST_GUILESS_MAIN(ServicesStoreTest)
#include "ServicesStoreTest.moc"
