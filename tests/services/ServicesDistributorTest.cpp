// The stamping server's distributor side: upload authorisation and its session
// cookie, SKU checks, streamed uploads with size and SHA-1 checks, key refusals,
// activation, and the whole path of an uploaded product to a download.

#include "HttpProbe.h"
#include "ServiceFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Builds a GeoJSON collection with one point feature whose LayerID is the SKU. The same form
// serves SKU checks, activation and the creation of products; the download test reads MediaLayout
// 2 back from the layer.
QJsonObject collection(const QString &sku)
{
    const QJsonObject feature {
        {"type", "Feature"},
        {"properties", QJsonObject {{"LayerID", sku},
                                    {"Lake_Name", "Uploaded " + sku},
                                    {"COUNTY", "Cass"},
                                    {"STATE", "MN"},
                                    {"LakeGroupID", "NORTH-ARROWHEAD"},
                                    {"MediaLayout", 2}}},
        {"geometry", QJsonObject {{"type", "Point"}, {"coordinates", QJsonArray {-94.2, 46.9}}}}};
    return {{"type", "FeatureCollection"}, {"features", QJsonArray {feature}}};
}

QByteArray document(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The address part of an upload key, encoded as the client sends it.
QString keyPath(const char *verb, const QString &key)
{
    // Percent-encoding covers the slashes too, so "QD7-A/a.dat" becomes "QD7-A%2Fa.dat" and the
    // key stays one segment of the address. Both values go in with a single arg() call, so an
    // escape such as %2F is not taken for a placeholder.
    return QStringLiteral("/v004/%1/%2")
        .arg(QLatin1String(verb), QString::fromLatin1(QUrl::toPercentEncoding(key)));
}

// Makes repeatable bytes that depend on their position, so swapped or shifted blocks show up in
// the digest. With seed 'q' (113), byte 0 is 113 and byte 1 is 120; byte 512 is 113 + 3584 + 1,
// which wraps to 114. The shift moves the pattern on by one every 512 bytes, and the whole repeats
// after 128 KiB.
QByteArray content(int size, char seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + (i >> 9));
    return bytes;
}

// Lower-case hex, and the tests compare it exactly, so the services must report digests in the
// same case.
QString sha1(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

} // namespace

// The tests share one running server, so uploads and activations outlast the test that made them.
// Tests that store something therefore use a SKU of their own, such as QD7-STREAM or QD7-TRIAL; a
// new test should do the same. Probes are created per test, which keeps session cookies from
// carrying over.
class ServicesDistributorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void authorisationSetsSessionCookie();
    void forgedTokenIsRefused_data();
    void forgedTokenIsRefused();
    void requestsWithoutCookieAreRefused_data();
    void requestsWithoutCookieAreRefused();
    void cookieComesBackOnlyToStampingServer();
    void checkSku_data();
    void checkSku();
    void uploadStreamsToDisk();
    void unsafeKeysAreRefused_data();
    void unsafeKeysAreRefused();
    void activationRefusals_data();
    void activationRefusals();
    void uploadedProductCanBeDownloaded();
    void oversizedUploadIsRefused();

private:
    ServiceFixture m_services;
};

void ServicesDistributorTest::initTestCase()
{
    // Qt Test runs none of the tests if this fails.
    QVERIFY(m_services.start());
}

void ServicesDistributorTest::authorisationSetsSessionCookie()
{
    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword)
                 .isEmpty());
    // The token is sent by hand instead of through authoriseDistributor(), because that returns
    // just a bool and the reply itself is examined here.
    const HttpResult reply = http.put("/v004/auth", document(http.distributorToken()));
    QCOMPARE(reply.status, 200);
    // The keys and SKUs this account may upload and activate in the tests below start with this
    // prefix.
    QCOMPARE(reply.json().value("sku_prefix").toString(), QString("QD7-"));
    QCOMPARE(reply.json().value("id").toString(), QString("QD-0007"));
    QVERIFY(reply.json().value("date").toString().contains('T'));

    const QList<QNetworkCookie> cookies =
        http.manager().cookieJar()->cookiesForUrl(QUrl(http.url("/v004/check_sku")));
    // The jar hands out cookies that match the address, so this also shows that the cookie's path
    // covers the /v004 calls.
    QCOMPARE(cookies.size(), 1);
    QCOMPARE(cookies.first().name(), QByteArray("riridi_session"));
    QVERIFY(cookies.first().isHttpOnly());
    QCOMPARE(cookies.first().path(), QString("/v004"));
    // These services run over plain HTTP; a cookie marked secure would not be sent back to them.
    QVERIFY(!cookies.first().isSecure());
}

