/*
 * Checks how Parser turns raw server replies into user, product and file data. The tests hand it a
 * reply as bytes and then look either at the returned value or at the one user object that the
 * parser fills. A fresh user and parser are made before each run, so a test that needs earlier
 * state sets it up or calls the parser twice. Most checks are table-driven: a function ending in
 * _data lists replies with expected results, and its partner runs once per row. Together the rows
 * fix the rules for wrong types, missing members, merging, rounding and limits.
 */
#include "app/DeploymentConfig.h"
#include "model/Parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using IntList = QList<int>;
using StringMap = QMap<QString, QString>;

namespace {

// Sets just the two keys the parser matches products by: the id when product lists are merged, the
// layer id when layers are read. The other fields keep the ProductDetails defaults, and several
// tests rely on those, such as a MediaLayout of 0 meaning that no layer has been applied yet.
product_ptr makeProduct(int id, const QString &layerId)
{
    product_ptr product(new ProductDetails);
    product->product_id = id;
    product->product_layer_id = layerId;
    return product;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here. A slot named like a test plus _data is not run as a test but supplies its rows, so both
// names must change together. initTestCase() and init() are also special names: the first runs
// once, the second before each test row.
class TestParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void malformedInput_data();
    void malformedInput();
    void errorMessage_data();
    void errorMessage();

    void login_data();
    void login();

    void productFields();
    void productDates_data();
    void productDates();
    void productLayerType_data();
    void productLayerType();
    void productsMergedByIdAcrossBundles();
    void productsMergedIntoEarlierList();

    void layerProperties_data();
    void layerProperties();
    void layersUpdateEveryMatchingProduct();

    void plotterFeatureRules_data();
    void plotterFeatureRules();
    void plotterModelsOnePerFeature();

    void permit_data();
    void permit();

    void productFilePaths_data();
    void productFilePaths();
    void productFileSizes_data();
    void productFileSizes();
    void productFileSizeTotal_data();
    void productFileSizeTotal();
    void productFilesReplacePreviousList();

    void updateFeed_data();
    void updateFeed();

    void appInfo_data();
    void appInfo();
    void lakeNames_data();
    void lakeNames();
    void layerPropertyMaps();

private:
    // The parser writes its results into this same object, so tests read them here after a call.
    // Valid once init() has run, because at(0) needs a filled list.
    UserDetails &user() { return *m_users.at(0); }

    // Declared before m_parser, so it is destroyed after it and the parser does not outlive the
    // list it was built from.
    QVector<user_ptr> m_users;
    std::unique_ptr<Parser> m_parser;
};

// Runs once before the first init(), so a value inherited from the shell or build machine is
// already gone when the first Parser is constructed.
void TestParser::initTestCase()
{
    qunsetenv(DeploymentConfig::EnvironmentVariable);
}

// Runs again for each data row, not just for each test function. Without a new user, products
// would pile up from row to row, and checks such as a product count of 1 in productDates() would
// fail from the second row on.
void TestParser::init()
{
    m_users = {user_ptr(new UserDetails)};
    m_parser = std::make_unique<Parser>(m_users);
}

// Bodies that are not JSON objects, or objects whose members have the wrong types,
// yield empty values from every operation and never crash.
void TestParser::malformedInput_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("<html>Bad gateway</html>");
    // The session id is complete before the text breaks off, yet it must not be used: a reply that
    // fails to parse is dropped as a whole.
    QTest::newRow("truncated object") << QByteArray(R"({"session_id": "s1", "products": [)");
    // The object inside the array would be valid on its own. It is not unwrapped, so neither its
    // session id nor its message is found.
    QTest::newRow("top-level array") << QByteArray(R"([{"session_id": "s1", "message": "m"}])");
    QTest::newRow("top-level string") << QByteArray(R"("session_id")");
    QTest::newRow("JSON null") << QByteArray("null");
    // This one parses as an object, so it gets past the checks that stop the rows above and tests
    // each member lookup instead. For example, "features" is an object where an array is expected,
    // though it names the layer L1 that the test's product has.
    QTest::newRow("wrong member types") << QByteArray(R"({
        "session_id": 5, "distributor": "true", "message": 3,
        "products": {"product_id": 1}, "product_bundles": "none",
        "features": {"properties": {"LayerID": "L1", "disk_size": 3}},
        "plotter_models": 7, "permit": [1, 2], "base_url": 8, "files": "file",
        "product_name": 1, "product_version": 2.43, "copyright_line1": null})");
}

// Sends one body through the JSON readers in turn, all on the same user. Nothing is reset between
// the calls, so the product added first must still be there, and unchanged, at the later checks.
void TestParser::malformedInput()
{
    QFETCH(QByteArray, body);
    // Uses layer id L1 to match the LayerID in the "wrong member types" row. A reader that
    // accepted the object in place of the array would then change this product and fail the disk
    // size check.
    user().products.append(makeProduct(1, QStringLiteral("L1")));

    QVERIFY(m_parser->errorMessage(body).isNull());

    m_parser->readLogin(body);
    QVERIFY(user().sessionId.isEmpty());
    QCOMPARE(user().distributor, false);

    m_parser->readProducts(body);
    // Still the one product added above: a bad reply does not clear the list that is already
    // there.
    QCOMPARE(user().products.size(), 1);

    m_parser->readLayers(body);
    QCOMPARE(user().products.at(0)->diskSizeMB, 0);
    // A layer that is applied without a MediaLayout member sets this to 1, as
    // layerProperties_data() shows, so 0 proves that no layer was applied at all.
    QCOMPARE(user().products.at(0)->properties.MediaLayout, 0);

    QVERIFY(m_parser->readPlotterModels(body).isEmpty());
    // This is Qt's indented text for an empty object. A missing permit therefore gives valid JSON
    // and not an empty byte array.
    QCOMPARE(m_parser->readPermit(body), QByteArray("{\n}\n"));

    product_ptr product = makeProduct(2, QStringLiteral("L2"));
    m_parser->readProductFiles(product, body);
    QVERIFY(product->productFiles.isEmpty());
    QVERIFY(product->base_url.isEmpty());
    QCOMPARE(product->downloadSize, qint64(0));

    const StringMap info = m_parser->readAppInfo(body);
    // The three keys are present even when nothing could be read, so callers can look them up
    // without checking. QMap returns its keys sorted, hence the alphabetical order.
    QCOMPARE(info.keys(), (QStringList {"copyright_line1", "product_name", "product_version"}));
    for (const QString &value : info)
        QVERIFY(value.isEmpty());
    QVERIFY(user().appVersion.isEmpty());

    QVERIFY(m_parser->readLakeNames(body).isEmpty());
    QVERIFY(m_parser->readLayerProperties(body).isEmpty());
}

