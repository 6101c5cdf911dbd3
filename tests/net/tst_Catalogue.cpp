// The catalogue requests: the account's products with their stamping-server layer
// properties, and the chartplotter models.

#include "MessageBoxAnswerer.h"
#include "NetTestSupport.h"
#include "ServiceFixture.h"
#include "net/PasswordDigest.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Password = QStringLiteral("catalogue-test");
const QString MergeAccount = QStringLiteral("merge@catalogue.test");
const QString EmptyAccount = QStringLiteral("empty@catalogue.test");

} // namespace

// All tests here share one running set of services with a catalogue written once in initTestCase.
// What keeps them apart is init, which clears faults and the request log, and a new client in each
// test.
class CatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void productsMergedAcrossBundles();
    void layersApplyToEveryMatchingProduct();
    void emptyAccountAsksForLayersAlone();
    void layerFailure_data();
    void layerFailure();
    void plotterModelsWithFeatureRules();
    void plotterModelsFailure_data();
    void plotterModelsFailure();

private:
    // Null when the sign-in fails, so callers check the pointer before using it. The login request
    // stays in the services' log.
    std::unique_ptr<ServiceClient> signedIn(const QString &email);
    static product_ptr productById(const ServiceClient &client, int id);

    // Declared before the services that read from it: members are destroyed in reverse order, so
    // the directory is still there while the services are being destroyed.
    QTemporaryDir m_data;
    ServiceFixture m_services;
};