void ServicesDistributorTest::forgedTokenIsRefused_data()
{
    QTest::addColumn<QString>("change");
    // The last column picks the branch in the test that alters a genuine token.
    QTest::newRow("data of another account") << "data";
    QTest::newRow("signature altered") << "signature";
    QTest::newRow("empty document") << "empty";
}

void ServicesDistributorTest::forgedTokenIsRefused()
{
    QFETCH(QString, change);
    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword)
                 .isEmpty());
    QJsonObject token = http.distributorToken();
    // Puts another account's e-mail in the signed data but keeps the old signature, so the two no
    // longer belong together.
    if (change == "data")
        token.insert("data", QString::fromLatin1(
                                 QJsonDocument(QJsonObject {{"email", ServiceFixture::ownerEmail},
                                                            {"distributor_id", "QD-0007"}})
                                     .toJson(QJsonDocument::Compact)
                                     .toBase64()));
    else if (change == "signature")
        token.insert("signature", QString(64, '0'));
    else
        token = QJsonObject();
    const HttpResult reply = http.put("/v004/auth", document(token));
    QCOMPARE(reply.status, 403);
    QVERIFY(!reply.message().isEmpty());
    // A refusal must not hand out a session.
    QVERIFY(reply.header("Set-Cookie").isEmpty());
}

void ServicesDistributorTest::requestsWithoutCookieAreRefused_data()
{
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("staleCookie");
    // Two passes over five requests give ten rows: once with no cookie and once with one the
    // server did not issue.
    for (bool stale : {false, true}) {
        const char *how = stale ? "stale cookie" : "no cookie";
        QTest::addRow("check_sku, %s", how) << "POST"
                                            << "/v004/check_sku" << stale;
        QTest::addRow("activate, %s", how) << "POST"
                                           << "/v004/activate" << stale;
        QTest::addRow("size, %s", how) << "GET" << keyPath("size", "QD7-A/a.dat") << stale;
        QTest::addRow("sha1, %s", how) << "GET" << keyPath("sha1", "QD7-A/a.dat") << stale;
        QTest::addRow("put, %s", how) << "PUT" << keyPath("put", "QD7-A/a.dat") << stale;
    }
}

void ServicesDistributorTest::requestsWithoutCookieAreRefused()
{
    QFETCH(QString, verb);
    QFETCH(QString, path);
    QFETCH(bool, staleCookie);
    HttpProbe http(m_services);
    if (staleCookie) {
        // Has the right name and path, so the jar sends it, but a made-up value.
        // setCookiesFromUrl() fills in the host from the address.
        QNetworkCookie cookie("riridi_session", QByteArray(48, 'a'));
        cookie.setPath("/v004");
        http.manager().cookieJar()->setCookiesFromUrl({cookie}, QUrl(http.url("/v004/")));
    }
    // The PUT carries a body of 5000 bytes, so the refusal also has to cope with data that comes
    // with the request.
    const HttpResult reply = verb == "GET" ? http.get(path)
                             : verb == "PUT"
                                 ? http.put(path, content(5000, 'x'))
                                 : http.postBytes(path, document(collection("QD7-NEW")));
    QCOMPARE(reply.status, 401);
    QVERIFY(!reply.message().isEmpty());
    // Holds on the shared server because no other test uploads this key successfully.
    QVERIFY(!QFile::exists(m_services.stateDir() + "/uploads/QD7-A/a.dat"));
}