// A message counts only as text at the top level of the reply. A number is not converted to text,
// and a message inside another object is not searched for.
void TestParser::errorMessage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // null: none

    QTest::newRow("text message") << QByteArray(R"({"message": "Session expired"})")
                                  << QStringLiteral("Session expired");
    QTest::newRow("message among other keys")
        << QByteArray(R"({"error": 3, "message": "Unknown layer"})")
        << QStringLiteral("Unknown layer");
    QTest::newRow("number message") << QByteArray(R"({"message": 5})") << QString();
    QTest::newRow("null message") << QByteArray(R"({"message": null})") << QString();
    QTest::newRow("no message") << QByteArray(R"({"error": "x"})") << QString();
    QTest::newRow("nested message") << QByteArray(R"({"error": {"message": "x"}})") << QString();
}

void TestParser::errorMessage()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    const QString result = m_parser->errorMessage(body);
    // Compared separately because QString treats a null and an empty string as equal, so the next
    // check alone would accept "" where null is required to mean that there is no message.
    QCOMPARE(result.isNull(), message.isNull());
    QCOMPARE(result, message);
}

// Session id and token follow different rules. The session id is replaced by each reply, so a
// missing or wrongly typed one clears it. The token changes only when the distributor flag is the
// JSON value true and the token has data; otherwise the earlier values stay.
void TestParser::login_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<bool>("distributor");
    QTest::addColumn<QString>("tokenData"); // the earlier values are "old-data", "old-signature"
    QTest::addColumn<QString>("tokenSignature");

    const QString oldData = QStringLiteral("old-data");
    const QString oldSignature = QStringLiteral("old-signature");
    QTest::newRow("owner") << QByteArray(R"({"session_id": "s-1", "distributor": false})") << "s-1"
                           << false << oldData << oldSignature;
    QTest::newRow("no session id")
        << QByteArray(R"({"distributor": false})") << "" << false << oldData << oldSignature;
    QTest::newRow("session id not text")
        << QByteArray(R"({"session_id": 12})") << "" << false << oldData << oldSignature;
    QTest::newRow("distributor with token")
        << QByteArray(R"({"session_id": "s-2", "distributor": true,
                          "distributor_token": {"data": "d-2", "signature": "sig-2"}})")
        << "s-2" << true << "d-2"
        << "sig-2";
    // An empty token object must not wipe the stored token: both earlier values remain, just as
    // when the member is absent.
    QTest::newRow("distributor with empty token")
        << QByteArray(R"({"session_id": "s-3", "distributor": true, "distributor_token": {}})")
        << "s-3" << true << oldData << oldSignature;
    QTest::newRow("distributor without token")
        << QByteArray(R"({"session_id": "s-4", "distributor": true})") << "s-4" << true << oldData
        << oldSignature;
    // The flag is missing here, which reads as false, so the token in the reply is ignored
    // although it is complete.
    QTest::newRow("token of an owner is not read") << QByteArray(R"({"session_id": "s-5",
                          "distributor_token": {"data": "d-5", "signature": "sig-5"}})")
                                                   << "s-5" << false << oldData << oldSignature;
    // The text "true" is not the boolean true. It reads as false, and with it the token is skipped
    // as well.
    QTest::newRow("distributor flag as text")
        << QByteArray(R"({"session_id": "s-6", "distributor": "true",
                          "distributor_token": {"data": "d-6", "signature": "sig-6"}})")
        << "s-6" << false << oldData << oldSignature;
}

void TestParser::login()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, sessionId);
    QFETCH(bool, distributor);
    QFETCH(QString, tokenData);
    QFETCH(QString, tokenSignature);

    // Earlier values are set so that a field the parser left alone can be told from one it
    // cleared: "old-data" may survive a call, while "old-session" must not.
    user().sessionId = QStringLiteral("old-session");
    user().tokenData = QStringLiteral("old-data");
    user().tokenSignature = QStringLiteral("old-signature");
    m_parser->readLogin(body);
    QCOMPARE(user().sessionId, sessionId);
    QCOMPARE(user().distributor, distributor);
    QCOMPARE(user().tokenData, tokenData);
    QCOMPARE(user().tokenSignature, tokenSignature);
}