// The demo catalogue with what these tests need on top: a product sharing another's
// layer, an account that owns one product both directly and through a bundle, an
// account without products, and plotter models covering the feature rules.
void CatalogueTest::initTestCase()
{
    // Resources compiled into a static library are registered only when asked for by name like
    // this.
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_data.isValid());
    // With the variable unset the path starts at /services, the open fails, and the message names
    // the file that was tried.
    QFile demo(qEnvironmentVariable("MAPVALE_SOURCE_DIR") + "/services/demo/catalogue.json");
    QVERIFY2(demo.open(QIODevice::ReadOnly), qPrintable(demo.fileName()));
    QJsonObject catalogue = QJsonDocument::fromJson(demo.readAll()).object();
    // Text that is not valid JSON parses to an empty object, so this check also catches a broken
    // catalogue.
    QVERIFY(!catalogue.isEmpty());

    QJsonArray products = catalogue.value("products").toArray();
    // Product 901 takes the layer id that product 101 has as well, so one layer's properties must
    // reach two products.
    products.append(QJsonObject {{"product_id", 901},
                                 {"product_name", "Lake Merrow (second edition)"},
                                 {"product_layer_id", "QF-NA-MERROW-2D"},
                                 {"layer_type", "2D"},
                                 {"plotters", QJsonArray {11}}});
    // toArray gave a copy, so the longer array has to be put back into the catalogue; the accounts
    // below follow the same pattern.
    catalogue.insert("products", products);

    // The accounts hold the digest made by the same function that ServiceClient::credentials uses,
    // so signing in with Password matches.
    const QString digest = passwordDigest(Password);
    QJsonArray accounts = catalogue.value("accounts").toArray();
    // Product 104 is bought directly, with a card and a date, and comes again through bundle 7.
    // The differing dates, 4 March and 3 May, show which entry's values survive the merge.
    accounts.append(QJsonObject {
        {"email", MergeAccount},
        {"password_digest", digest},
        {"distributor", false},
        {"purchases",
         QJsonArray {QJsonObject {{"product_id", 104},
                                  {"purchase_date", "2025-03-04T05:06:07Z"},
                                  {"expiration", "2027-03-04T00:00:00Z"},
                                  {"device_ids", QJsonArray {"CARD-A"}}},
                     QJsonObject {{"product_id", 101}, {"purchase_date", "2025-01-01T00:00:00Z"}},
                     QJsonObject {{"product_id", 901}, {"purchase_date", "2025-01-02T00:00:00Z"}}}},
        {"bundle_purchases",
         QJsonArray {QJsonObject {{"bundle_id", 7}, {"purchase_date", "2025-05-03T17:45:00Z"}}}}});
    accounts.append(QJsonObject {{"email", EmptyAccount},
                                 {"password_digest", digest},
                                 {"distributor", false},
                                 {"purchases", QJsonArray {}}});
    catalogue.insert("accounts", accounts);

    // Replaces the demo's models with three that differ in their features: model 21 has two, one
    // with a null sw_ver and one with all keys set; model 22 has none; model 23 has one without
    // any key the client knows.
    catalogue.insert(
        "plotter_models",
        QJsonArray {
            QJsonObject {
                {"id", 21},
                {"position", 1},
                {"name", "Two features"},
                {"description", "first"},
                {"thumb", "a.png"},
                {"supported_features", QJsonArray {QJsonObject {{"sw_ver", QJsonValue::Null}},
                                                   QJsonObject {{"sw_ver", "5.3"},
                                                                {"media_layout_single", false},
                                                                {"media_layout_multiple", true}}}}},
            QJsonObject {{"id", 22},
                         {"position", 2},
                         {"name", "No features"},
                         {"supported_features", QJsonArray {}}},
            QJsonObject {{"id", 23},
                         {"position", 3},
                         {"name", "Bare feature"},
                         {"supported_features", QJsonArray {QJsonObject {{"note", "no keys"}}}}}});

    // The file must be complete before the services start with this directory; closing it flushes
    // what is still buffered.
    QFile file(m_data.filePath("catalogue.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(catalogue).toJson());
    file.close();

    ServiceFixture::Options options;
    options.dataDir = m_data.path();
    QVERIFY(m_services.start(options));
}

// Qt Test runs this before each test function and each data row, so a fault left armed or a
// request logged by one cannot reach the next.
void CatalogueTest::init()
{
    QVERIFY(m_services.clearFaults());
    QVERIFY(m_services.clearRequestLog());
}

// Sign-in happens here, before a test arms its faults, so a fault meets only the request under
// test.
std::unique_ptr<ServiceClient> CatalogueTest::signedIn(const QString &email)
{
    auto client = std::make_unique<ServiceClient>(m_services);
    if (client->signIn(email, Password) != 0)
        return nullptr;
    return client;
}

product_ptr CatalogueTest::productById(const ServiceClient &client, int id)
{
    for (const product_ptr &product : client.user->products) {
        if (product->product_id == id)
            return product;
    }
    return product_ptr();
}

void CatalogueTest::productsMergedAcrossBundles()
{
    auto client = signedIn(MergeAccount);
    QVERIFY(client);
    MessageBoxAnswerer boxes;

    QCOMPARE(client->connections->getProducts(), 0);

    QCOMPARE(boxes.count(), 0);
    // Direct purchases first, then the bundle's products; 104 only once.
    QList<int> ids;
    // The list keeps the order of the reply, and later checks rely on it: the layer request is
    // built in the same order.
    for (const product_ptr &product : client->user->products)
        ids.append(product->product_id);
    QCOMPARE(ids, (QList<int> {104, 101, 901, 105}));
    const product_ptr merged = productById(*client, 104);
    // The second entry for 104 appends its device ids to the first one's without dropping repeats,
    // hence CARD-A twice.
    QCOMPARE(merged->device_ids, (QStringList {"CARD-A", "CARD-A"}));
    // The time of day is dropped and the separators change: 2025-03-04T05:06:07Z becomes
    // 2025/03/04. The bundle's later date does not replace it.
    QCOMPARE(merged->purchase_date, QStringLiteral("2025/03/04"));
    QCOMPARE(merged->bundle_id, 0); // the first entry's values stay
    QCOMPARE(productById(*client, 105)->bundle_id, 7);
    QVERIFY(productById(*client, 105)->layer_type.isEmpty()); // null in the reply

    // One layer request for all of them, in product order.
    const QJsonArray layers = requestsTo(m_services.requestLog(), "GET", "^/v004/layers");
    QCOMPARE(layers.size(), 1);
    // The ids stand for products 104, 101, 901 and 105. The layer shared by 101 and 901 is asked
    // for twice, as ids are not made unique.
    QCOMPARE(
        layers.at(0).toObject().value("path").toString(),
        QStringLiteral("/v004/layers/QF-SP-ORRIN-2D/QF-NA-MERROW-2D/QF-NA-MERROW-2D/QF-SP-PELLOW"));
    QCOMPARE(productById(*client, 105)->STATE, QStringLiteral("SD"));
    QCOMPARE(productById(*client, 105)->diskSizeMB, 1); // 0.9 rounds to 1
}

void CatalogueTest::layersApplyToEveryMatchingProduct()
{
    auto client = signedIn(MergeAccount);
    QVERIFY(client);

    QCOMPARE(client->connections->getProducts(), 0);

    // Both products have the layer QF-NA-MERROW-2D. If the reply were applied to the first match
    // alone, 901 would keep empty properties.
    for (int id : {101, 901}) {
        const product_ptr product = productById(*client, id);
        QVERIFY(product);
        QCOMPARE(product->STATE, QStringLiteral("MN"));
        QCOMPARE(product->COUNTY, QStringLiteral("Itasca"));
        QCOMPARE(product->GroupID, QStringLiteral("NA-1"));
        QCOMPARE(product->LakeGroupID, QStringLiteral("NORTH-ARROWHEAD"));
        // The size 9.1 rounds to 9 in whole megabytes, while the byte count keeps the fraction:
        // 9.1 * 1048576 is 9542041.6.
        QCOMPARE(product->diskSizeMB, 9);
        QCOMPARE(product->diskSizeBytes, 9.1 * 1048576);
        QCOMPARE(product->properties.MediaLayout, 1);
    }
    // Product 104 has another layer, so its differing value shows that properties go by layer id
    // and not to the whole list.
    QCOMPARE(productById(*client, 104)->properties.MediaLayout, 2);
}

void CatalogueTest::emptyAccountAsksForLayersAlone()
{
    auto client = signedIn(EmptyAccount);
    QVERIFY(client);
    MessageBoxAnswerer boxes;

    QCOMPARE(client->connections->getProducts(), 0);

    QVERIFY(client->user->products.isEmpty());
    const QJsonArray layers = requestsTo(m_services.requestLog(), "GET", "^/v004/layers");
    // Even with nothing to look up, one layer request goes out; with no ids to append, its path
    // ends at /layers.
    QCOMPARE(layers.size(), 1);
    QCOMPARE(layers.at(0).toObject().value("path").toString(), QStringLiteral("/v004/layers"));
}

void CatalogueTest::layerFailure_data()
{
    // The fault comes without a path, which the test adds. The result is what getProducts returns,
    // and a null message means that no box may appear.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("error status") << QJsonObject {{"kind", "status"},
                                                  {"status", 500},
                                                  {"message", "Layer store offline"}}
                                  << int(QNetworkReply::InternalServerError)
                                  << "Error 500: Layer store offline";
    // The stamping server's 401 is an error like any other: no sign-in.
    QTest::newRow("expired") << QJsonObject {{"kind", "status"}, {"status", 401}}
                             << int(QNetworkReply::AuthenticationRequiredError) << "Error 401: ";
    // No status at all: the products stay without layer properties, and sign-in goes on.
    QTest::newRow("no status") << QJsonObject {{"kind", "close"}, {"count", DropEveryAttempt}} << 0
                               << QString();
}