void ServicesDistributorTest::cookieComesBackOnlyToStampingServer()
{
    HttpProbe http(m_services);
    // Earlier tests have filled the log of the shared server, and the comparison below expects
    // exactly the requests made here.
    QVERIFY(m_services.clearRequestLog());
    QCOMPARE(http.postBytes("/v004/check_sku", document(collection("QD7-LOG"))).status, 401);
    // Makes two requests, the login and then /v004/auth, which is why both appear in the expected
    // list.
    QVERIFY(http.authoriseDistributor());
    QCOMPARE(http.postBytes("/v004/check_sku", document(collection("QD7-LOG"))).status, 200);
    QCOMPARE(http.post("/apis/GetProducts.json", http.storeBody()).status, 200);

    QStringList seen;
    // Reduces each log entry to path, status and whether a cookie came with it, for example
    // "/v004/check_sku 401 -".
    for (const QJsonValue &value : m_services.requestLog()) {
        const QJsonObject entry = value.toObject();
        seen << QStringLiteral("%1 %2 %3")
                    .arg(entry.value("path").toString())
                    .arg(entry.value("status").toInt())
                    .arg(entry.value("cookie").toBool() ? "cookie" : "-");
    }
    // The cookie appears just on the second SKU check. The last request goes to the same host, but
    // /apis lies outside the cookie's path /v004, so the jar holds it back.
    QCOMPARE(seen, (QStringList {"/v004/check_sku 401 -", "/apis/Login 200 -", "/v004/auth 200 -",
                                 "/v004/check_sku 200 cookie", "/apis/GetProducts.json 200 -"}));
}

void ServicesDistributorTest::checkSku_data()
{
    QTest::addColumn<QString>("sku");
    QTest::addColumn<int>("status");
    QTest::newRow("new SKU") << "QD7-FRESH-1" << 200;
    // A SKU already in the catalogue is a conflict (409), and the message must name it.
    QTest::newRow("SKU of a catalogue layer") << "QF-NA-TALLIS" << 409;
}

void ServicesDistributorTest::checkSku()
{
    QFETCH(QString, sku);
    QFETCH(int, status);
    HttpProbe http(m_services);
    QVERIFY(http.authoriseDistributor());
    const HttpResult reply = http.postBytes("/v004/check_sku", document(collection(sku)));
    QCOMPARE(reply.status, status);
    if (status != 200)
        QVERIFY(reply.message().contains(sku));
}