// Reads one well-formed product and one with mostly wrong types in the same reply. The second
// shows that a bad member falls back to its default without dropping the product or disturbing its
// neighbours.
void TestParser::productFields()
{
    m_parser->readProducts(R"({"products": [{
        "product_id": 1201, "product_name": "Lake Mirren", "product_description": "Depths",
        "product_layer_id": "QF-1201", "layer_type": "2D", "basemap_id": 77,
        "activated": true, "purchase_date": "2016-05-02T10:11:12Z",
        "expiration": "2026-05-02T00:00:00Z", "bundle_id": 9, "plotters": [3, 5, 8],
        "device_ids": ["card-a", "card-b"], "application_data": "{\"x\":1}",
        "unknown_key": "ignored"},
        {"product_id": "1202", "product_name": 5, "activated": "yes", "bundle_id": 2.5,
         "plotters": ["3", 4.5, 6], "device_ids": [7, "card-c"]}]})");

    QCOMPARE(user().products.size(), 2);
    const ProductDetails &full = *user().products.at(0);
    QCOMPARE(full.product_id, 1201);
    QCOMPARE(full.product_name, QStringLiteral("Lake Mirren"));
    QCOMPARE(full.product_description, QStringLiteral("Depths"));
    QCOMPARE(full.product_layer_id, QStringLiteral("QF-1201"));
    QCOMPARE(full.layer_type, QStringLiteral("2D"));
    // The reply sends 77, but the layer type is "2D", and the base map is read only for type SS.
    // productLayerType_data() covers that rule.
    QCOMPARE(full.basemap_id, 0);
    QCOMPARE(full.activated, true);
    QCOMPARE(full.purchase_date, QStringLiteral("2016/05/02"));
    QCOMPARE(full.expiration, QStringLiteral("2026/05/02"));
    QCOMPARE(full.bundle_id, 9);
    QCOMPARE(full.plotters, (IntList {3, 5, 8}));
    QCOMPARE(full.device_ids, (QStringList {"card-a", "card-b"}));
    QCOMPARE(full.application_data, QStringLiteral("{\"x\":1}"));

    // Values of the wrong type read as the defaults; list elements keep their places.
    const ProductDetails &odd = *user().products.at(1);
    // The id was sent as the text "1202". Text is not converted to a number, so it reads as 0, and
    // the fraction 2.5 for bundle_id does too.
    QCOMPARE(odd.product_id, 0);
    QVERIFY(odd.product_name.isEmpty());
    QCOMPARE(odd.activated, false);
    QCOMPARE(odd.bundle_id, 0);
    // Sent as "3", 4.5 and 6. The two unusable entries become 0 instead of being left out, so the
    // 6 keeps its place.
    QCOMPARE(odd.plotters, (IntList {0, 0, 6}));
    QCOMPARE(odd.device_ids, (QStringList {QString(), "card-c"}));
}

// The date is a plain text edit, not a parsed date: the text is cut at the first capital T and
// each "-" becomes "/". So "2016-05T02T10" gives "2016/05", and a two-digit year passes through as
// it is. The values are JSON text, so the text rows carry their own quotes while a number or null
// goes in bare.
void TestParser::productDates_data()
{
    QTest::addColumn<QString>("value"); // JSON text of the value
    QTest::addColumn<QString>("date");

    QTest::newRow("date and time") << R"("16-05-02T10:11:12Z")"
                                   << "16/05/02";
    QTest::newRow("date only") << R"("2016-05-02")"
                               << "2016/05/02";
    QTest::newRow("lower-case t is not the separator") << R"("2016-05-02t10:11")"
                                                       << "2016/05/02t10:11";
    QTest::newRow("cut at the first T") << R"("2016-05T02T10")"
                                        << "2016/05";
    QTest::newRow("empty text") << R"("")"
                                << "";
    QTest::newRow("number") << "20160502"
                            << "";
    QTest::newRow("null") << "null"
                          << "";
}

void TestParser::productDates()
{
    QFETCH(QString, value);
    QFETCH(QString, date);
    // A single arg() call replaces both places marked %1, so the two date fields get the same
    // value and must follow the same rule.
    m_parser->readProducts(
        QStringLiteral(
            R"({"products": [{"product_id": 1, "purchase_date": %1, "expiration": %1}]})")
            .arg(value)
            .toUtf8());
    QCOMPARE(user().products.size(), 1);
    QCOMPARE(user().products.at(0)->purchase_date, date);
    QCOMPARE(user().products.at(0)->expiration, date);
}

// The base map id is taken only when the layer type is "SS" in any mix of cases, and the type
// itself is kept as it was spelled. For other types the id stays 0 even when the reply has one.
void TestParser::productLayerType_data()
{
    QTest::addColumn<QString>("members"); // JSON members added to the product
    QTest::addColumn<QString>("layerType");
    QTest::addColumn<int>("basemapId");

    QTest::newRow("null type") << R"("layer_type": null, "basemap_id": 5)"
                               << "" << 0;
    QTest::newRow("missing type") << R"("basemap_id": 5)"
                                  << "" << 0;
    QTest::newRow("SS reads base map") << R"("layer_type": "SS", "basemap_id": 5)"
                                       << "SS" << 5;
    QTest::newRow("ss reads base map") << R"("layer_type": "ss", "basemap_id": 6)"
                                       << "ss" << 6;
    QTest::newRow("sS reads base map") << R"("layer_type": "sS", "basemap_id": 7)"
                                       << "sS" << 7;
    QTest::newRow("SS without base map") << R"("layer_type": "SS")"
                                         << "SS" << 0;
    // A fraction is not rounded or cut to 5; it reads as 0, the same as a missing base map.
    QTest::newRow("SS with fractional base map") << R"("layer_type": "SS", "basemap_id": 5.5)"
                                                 << "SS" << 0;
    QTest::newRow("2D ignores base map") << R"("layer_type": "2D", "basemap_id": 5)"
                                         << "2D" << 0;
    QTest::newRow("AC ignores base map") << R"("layer_type": "AC", "basemap_id": 5)"
                                         << "AC" << 0;
    QTest::newRow("type not text") << R"("layer_type": 3, "basemap_id": 5)"
                                   << "" << 0;
}

void TestParser::productLayerType()
{
    QFETCH(QString, members);
    QFETCH(QString, layerType);
    QFETCH(int, basemapId);
    m_parser->readProducts(
        QStringLiteral(R"({"products": [{"product_id": 1, %1}]})").arg(members).toUtf8());
    QCOMPARE(user().products.size(), 1);
    QCOMPARE(user().products.at(0)->layer_type, layerType);
    QCOMPARE(user().products.at(0)->basemap_id, basemapId);
}