void CatalogueTest::layerFailure()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, result);
    QFETCH(QString, message);
    auto client = signedIn(MergeAccount);
    QVERIFY(client);
    // The fault is armed after sign-in and tied to the layer path, so the product list still
    // arrives and only the second step fails.
    fault.insert("path", "^/v004/layers");
    QVERIFY(m_services.armFault(fault));
    // Removes the login made by signedIn; otherwise the check below for no further login would
    // count it.
    QVERIFY(m_services.clearRequestLog());
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    QCOMPARE(client->connections->getProducts(), result);

    // The products stay in the list although getProducts reports an error, so a nonzero result
    // does not mean an empty list.
    QCOMPARE(client->user->products.size(), 4); // the product list itself arrived
    QCOMPARE(productById(*client, 101)->STATE, QString());
    QCOMPARE(requestsTo(m_services.requestLog(), "POST", "^/apis/Login$").size(), 0);
    if (message.isNull()) {
        QCOMPARE(boxes.count(), 0);
        QVERIFY(log.contains("Get Product Layer/Layers From Stamping Server is not giving us a "
                             "valid status - QVariant(Invalid)"));
    } else {
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, message);
        // "Error " is six characters long, so mid(6, 3) takes the status out of the message:
        // "Error 500: ..." gives "500".
        QVERIFY(log.contains("Status Code: " + message.mid(6, 3)));
        QCOMPARE(log.linesContaining("Url:").size(), 1);
    }
}