void ServicesDistributorTest::uploadStreamsToDisk()
{
    HttpProbe http(m_services);
    QVERIFY(http.authoriseDistributor());
    const QString key = "QD7-STREAM/Shoalmap/stream.shm";
    // Both queries give 404 before the upload, so the answers further down can come from nothing
    // but this upload.
    QCOMPARE(http.get(keyPath("size", key)).status, 404);
    QCOMPARE(http.get(keyPath("sha1", key)).status, 404);

    // Several MiB, so the body arrives in many pieces and goes to disk in blocks.
    const QByteArray bytes = content(9 * 1024 * 1024 + 123, 'q');
    QTemporaryDir local;
    QFile file(local.filePath("stream.shm"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Flushes the bytes to disk before putFile() opens the file again by name.
    file.close();
    const HttpResult put = http.putFile(keyPath("put", key), file.fileName());
    QCOMPARE(put.status, 200);

    const HttpResult size = http.get(keyPath("size", key));
    QCOMPARE(size.status, 200);
    // JSON numbers are read as doubles, which hold whole numbers of this size (9437307) exactly.
    QCOMPARE(qint64(size.json().value("result").toDouble()), qint64(bytes.size()));
    const HttpResult digest = http.get(keyPath("sha1", key));
    QCOMPARE(digest.status, 200);
    QCOMPARE(digest.json().value("sha1").toString(), sha1(bytes));

    // The encoded slashes of the key become folders again below uploads.
    QFile stored(m_services.stateDir() + "/uploads/" + key);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll() == bytes);

    // A second upload replaces the file; nothing temporary is left behind.
    const QByteArray smaller = content(1000, 'r');
    QCOMPARE(http.put(keyPath("put", key), smaller).status, 200);
    QCOMPARE(http.get(keyPath("sha1", key)).json().value("sha1").toString(), sha1(smaller));
    QStringList names;
    // Hidden files are listed as well, so a temporary file with a leading dot would be found.
    for (QDirIterator it(m_services.stateDir() + "/uploads/QD7-STREAM", QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        names << QFileInfo(it.next()).fileName();
    QCOMPARE(names, QStringList {"stream.shm"});
}

// A malformed key gives 400, and a well-formed one outside the account's prefix gives 403. The
// form takes precedence: "../escape.dat" lacks the prefix too, yet is a 400.
void ServicesDistributorTest::unsafeKeysAreRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("status");
    QTest::newRow("parent folder") << "../escape.dat" << 400;
    // Starts with an allowed SKU, so a check of the prefix alone would accept it. The first ".."
    // leads back to the uploads folder and the second one out of it.
    QTest::newRow("out of the SKU and the folder") << "QD7-A/../../escape.dat" << 400;
    QTest::newRow("absolute path") << "/tmp/escape.dat" << 400;
    QTest::newRow("empty part") << "QD7-A//escape.dat" << 400;
    QTest::newRow("dot part") << "QD7-A/./escape.dat" << 400;
    QTest::newRow("backslashes") << "QD7-A\\..\\..\\escape.dat" << 400;
    QTest::newRow("control character") << "QD7-A/esc\x01ape.dat" << 400;
    QTest::newRow("another distributor's SKU") << "OTHER-1/escape.dat" << 403;
}

void ServicesDistributorTest::unsafeKeysAreRefused()
{
    QFETCH(QString, key);
    QFETCH(int, status);
    HttpProbe http(m_services);
    QVERIFY(http.authoriseDistributor());
    // Reading the size or digest must refuse the key just as the upload does, or the answers would
    // tell about files outside the uploads.
    for (const char *verb : {"put", "size", "sha1"}) {
        const HttpResult reply = qstrcmp(verb, "put") == 0
                                     ? http.put(keyPath(verb, key), content(20000, 'e'))
                                     : http.get(keyPath(verb, key));
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.message().isEmpty());
    }
    // Nothing was written anywhere.
    QDirIterator it(QFileInfo(m_services.stateDir()).absolutePath(), {"escape.dat"}, QDir::Files,
                    QDirIterator::Subdirectories);
    // The search starts in the folder that holds the state folder, so it also finds a file that
    // climbed one level out of the state folder.
    QVERIFY(!it.hasNext());
    // The connection is still usable after the refusal.
    QCOMPARE(http.get("/versions.xml").status, 200);
}

void ServicesDistributorTest::activationRefusals_data()
{
    QTest::addColumn<QString>("sku");
    QTest::addColumn<int>("status");
    // The SKU has the right prefix but no files, which gives 400. The other two fail on the prefix
    // with 403, even the catalogue SKU that the SKU check answers with 409.
    QTest::newRow("nothing uploaded") << "QD7-EMPTY" << 400;
    QTest::newRow("another distributor's SKU") << "OTHER-2" << 403;
    QTest::newRow("SKU of a catalogue layer") << "QF-NA-TALLIS" << 403;
}

void ServicesDistributorTest::activationRefusals()
{
    QFETCH(QString, sku);
    QFETCH(int, status);
    HttpProbe http(m_services);
    QVERIFY(http.authoriseDistributor());
    const HttpResult reply = http.postBytes("/v004/activate", document(collection(sku)));
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.message().isEmpty());
    // A refused activation must leave the catalogue as it was: QD7-EMPTY and OTHER-2 are still
    // free (200), while the QF- SKU was taken before (409). OTHER-2 also shows that the SKU check
    // does not refuse a foreign prefix.
    QCOMPARE(http.postBytes("/v004/check_sku", document(collection(sku))).status,
             sku.startsWith("QF-") ? 409 : 200);
}