// Product 1 is listed three times and product 3 twice, spread over the plain list and the bundles.
// The plain list is read first, then the bundles in order, and an empty bundle or one with no
// product list adds nothing.
void TestParser::productsMergedByIdAcrossBundles()
{
    m_parser->readProducts(R"({
        "products": [
            {"product_id": 1, "product_name": "Alpha", "device_ids": ["c1", "c2"]},
            {"product_id": 2, "product_name": "Beta"},
            {"product_id": 1, "product_name": "Alpha again", "device_ids": ["c3"]}],
        "product_bundles": [
            {"products": []},
            {"bundle_id": 4},
            {"products": [
                {"product_id": 3, "product_name": "Gamma", "device_ids": ["c9"]},
                {"product_id": 1, "product_name": "Alpha in bundle", "device_ids": ["c1"]}]},
            {"products": [{"product_id": 3, "device_ids": ["c8"]}]}]})");

    QVector<int> ids;
    // qAsConst keeps the range loop from calling the non-const begin(), which could detach and
    // copy the Qt list.
    for (const product_ptr &product : qAsConst(user().products))
        ids << product->product_id;
    // Products stand in the order in which their ids first appear, so the later listings of 1 and
    // 3 add no entries.
    QCOMPARE(ids, (QVector<int> {1, 2, 3}));

    // The first listing keeps its values; later ones only add their cards, in
    // reply order, duplicates included.
    const ProductDetails &alpha = *user().products.at(0);
    QCOMPARE(alpha.product_name, QStringLiteral("Alpha"));
    // c1 and c2 come from the first listing, c3 from the second and the last c1 from the bundle.
    // Repeated cards are not filtered out.
    QCOMPARE(alpha.device_ids, (QStringList {"c1", "c2", "c3", "c1"}));
    QCOMPARE(user().products.at(1)->device_ids, QStringList());
    QCOMPARE(user().products.at(2)->product_name, QStringLiteral("Gamma"));
    QCOMPARE(user().products.at(2)->device_ids, (QStringList {"c9", "c8"}));
}

// A second reply is merged into the list left by the first call, under the same rules as repeats
// within one reply. A caller that wants a fresh list has to empty it before reading.
void TestParser::productsMergedIntoEarlierList()
{
    m_parser->readProducts(R"({"products": [{"product_id": 5, "device_ids": ["c1"]}]})");
    const product_ptr first = user().products.at(0);
    m_parser->readProducts(R"({"product_bundles": [{"products": [
        {"product_id": 6}, {"product_id": 5, "device_ids": ["c2"]}]}]})");

    QCOMPARE(user().products.size(), 2);
    // Compares pointers, not contents: the existing object is updated in place, so code that holds
    // a product_ptr from an earlier reply sees the new cards too.
    QCOMPARE(user().products.at(0), first);
    QCOMPARE(first->device_ids, (QStringList {"c1", "c2"}));
    // Product 6 comes first in the second reply but is new, so it goes behind the product already
    // in the list.
    QCOMPARE(user().products.at(1)->product_id, 6);
}

// The size in the reply is in units of 1048576 bytes. diskSizeMB is rounded to the nearest whole
// number, while diskSizeBytes is worked out from the unrounded value: 12.5 gives 13 and 13107200
// bytes. MediaLayout has two fallbacks: 1 when the member is missing, 0 when it is there but is
// null, text or a fraction.
void TestParser::layerProperties_data()
{
    QTest::addColumn<QString>("properties"); // JSON members besides "LayerID"
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("county");
    QTest::addColumn<int>("diskSizeMB");
    QTest::addColumn<double>("diskSizeBytes");
    QTest::addColumn<int>("mediaLayout");

    const double mebibyte = 1048576.0;
    QTest::newRow("all members")
        << R"("STATE": "MN", "COUNTY": "Cook", "disk_size": 12.5, "MediaLayout": 2)"
        << "MN"
        << "Cook" << 13 << 12.5 * mebibyte << 2;
    QTest::newRow("rounded down") << R"("disk_size": 12.4)"
                                  << ""
                                  << "" << 12 << 12.4 * mebibyte << 1;
    QTest::newRow("whole size") << R"("disk_size": 7)"
                                << ""
                                << "" << 7 << 7 * mebibyte << 1;
    QTest::newRow("half rounds up") << R"("disk_size": 0.5)"
                                    << ""
                                    << "" << 1 << 0.5 * mebibyte << 1;
    // Unlike the file sizes in productFileSizes_data(), a layer size given as text is not
    // converted and counts as 0.
    QTest::newRow("size as text") << R"("disk_size": "12")"
                                  << ""
                                  << "" << 0 << 0.0 << 1;
    QTest::newRow("size null") << R"("disk_size": null)"
                               << ""
                               << "" << 0 << 0.0 << 1;
    // 3000000000 is above the largest int, 2147483647, so the whole-number field falls back to 0.
    // The byte count is a double and still holds the full size, so the two fields can disagree.
    QTest::newRow("size beyond int") << R"("disk_size": 3000000000)"
                                     << ""
                                     << "" << 0 << 3000000000.0 * mebibyte << 1;
    // The exact text "null" is treated as no value, the same as a JSON null in the next row. The
    // match is case-sensitive, so "Null" further down is kept as a name.
    QTest::newRow("texts \"null\"") << R"("STATE": "null", "COUNTY": "null")"
                                    << ""
                                    << "" << 0 << 0.0 << 1;
    QTest::newRow("texts JSON null") << R"("STATE": null, "COUNTY": null)"
                                     << ""
                                     << "" << 0 << 0.0 << 1;
    QTest::newRow("\"Null\" is a name") << R"("STATE": "Null")"
                                        << "Null"
                                        << "" << 0 << 0.0 << 1;
    QTest::newRow("layout 1") << R"("MediaLayout": 1)"
                              << ""
                              << "" << 0 << 0.0 << 1;
    QTest::newRow("layout as text") << R"("MediaLayout": "2")"
                                    << ""
                                    << "" << 0 << 0.0 << 0;
    QTest::newRow("layout fractional") << R"("MediaLayout": 1.5)"
                                       << ""
                                       << "" << 0 << 0.0 << 0;
    QTest::newRow("layout null") << R"("MediaLayout": null)"
                                 << ""
                                 << "" << 0 << 0.0 << 0;
}