void CatalogueTest::plotterModelsWithFeatureRules()
{
    auto client = signedIn(EmptyAccount);
    QVERIFY(client);
    PlotterList models;
    // An entry that the services do not know. It must be gone afterwards, which shows that the
    // call replaces the list instead of adding to it.
    models.append(plotter_ptr(new PlotterModel(QJsonObject {{"id", 99}}, QJsonObject())));

    QCOMPARE(client->connections->getPlotterModels(models), 0);

    // One entry per feature; a model without features gives none.
    QCOMPARE(models.size(), 3);
    // Two features of model 21, none of 22 and one of 23 make three entries. Each entry repeats
    // its model's id and carries a single feature.
    QCOMPARE(models.at(0)->id, 21);
    QCOMPARE(models.at(0)->name, QStringLiteral("Two features"));
    QVERIFY(models.at(0)->feature.sw_ver.isNull());
    // The feature has a null sw_ver and no layout keys, and it reads as single layout allowed,
    // multiple not.
    QVERIFY(models.at(0)->feature.media_layout_single);
    QVERIFY(!models.at(0)->feature.media_layout_multiple);

    QCOMPARE(models.at(1)->id, 21);
    QCOMPARE(models.at(1)->feature.sw_ver, QStringLiteral("5.3"));
    QVERIFY(!models.at(1)->feature.media_layout_single);
    QVERIFY(models.at(1)->feature.media_layout_multiple);

    // Here sw_ver is absent rather than null, and both layout flags stay false, unlike in the
    // first entry.
    QCOMPARE(models.at(2)->id, 23);
    QVERIFY(models.at(2)->feature.sw_ver.isEmpty());
    QVERIFY(!models.at(2)->feature.media_layout_single);
    QVERIFY(!models.at(2)->feature.media_layout_multiple);

    const QJsonArray requests =
        requestsTo(m_services.requestLog(), "POST", "^/apis/GetPlotterModels.json$");
    QCOMPARE(requests.size(), 1);
    // The whole body is compared, so any field sent beside the session id would fail the test.
    QCOMPARE(requests.at(0).toObject().value("body").toObject(),
             (QJsonObject {{"session_id", client->user->sessionId}}));
}

void CatalogueTest::plotterModelsFailure_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("error status") << QJsonObject {{"kind", "status"}, {"status", 503}}
                                  << int(QNetworkReply::ServiceUnavailableError)
                                  << "Error 503: Error Loading Control Head Models";
    // Without a status this request gives -99, while getProducts gives 0 in the same case; callers
    // cannot treat the two results alike.
    QTest::newRow("no status") << QJsonObject {{"kind", "close"}, {"count", DropEveryAttempt}}
                               << -99 << QString();
}

void CatalogueTest::plotterModelsFailure()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, result);
    QFETCH(QString, message);
    auto client = signedIn(EmptyAccount);
    QVERIFY(client);
    fault.insert("path", "^/apis/GetPlotterModels.json$");
    QVERIFY(m_services.armFault(fault));
    PlotterList models;
    // The list starts filled so that the check for an empty one means something: old models must
    // not outlive a failed load.
    models.append(plotter_ptr(new PlotterModel(QJsonObject {{"id", 99}}, QJsonObject())));
    MessageBoxAnswerer boxes;

    QCOMPARE(client->connections->getPlotterModels(models), result);

    QVERIFY(models.isEmpty());
    QCOMPARE(boxes.count(), message.isNull() ? 0 : 1);
    // last() may be read only when a box was shown.
    if (!message.isNull()) {
        QCOMPARE(boxes.last().title, QStringLiteral("Service Unavailable"));
        QCOMPARE(boxes.last().text, message);
    }
}

// Supplies a main() that creates the application object before the tests run; ServiceClient needs
// it to find the thread for its boxes.
QTEST_MAIN(CatalogueTest)
#include "tst_Catalogue.moc"