// Follows one product through both sides: upload, check and activation on the stamping server,
// then creation, card activation and permit at the store, and back to the stamping server for the
// file list and the download. The steps depend on each other and cannot be reordered freely.
void ServicesDistributorTest::uploadedProductCanBeDownloaded()
{
    HttpProbe http(m_services);
    QVERIFY(http.authoriseDistributor());
    const QString sku = "QD7-TRIAL";
    const QByteArray chart = content(5 * 1024 * 1024 + 9, 'c');
    const QByteArray lakes = "Trial Lake\n";
    // The files go up first, because activating a SKU with nothing uploaded is refused with 400.
    QCOMPARE(http.put(keyPath("put", sku + "/Shoalmap/trial.shm"), chart).status, 200);
    QCOMPARE(http.put(keyPath("put", sku + "/lakes/lakelist.txt"), lakes).status, 200);
    QCOMPARE(http.postBytes("/v004/check_sku", document(collection(sku))).status, 200);
    QCOMPARE(http.postBytes("/v004/activate", document(collection(sku))).status, 200);
    // Activation takes the SKU, so the check that gave 200 two lines up now gives 409, and so does
    // a second activation.
    QCOMPARE(http.postBytes("/v004/check_sku", document(collection(sku))).status, 409);
    QCOMPARE(http.postBytes("/v004/activate", document(collection(sku))).status, 409);

    const QJsonArray skus = m_services.catalogueState().value("skus_activated").toArray();
    // Expects the newest activation at the end of the list, since other SKUs may stand before it.
    QCOMPARE(skus.last().toObject().value("sku").toString(), sku);

    // The layer is described with room for its files.
    const HttpResult layer = http.get("/v004/layer/" + sku);
    QCOMPARE(layer.status, 200);
    const QJsonObject properties =
        layer.json().value("features").toArray().first().toObject().value("properties").toObject();
    // disk_size counts MiB. The files hold 5242889 + 11 = 5242900 bytes, 20 more than 5 MiB, so a
    // size rounded down to 5 would fail.
    QVERIFY(properties.value("disk_size").toDouble() * 1048576 >= chart.size() + lakes.size());
    QCOMPARE(properties.value("MediaLayout").toInt(), 2);

    // Replacing an upload afterwards does not change the activated product.
    QCOMPARE(http.put(keyPath("put", sku + "/Shoalmap/trial.shm"), content(100, 'z')).status, 200);

    const HttpResult created = http.post("/apis/CreateDistributorProducts",
                                         http.storeBody({{"products", collection(sku)}}));
    QCOMPARE(created.status, 200);
    // One body serves both calls, so the permit is asked for the same device and layer that were
    // just activated.
    const QJsonObject card = http.storeBody({{"device_id", "CARD-D"}, {"layer_id", sku}});
    QCOMPARE(http.post("/apis/Activate.json", card).status, 200);
    const HttpResult permit = http.post("/apis/GetPermit.json", card);
    QCOMPARE(permit.status, 200);
    // The permit goes back as its own document, without the session id or API key: this call takes
    // the permit in place of a store login.
    const HttpResult files =
        http.postBytes("/v004/get_product", document(permit.json().value("permit").toObject()));
    QCOMPARE(files.status, 200);
    QMap<QString, QString> digests;
    // Keyed by file name, so the order of the list does not matter; a missing file gives an empty
    // digest and fails the comparison.
    for (const QJsonValue &value : files.json().value("files").toArray())
        digests.insert(value.toObject().value("file").toString(),
                       value.toObject().value("sha1").toString());
    // Compared with the chart uploaded before activation, not with the 100 bytes that replaced it
    // afterwards.
    QCOMPARE(digests.value("Shoalmap/trial.shm"), sha1(chart));
    QCOMPARE(digests.value("lakes/lakelist.txt"), sha1(lakes));
    // base_url is a full address, but get() puts the probe's own base in front, so that part is
    // cut off here.
    const QString base = files.json().value("base_url").toString().mid(m_services.baseUrl().size());
    const HttpResult download = http.get(base + "/Shoalmap/trial.shm");
    QCOMPARE(download.status, 200);
    QVERIFY(download.body == chart);
}

// Starts services of its own, because the limit is a start option and the shared server runs
// without this one.
void ServicesDistributorTest::oversizedUploadIsRefused()
{
    ServiceFixture services;
    ServiceFixture::Options options;
    options.extraArgs = QStringList {"--max-upload-bytes", "100000"};
    QVERIFY(services.start(options));
    HttpProbe http(services);
    QVERIFY(http.authoriseDistributor());
    // The limit is inclusive: 100000 bytes pass and 100001 are refused with 413.
    QCOMPARE(http.put(keyPath("put", "QD7-BIG/small.dat"), content(100000, 's')).status, 200);
    const HttpResult reply = http.put(keyPath("put", "QD7-BIG/big.dat"), content(100001, 'b'));
    QCOMPARE(reply.status, 413);
    QVERIFY(reply.message().contains("100000"));
    // Nothing may be left under the final name, not even the part that arrived before the refusal.
    QVERIFY(!QFile::exists(services.stateDir() + "/uploads/QD7-BIG/big.dat"));
}

// Runs the tests with a core application and no GUI; the probe needs its event loop to wait for
// replies.
QTEST_GUILESS_MAIN(ServicesDistributorTest)
#include "ServicesDistributorTest.moc"