// The product starts with old values, so the rows that leave out a member show that it is reset
// and not kept. With no disk_size in the reply, for example, 99 becomes 0.
void TestParser::layerProperties()
{
    QFETCH(QString, properties);
    QFETCH(QString, state);
    QFETCH(QString, county);
    QFETCH(int, diskSizeMB);
    QFETCH(double, diskSizeBytes);
    QFETCH(int, mediaLayout);

    const product_ptr product = makeProduct(1, QStringLiteral("L-1"));
    product->STATE = QStringLiteral("old state");
    product->COUNTY = QStringLiteral("old county");
    product->diskSizeMB = 99;
    user().products.append(product);
    // The row's members are spliced in after LakeGroupID, within the same object, which is why the
    // rows hold bare members without braces.
    m_parser->readLayers(QStringLiteral(R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"LayerID": "L-1", "GroupID": "G7",
         "LakeGroupID": "LG3", %1}}]})")
                             .arg(properties)
                             .toUtf8());

    QCOMPARE(product->STATE, state);
    QCOMPARE(product->COUNTY, county);
    QCOMPARE(product->diskSizeMB, diskSizeMB);
    // QCOMPARE compares doubles with a small relative tolerance, so tiny rounding differences in
    // the multiplication do not matter.
    QCOMPARE(product->diskSizeBytes, diskSizeBytes);
    QCOMPARE(product->properties.MediaLayout, mediaLayout);
    QCOMPARE(product->GroupID, QStringLiteral("G7"));
    QCOMPARE(product->LakeGroupID, QStringLiteral("LG3"));
}

// One layer may belong to several products, and all that share its LayerID are updated. Products
// whose layer is not in the reply keep their values, in contrast to a listed layer, whose missing
// members are reset.
void TestParser::layersUpdateEveryMatchingProduct()
{
    const product_ptr first = makeProduct(1, QStringLiteral("L-1"));
    const product_ptr second = makeProduct(2, QStringLiteral("L-1"));
    const product_ptr otherCase = makeProduct(3, QStringLiteral("l-1"));
    const product_ptr unnamed = makeProduct(4, QStringLiteral("L-4"));
    unnamed->STATE = QStringLiteral("kept");
    unnamed->diskSizeMB = 42;
    user().products = {first, second, otherCase, unnamed};

    m_parser->readLayers(R"({"features": [
        {"properties": {"LayerID": "L-1", "STATE": "WI", "disk_size": 3}},
        {"properties": {"LayerID": "L-9", "STATE": "XX", "disk_size": 9}}]})");

    QCOMPARE(first->STATE, QStringLiteral("WI"));
    QCOMPARE(second->STATE, QStringLiteral("WI"));
    QCOMPARE(second->diskSizeMB, 3);
    QVERIFY(otherCase->STATE.isEmpty());
    // A match would have set this to 1, because the feature has no MediaLayout. The 0 therefore
    // shows that "l-1" was not taken for "L-1".
    QCOMPARE(otherCase->properties.MediaLayout, 0);
    QCOMPARE(unnamed->STATE, QStringLiteral("kept"));
    QCOMPARE(unnamed->diskSizeMB, 42);
}

// An untouched feature has a null version, single true and multiple false. Once a feature has
// members and its version is not JSON null, the layouts are read: a missing or wrongly typed one
// becomes false, while a null one keeps its default.
void TestParser::plotterFeatureRules_data()
{
    QTest::addColumn<QString>("feature"); // JSON object
    QTest::addColumn<QString>("swVer");
    QTest::addColumn<bool>("swVerNull"); // when true, sw_ver must be null, not just empty
    QTest::addColumn<bool>("single");
    QTest::addColumn<bool>("multiple");

    QTest::newRow("version and both layouts")
        << R"({"sw_ver": "5.3", "media_layout_single": true, "media_layout_multiple": true})"
        << "5.3" << false << true << true;
    QTest::newRow("multi-product only")
        << R"({"sw_ver": "", "media_layout_single": false, "media_layout_multiple": true})"
        << "" << false << false << true;
    // A null version ends the reading of the feature early. The reply asks for false and true, yet
    // the defaults true and false remain.
    QTest::newRow("null version ignores layouts")
        << R"({"sw_ver": null, "media_layout_single": false, "media_layout_multiple": true})"
        << "" << true << true << false;
    // The member "other" makes the feature non-empty, so the missing layouts are read as false.
    // Compare the last row, where an empty object leaves single at its default of true.
    QTest::newRow("missing version, no layouts") << R"({"other": 1})"
                                                 << "" << false << false << false;
    QTest::newRow("null layouts keep defaults")
        << R"({"sw_ver": "4.0", "media_layout_single": null, "media_layout_multiple": null})"
        << "4.0" << false << true << false;
    QTest::newRow("layouts not bool")
        << R"({"sw_ver": "4.0", "media_layout_single": "true", "media_layout_multiple": 1})"
        << "4.0" << false << false << false;
    QTest::newRow("version not text") << R"({"sw_ver": 5, "media_layout_multiple": true})"
                                      << "" << false << false << true;
    QTest::newRow("empty feature changes nothing") << "{}"
                                                   << "" << true << true << false;
}

void TestParser::plotterFeatureRules()
{
    QFETCH(QString, feature);
    QFETCH(QString, swVer);
    QFETCH(bool, swVerNull);
    QFETCH(bool, single);
    QFETCH(bool, multiple);

    // One model with one feature must give one entry, even when the feature is an empty object.
    const PlotterList models = m_parser->readPlotterModels(
        QStringLiteral(R"({"plotter_models": [{"id": 4, "supported_features": [%1]}]})")
            .arg(feature)
            .toUtf8());
    QCOMPARE(models.size(), 1);
    const SupportedFeature &read = models.at(0)->feature;
    QCOMPARE(read.sw_ver, swVer);
    // Needed in addition to the comparison above, which would accept an empty string for a null
    // one.
    if (swVerNull)
        QVERIFY(read.sw_ver.isNull());
    QCOMPARE(read.media_layout_single, single);
    QCOMPARE(read.media_layout_multiple, multiple);
}

// The result has one entry per supported feature, not per model, and the model's own members are
// repeated in each. The four models here give 2 + 0 + 0 + 1 = 3 entries, since a missing or empty
// feature list leaves the model out.
void TestParser::plotterModelsOnePerFeature()
{
    const PlotterList models = m_parser->readPlotterModels(R"({"plotter_models": [
        {"thumb": "t1.png", "id": 11, "position": 2, "name": "Reef 7", "description": "7 inch",
         "supported_features": [{"sw_ver": "1.0"}, {"sw_ver": "2.0"}]},
        {"id": 12, "name": "No features"},
        {"id": 13, "name": "Empty features", "supported_features": []},
        {"id": 14.5, "position": "3", "name": 14, "supported_features": [{"sw_ver": "3.0"}]}]})");

    QCOMPARE(models.size(), 3);
    QCOMPARE(models.at(0)->id, 11);
    QCOMPARE(models.at(0)->thumb, QStringLiteral("t1.png"));
    QCOMPARE(models.at(0)->position, 2);
    QCOMPARE(models.at(0)->name, QStringLiteral("Reef 7"));
    QCOMPARE(models.at(0)->description, QStringLiteral("7 inch"));
    QCOMPARE(models.at(0)->feature.sw_ver, QStringLiteral("1.0"));
    QCOMPARE(models.at(1)->id, 11);
    QCOMPARE(models.at(1)->name, QStringLiteral("Reef 7"));
    QCOMPARE(models.at(1)->feature.sw_ver, QStringLiteral("2.0"));
    // Wrongly typed model members read as 0 and empty.
    QCOMPARE(models.at(2)->id, 0);
    QCOMPARE(models.at(2)->position, 0);
    QVERIFY(models.at(2)->name.isEmpty());
    QCOMPARE(models.at(2)->feature.sw_ver, QStringLiteral("3.0"));
}

// The permit is taken out of the reply and written again as indented JSON, so its layout does not
// depend on how the server spaced it. A missing permit, or one that is not an object, gives the
// text of an empty object.
void TestParser::permit_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QJsonObject>("permit");

    const QJsonObject permit {
        {"layer_id", "QF-1"}, {"device_id", "card"}, {"grant", QJsonObject {{"n", 3}}}};
    // The members stand in a different order here than in the expected object. QJsonObject keeps
    // its keys sorted, so both come out as the same text.
    QTest::newRow("permit object")
        << QByteArray(R"({"permit": {"device_id": "card", "grant": {"n": 3}, "layer_id": "QF-1"},
                         "other": 1})")
        << permit;
    QTest::newRow("no permit") << QByteArray(R"({"other": 1})") << QJsonObject();
    QTest::newRow("permit not an object") << QByteArray(R"({"permit": "p"})") << QJsonObject();
}

void TestParser::permit()
{
    QFETCH(QByteArray, body);
    QFETCH(QJsonObject, permit);
    const QByteArray text = m_parser->readPermit(body);
    // Compares the exact bytes, so a change of indentation or key order would fail here even if
    // the JSON meant the same.
    QCOMPARE(text, QJsonDocument(permit).toJson(QJsonDocument::Indented));
    QVERIFY(text.endsWith('\n'));
}

// The path splits at its last slash into folder and name, and the folder is kept as sent. The
// address is the base URL plus the cleaned path. The folder is shortened to start at the
// "shoalmap" directory only when the parser's layout is 1 and the product's is 2; the address
// keeps the full path even then.
void TestParser::productFilePaths_data()
{
    QTest::addColumn<int>("parserLayout");
    QTest::addColumn<int>("productLayout");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("urlPath"); // after base_url

    QTest::newRow("nested path") << 2 << 2 << "charts/lake/data.bin"
                                 << "data.bin"
                                 << "charts/lake"
                                 << "/charts/lake/data.bin";
    QTest::newRow("top-level file") << 2 << 2 << "data.bin"
                                    << "data.bin"
                                    << ""
                                    << "/data.bin";
    // The slash stays in the folder, but it must not be doubled where the path is joined to the
    // base URL.
    QTest::newRow("leading slash") << 2 << 2 << "/charts/data.bin"
                                   << "data.bin"
                                   << "/charts"
                                   << "/charts/data.bin";
    // In the address "a//b/../c.bin" becomes "/a/c.bin", because the double slash is merged and
    // "b/.." cancels out. The folder still has the raw text, so code that uses it has to cope with
    // ".." parts.
    QTest::newRow("address cleaned, folder not") << 2 << 2 << "a//b/../c.bin"
                                                 << "c.bin"
                                                 << "a//b/.."
                                                 << "/a/c.bin";
    QTest::newRow("single-product card shortens") << 1 << 2 << "x/y/shoalmap/z.dat"
                                                  << "z.dat"
                                                  << "shoalmap"
                                                  << "/x/y/shoalmap/z.dat";
    // The marker is found in any case and keeps its own spelling. What follows it stays, so
    // "lakes/42/SHOALMAP/deep" becomes "SHOALMAP/deep".
    QTest::newRow("shortening ignores case") << 1 << 2 << "lakes/42/SHOALMAP/deep/z.dat"
                                             << "z.dat"
                                             << "SHOALMAP/deep"
                                             << "/lakes/42/SHOALMAP/deep/z.dat";
    QTest::newRow("marker already first") << 1 << 2 << "Shoalmap/z.dat"
                                          << "z.dat"
                                          << "Shoalmap"
                                          << "/Shoalmap/z.dat";
    // With no marker directory in the path there is nothing to cut to, so the full folder stays.
    QTest::newRow("no marker") << 1 << 2 << "x/y/z.dat"
                               << "z.dat"
                               << "x/y"
                               << "/x/y/z.dat";
    QTest::newRow("multi-product card keeps path") << 2 << 2 << "x/y/shoalmap/z.dat"
                                                   << "z.dat"
                                                   << "x/y/shoalmap"
                                                   << "/x/y/shoalmap/z.dat";
    // Here the product's own layout is 1, so its folder is left alone although the parser's layout
    // is 1 as well.
    QTest::newRow("single-product layer keeps path") << 1 << 1 << "x/y/shoalmap/z.dat"
                                                     << "z.dat"
                                                     << "x/y/shoalmap"
                                                     << "/x/y/shoalmap/z.dat";
}

void TestParser::productFilePaths()
{
    QFETCH(int, parserLayout);
    QFETCH(int, productLayout);
    QFETCH(QString, file);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, urlPath);

    // Has to come before readProductFiles(), which works out the folders while it reads; a later
    // change of layout would not reach files already listed.
    m_parser->setMediaLayout(parserLayout);
    const product_ptr product = makeProduct(1, QStringLiteral("L-1"));
    product->properties.MediaLayout = productLayout;
    // Built from Qt JSON objects and not by text replacement, so the file path is escaped
    // correctly whatever it contains.
    const QJsonObject reply {
        {"base_url", "https://cdn.example/p/7"},
        {"files", QJsonArray {QJsonObject {{"file", file}, {"sha1", "ab12"}, {"size", 10}}}}};
    m_parser->readProductFiles(product, QJsonDocument(reply).toJson());

    QCOMPARE(product->base_url, QStringLiteral("https://cdn.example/p/7"));
    QCOMPARE(product->productFiles.size(), 1);
    const FileDetails &details = product->productFiles.at(0);
    QCOMPARE(details.name, name);
    QCOMPARE(details.folder, folder);
    QCOMPARE(details.url, QStringLiteral("https://cdn.example/p/7") + urlPath);
    QCOMPARE(details.sha1, QStringLiteral("ab12"));
}

// A size may be a JSON number or text made of digits, and must be a whole number that fits in 64
// bits. The rows above 2 and 4 GiB would fail if the value passed through a 32-bit type on its
// way.
void TestParser::productFileSizes_data()
{
    QTest::addColumn<QString>("size"); // JSON text
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("number") << "1234" << qint64(1234);
    QTest::newRow("text of digits") << R"("1234")" << qint64(1234);
    QTest::newRow("exactly 2 GiB") << "2147483648" << qint64(2147483648LL);
    QTest::newRow("above 4 GiB") << "5000000000" << qint64(5000000000LL);
    QTest::newRow("large text") << R"("6442450944")" << qint64(6442450944LL);
    QTest::newRow("zero") << "0" << qint64(0);
    // Not a size: -1, which the download refuses (never a file of 0 bytes).
    QTest::newRow("text not a number") << R"("12 MB")" << qint64(-1);
    QTest::newRow("null") << "null" << qint64(-1);
    QTest::newRow("beyond 64 bits") << "1e30" << qint64(-1);
    QTest::newRow("fraction") << "12.5" << qint64(-1);
    QTest::newRow("true") << "true" << qint64(-1);
    QTest::newRow("negative stays negative") << "-5" << qint64(-5);
}

void TestParser::productFileSizes()
{
    QFETCH(QString, size);
    QFETCH(qint64, bytes);

    const product_ptr product = makeProduct(1, QStringLiteral("L-1"));
    m_parser->readProductFiles(product, QStringLiteral(R"({"base_url": "http://h", "files": [
        {"file": "a.bin", "size": %1}, {"file": "b.bin", "size": 3221225472}]})")
                                            .arg(size)
                                            .toUtf8());
    QCOMPARE(product->productFiles.size(), 2);
    QCOMPARE(product->productFiles.at(0).size, bytes);
    // The second file is 3221225472 bytes, itself too large for a 32-bit int. The total is a plain
    // sum that includes the -1 of an unreadable size: "12 MB" gives 3221225471. A total alone thus
    // does not reveal a bad file; the sizes have to be checked one by one.
    QCOMPARE(product->downloadSize, bytes + 3221225472LL);
}

// A total that would leave the 64-bit range stops at the nearest limit instead of wrapping round.
// The large sizes are given as text because a double holds whole numbers exactly only up to 2^53.
void TestParser::productFileSizeTotal_data()
{
    QTest::addColumn<QString>("first"); // JSON texts
    QTest::addColumn<QString>("second");
    QTest::addColumn<qint64>("total");

    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    QTest::newRow("largest size plus one slice") << R"("9223372036854775807")"
                                                 << "4194305" << max;
    QTest::newRow("two sizes near the limit") << R"("9223372036854775000")"
                                              << R"("9223372036854775000")" << max;
    // The lower limit matters too, since negative sizes are kept as they are and go into the sum.
    QTest::newRow("smallest size minus one") << R"("-9223372036854775808")"
                                             << "-1" << min;
    // 9223372036854775806 + 1 is exactly the largest value, so this sum still fits and the limit
    // must not cut in too early.
    QTest::newRow("up to the limit exactly") << R"("9223372036854775806")"
                                             << "1" << max;
}

// The sizes come from the server; their total must never overflow.
void TestParser::productFileSizeTotal()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(qint64, total);

    const product_ptr product = makeProduct(1, QStringLiteral("L-1"));
    // The two-argument arg() fills both places in one pass, so text put in for %1 is not searched
    // again for %2.
    m_parser->readProductFiles(product, QStringLiteral(R"({"base_url": "http://h", "files": [
        {"file": "a.bin", "size": %1}, {"file": "b.bin", "size": %2}]})")
                                            .arg(first, second)
                                            .toUtf8());
    QCOMPARE(product->productFiles.size(), 2);
    QCOMPARE(product->downloadSize, total);
}

// Reading the files of a product starts over: list, base URL and total all come from the latest
// reply. The total is 4 and not 1 + 2 + 4 = 7. readProducts() differs in this, as it merges into
// what is already there.
void TestParser::productFilesReplacePreviousList()
{
    const product_ptr product = makeProduct(1, QStringLiteral("L-1"));
    m_parser->readProductFiles(product, R"({"base_url": "http://h", "files": [
        {"file": "a.bin", "size": 1}, {"file": "b.bin", "size": 2}]})");
    m_parser->readProductFiles(product, R"({"base_url": "http://g", "files": [
        {"file": "c.bin", "size": 4}]})");
    QCOMPARE(product->productFiles.size(), 1);
    QCOMPARE(product->productFiles.at(0).url, QStringLiteral("http://g/c.bin"));
    QCOMPARE(product->downloadSize, qint64(4));
}

// The feed entry used is the first "product" element directly below the root whose id matches
// exactly; the name of the root does not matter. If there is none, or the XML is not well formed,
// all four earlier values stay.
void TestParser::updateFeed_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QStringList>("values"); // version, name, download, info; null: unchanged

    const QByteArray product = R"(<product id="QuillfinMapvaleWIN" version="2.431"
        version_name="Spring" download_url="http://dl.example/2.431" info_url="http://i.example"/>)";
    const QStringList unchanged;
    const QStringList matched {"2.431", "Spring", "http://dl.example/2.431", "http://i.example"};
    QTest::newRow("matching product")
        << QByteArray("<?xml version=\"1.0\"?><versions>" + product + "</versions>") << matched;
    // Two decoys come first: a product with another id and an element with the right id but
    // another name. A second match after the real one must not replace it.
    QTest::newRow("first matching product wins")
        << QByteArray("<feed><product id=\"Other\" version=\"9.0\"/>"
                      "<item id=\"QuillfinMapvaleWIN\" version=\"8.0\"/>"
                      + product + "<product id=\"QuillfinMapvaleWIN\" version=\"3.0\"/></feed>")
        << matched;
    // Once a product matches, all four fields are overwritten, so a missing attribute clears the
    // earlier value instead of keeping it.
    QTest::newRow("missing attributes read empty")
        << QByteArray("<versions><product id=\"QuillfinMapvaleWIN\" version=\"3.0\"/></versions>")
        << QStringList {"3.0", "", "", ""};
    QTest::newRow("UTF-8 text") << QByteArray(
        "<versions><product id=\"QuillfinMapvaleWIN\" version=\"3.0\" "
        "version_name=\"Fr\xc3\xbchling\"/></versions>")
                                << QStringList {"3.0", QStringLiteral("Fr\u00fchling"), "", ""};
    QTest::newRow("product key compared exactly")
        << QByteArray("<versions><product id=\"quillfinmapvalewin\" version=\"9\"/></versions>")
        << unchanged;
    QTest::newRow("deeper product not used")
        << QByteArray("<versions><group>" + product + "</group></versions>") << unchanged;
    // The product element itself is complete, but the root is never closed. The values must be
    // taken over only after the whole feed has parsed, or this row would change them.
    QTest::newRow("malformed XML") << QByteArray("<versions>" + product) << unchanged;
    QTest::newRow("empty body") << QByteArray() << unchanged;
    QTest::newRow("JSON body") << QByteArray(R"({"version": "9"})") << unchanged;
}

void TestParser::updateFeed()
{
    QFETCH(QByteArray, feed);
    QFETCH(QStringList, values);

    const QStringList old {"old-version", "old-name", "old-download", "old-info"};
    user().feedVersion = old[0];
    user().feedVersionName = old[1];
    user().feedDownloadUrl = old[2];
    user().feedInfoUrl = old[3];
    m_parser->readUpdateFeed(feed);
    // An empty list stands for "unchanged", so it is replaced by the values set above, and the
    // same four comparisons serve both kinds of row.
    if (values.isEmpty())
        values = old;
    QCOMPARE(user().feedVersion, values[0]);
    QCOMPARE(user().feedVersionName, values[1]);
    QCOMPARE(user().feedDownloadUrl, values[2]);
    QCOMPARE(user().feedInfoUrl, values[3]);
}

// The version has to be text: the number 2.43 is not converted and reads as empty. Unknown members
// such as "extra" are left out of the result.
void TestParser::appInfo_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("values"); // name, version, copyright

    QTest::newRow("all keys") << QByteArray(R"({"product_name": "Quillfin Mapvale",
        "product_version": "2.430", "copyright_line1": "(c) Quillfin", "extra": "x"})")
                              << QStringList {"Quillfin Mapvale", "2.430", "(c) Quillfin"};
    QTest::newRow("no copyright") << QByteArray(
        R"({"product_name": "Q", "product_version": "1.2"})")
                                  << QStringList {"Q", "1.2", ""};
    QTest::newRow("version not text")
        << QByteArray(R"({"product_version": 2.43})") << QStringList {"", "", ""};
}

void TestParser::appInfo()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, values);

    user().appVersion = QStringLiteral("old");
    const StringMap info = m_parser->readAppInfo(body);
    // Checked because value() returns an empty string for an absent key too, so the comparisons
    // below could not tell a missing key from an empty one.
    QCOMPARE(info.size(), 3);
    QCOMPARE(info.value("product_name"), values[0]);
    QCOMPARE(info.value("product_version"), values[1]);
    QCOMPARE(info.value("copyright_line1"), values[2]);
    // The version is also stored on the user, and a reply without a usable one replaces "old" with
    // an empty string.
    QCOMPARE(user().appVersion, values[1]);
}

// The list has one name per feature, in reply order. A missing or wrongly typed name leaves an
// empty entry, so index 3 still belongs to the fourth feature.
void TestParser::lakeNames_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("names in feature order")
        << QByteArray(R"({"features": [{"properties": {"Lake_Name": "Mirren"}},
                                      {"properties": {"LayerID": "L2"}},
                                      {"properties": {"Lake_Name": 5}},
                                      {"properties": {"Lake_Name": "Tarn"}}]})")
        << QStringList {"Mirren", "", "", "Tarn"};
    QTest::newRow("empty features") << QByteArray(R"({"features": []})") << QStringList();
    QTest::newRow("not JSON") << QByteArray("Lake_Name") << QStringList();
}

void TestParser::lakeNames()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, names);
    QCOMPARE(m_parser->readLakeNames(body), names);
}

// Unlike readLayers(), this returns the properties and needs no products on the user. The maps
// hold just the two ids: STATE is dropped, and a missing LakeGroupID is entered as empty text. The
// layers keep the order of the reply, with L-2 before L-1.
void TestParser::layerPropertyMaps()
{
    const QList<StringMap> layers = m_parser->readLayerProperties(R"({"features": [
        {"properties": {"LayerID": "L-2", "LakeGroupID": "G1", "STATE": "MN"}},
        {"properties": {"LayerID": "L-1"}}]})");
    QCOMPARE(layers.size(), 2);
    QCOMPARE(layers.at(0), (StringMap {{"LakeGroupID", "G1"}, {"LayerID", "L-2"}}));
    QCOMPARE(layers.at(1), (StringMap {{"LakeGroupID", ""}, {"LayerID", "L-1"}}));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestParser)
#include "tst_Parser.moc"
