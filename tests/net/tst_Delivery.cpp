// The delivery requests: permit and product files, activation for a card, layer
// details, and the update feed.

#include "MessageBoxAnswerer.h"
#include "NetTestSupport.h"
#include "ServiceFixture.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QtTest>

// The tests share one set of running services, and an activation made by one stays there. They
// stay independent because ownerWithNewCard gives each its own card identity, and init clears
// faults and the request log.
class DeliveryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void permitGivesProductFiles();
    void singleProductCardShortensPaths();
    void permitFailure_data();
    void permitFailure();
    void activationForCard();
    void activationFailure();
    void layerDetails_data();
    void layerDetails();
    void layerDetailsFailure();
    void updateFeed();
    void updateFeedFailure();

private:
    ServiceFixture m_services;
};

void DeliveryTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    // Started without options, so these tests run on the fixture's default data, unlike the
    // catalogue tests, which write their own.
    QVERIFY(m_services.start());
}

// Runs before each test function and data row. Setting up a client logs requests again after this,
// so tests that count the whole log clear it once more.
void DeliveryTest::init()
{
    QVERIFY(m_services.clearFaults());
    QVERIFY(m_services.clearRequestLog());
}

void DeliveryTest::permitGivesProductFiles()
{
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    const product_ptr product = productByLayer(*client, "QF-NA-MERROW-2D");
    QVERIFY(product);
    // The permit request names the card, so the permit tests activate the product for that card
    // first.
    QCOMPARE(client->connections->activate(product), 0);
    // Made after the set-up, right before the call whose boxes are checked.
    MessageBoxAnswerer boxes;

    QCOMPARE(client->connections->getPermit(product), 0);

    QCOMPARE(boxes.count(), 0);
    QVERIFY(product->base_url.startsWith(m_services.baseUrl()));
    // A reference into the product, filled by getPermit; it stays valid because product holds the
    // record for the whole test.
    const QVector<FileDetails> &files = product->productFiles;
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.at(0).name, QStringLiteral("merrow_hd.shm"));
    QCOMPARE(files.at(0).folder, QStringLiteral("Shoalmap/merrow"));
    // The address is base_url, folder and name joined with slashes, which holds here because the
    // folder was not shortened.
    QCOMPARE(files.at(0).url, product->base_url + "/Shoalmap/merrow/merrow_hd.shm");
    QCOMPARE(files.at(0).size, qint64(9449817));
    // A SHA-1 digest is 20 bytes, so 40 characters when written in hex.
    QCOMPARE(files.at(0).sha1.size(), 40);
    QCOMPARE(files.at(1).name, QStringLiteral("merrow_hd.idx"));
    QCOMPARE(files.at(1).size, qint64(4113));
    QCOMPARE(files.at(2).name, QStringLiteral("lakelist.txt"));
    QCOMPARE(files.at(2).folder, QStringLiteral("lakes"));
    // The text is 11 characters and a two-byte line end, 13 bytes in all.
    QCOMPARE(files.at(2).size, qint64(QByteArray("Lake Merrow\r\n").size()));
    qint64 total = 0;
    for (const FileDetails &file : files)
        total += file.size;
    // The download size is the sum over the files: 9449817 + 4113 + 13 = 9453943 bytes.
    QCOMPARE(product->downloadSize, total);

    // The permit reaches the stamping server exactly as the store issued it.
    const QJsonArray log = m_services.requestLog();
    // One getPermit call makes two requests in turn: the permit from the store, then the file list
    // from the stamping server.
    const QJsonArray permits = requestsTo(log, "POST", "^/apis/GetPermit.json$");
    QCOMPARE(permits.size(), 1);
    // Compared as a whole object, so a missing, extra or renamed field in the permit request fails
    // here.
    QCOMPARE(permits.at(0).toObject().value("body").toObject(),
             (QJsonObject {{"session_id", client->user->sessionId},
                           {"api_key", client->user->apiKey},
                           {"device_id", client->user->cardIdentity},
                           {"layer_id", "QF-NA-MERROW-2D"}}));
    const QJsonArray fileLists = requestsTo(log, "POST", "^/v004/get_product$");
    QCOMPARE(fileLists.size(), 1);
    QVERIFY(!fileLists.at(0).toObject().value("body").toObject().isEmpty());
    QCOMPARE(
        fileLists.at(0).toObject().value("headers").toObject().value("Content-Type").toString(),
        QStringLiteral("application/json"));
}

void DeliveryTest::singleProductCardShortensPaths()
{
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    const product_ptr product = productByLayer(*client, "QF-NA-TALLIS");
    QVERIFY(product);
    QCOMPARE(product->properties.MediaLayout, 2);
    // The product's own layout is 2 and the client's is set to 1. It has to be set before
    // getPermit, which works out the folders.
    client->connections->setMediaLayout(1);
    QCOMPARE(client->connections->activate(product), 0);

    QCOMPARE(client->connections->getPermit(product), 0);

    const FileDetails &chart = product->productFiles.at(0);
    // The leading Tallis folder is dropped from where the file goes on the card, but the address
    // keeps it, because the server still stores the file under the full path.
    QCOMPARE(chart.folder, QStringLiteral("Shoalmap"));
    QCOMPARE(chart.name, QStringLiteral("tallis.shm"));
    QCOMPARE(chart.url, product->base_url + "/Tallis/Shoalmap/tallis.shm");
}

void DeliveryTest::permitFailure_data()
{
    // The path decides which of getPermit's two requests fails; the result is what getPermit
    // returns; a null message means that no box may appear.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    // The services send no message of their own in this row, so the box falls back to the client's
    // text for this step.
    QTest::newRow("permit error") << "^/apis/GetPermit.json$"
                                  << QJsonObject {{"kind", "status"}, {"status", 500}}
                                  << int(QNetworkReply::InternalServerError)
                                  << "Error 500: Error requesting Permit";
    QTest::newRow("files error") << "^/v004/get_product$"
                                 << QJsonObject {{"kind", "status"}, {"status", 404}}
                                 << int(QNetworkReply::ContentNotFoundError)
                                 << "Error 404: Error requesting for product data";
    // When the server does send a message, it takes the place of the fallback text, after the same
    // "Error 403: " start.
    QTest::newRow("files with server text")
        << "^/v004/get_product$"
        << QJsonObject {{"kind", "status"}, {"status", 403}, {"message", "Permit expired"}}
        << int(QNetworkReply::ContentAccessDenied) << "Error 403: Permit expired";
    // The server's text shows as written: a link in it is no link.
    QTest::newRow("files with server text holding markup")
        << "^/v004/get_product$"
        << QJsonObject {{"kind", "status"},
                        {"status", 403},
                        {"message", "<a href=\"http://elsewhere.example/\">Renew</a> <b>now</b>"}}
        << int(QNetworkReply::ContentAccessDenied)
        << "Error 403: <a href=\"http://elsewhere.example/\">Renew</a> <b>now</b>";
    // A status other than 200 that Qt does not count as an error still fails.
    QTest::newRow("permit answered 204")
        << "^/apis/GetPermit.json$" << QJsonObject {{"kind", "status"}, {"status", 204}}
        << int(QNetworkReply::UnknownServerError) << "Error 204: Error requesting Permit";
    // Qt reports no error for 201, so the client has to supply an error code itself,
    // UnknownServerError; the server's message is still preferred.
    QTest::newRow("permit answered 201 with a message")
        << "^/apis/GetPermit.json$"
        << QJsonObject {{"kind", "status"}, {"status", 201}, {"message", "Queued"}}
        << int(QNetworkReply::UnknownServerError) << "Error 201: Queued";
    // The same rule holds for the second request: 304 is no error to Qt, yet the file list did not
    // come.
    QTest::newRow("files answered 304")
        << "^/v004/get_product$" << QJsonObject {{"kind", "status"}, {"status", 304}}
        << int(QNetworkReply::UnknownServerError) << "Error 304: Error requesting for product data";
    // Without a status the request reads as done, and the file list stays as it was.
    QTest::newRow("permit no status")
        << "^/apis/GetPermit.json$" << QJsonObject {{"kind", "close"}, {"count", DropEveryAttempt}}
        << 0 << QString();
    // Here the permit arrived and only the file list is lost, yet the outcome is the same as when
    // the permit itself is lost: 0, no files, no box.
    QTest::newRow("files no status")
        << "^/v004/get_product$" << QJsonObject {{"kind", "close"}, {"count", DropEveryAttempt}}
        << 0 << QString();
}

void DeliveryTest::permitFailure()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, fault);
    QFETCH(int, result);
    QFETCH(QString, message);
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    const product_ptr product = productByLayer(*client, "QF-NA-MERROW-2D");
    // Done before the fault is armed, so that only getPermit's own requests can meet it.
    QCOMPARE(client->connections->activate(product), 0);
    fault.insert("path", path);
    QVERIFY(m_services.armFault(fault));
    MessageBoxAnswerer boxes;

    QCOMPARE(client->connections->getPermit(product), result);

    // The product was freshly loaded and never had files. Since some rows return 0, the result
    // alone does not tell whether there is anything to download.
    QVERIFY(product->productFiles.isEmpty());
    QCOMPARE(boxes.count(), message.isNull() ? 0 : 1);
    if (!message.isNull()) {
        // Compares the text as the user sees it, not as it was set: if the box read the message as
        // markup, the tags would be missing here.
        QCOMPARE(boxes.last().shownText, message);
        QVERIFY(!boxes.last().hasLink);
    }
}

void DeliveryTest::activationForCard()
{
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    const product_ptr product = productByLayer(*client, "QF-SP-ORRIN-2D");
    // The starting state matters: with the product already activated or a card already listed, the
    // checks after the call would prove nothing.
    QVERIFY(!product->activated);
    QVERIFY(product->device_ids.isEmpty());
    const QString first = client->user->cardIdentity;
    MessageBoxAnswerer boxes;

    QCOMPARE(client->connections->activate(product), 0);

    QVERIFY(product->activated);
    // The card joins the product's devices at once, as the store now lists it, so
    // that the next delivery to this card needs no activation.
    QCOMPARE(product->device_ids, QStringList {first});
    QCOMPARE(boxes.count(), 0);
    const QJsonArray requests =
        requestsTo(m_services.requestLog(), "POST", "^/apis/Activate.json$");
    // Counted before the later activations in this test, so exactly one request belongs to the
    // first card.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).toObject().value("body").toObject().value("device_id").toString(),
             first);

    // A second card joins beside the first; the same card again is listed once.
    const QString second = client->user->mediaMarker + QStringLiteral("SECOND-CARD");
    // activate reads the card from the user record, so changing the identity there is enough to
    // act as another card.
    client->user->cardIdentity = second;
    QCOMPARE(client->connections->activate(product), 0);
    QCOMPARE(product->device_ids, (QStringList {first, second}));
    // Activating the same card again succeeds and leaves the list at two entries; the order stays
    // that of the first activations.
    QCOMPARE(client->connections->activate(product), 0);
    QCOMPARE(product->device_ids, (QStringList {first, second}));

    // What the store lists after a new sign-in is the same.
    client->user->products.clear();
    QCOMPARE(client->connections->getProducts(), 0);
    QCOMPARE(productByLayer(*client, "QF-SP-ORRIN-2D")->device_ids, (QStringList {first, second}));
}

void DeliveryTest::activationFailure()
{
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    const product_ptr product = productByLayer(*client, "QF-SP-PELLOW");
    // Set by hand to a known state, so that a true value afterwards could only come from the calls
    // below.
    product->activated = false; // for this card
    // Another card is listed already, so the test can tell a list left alone from one that was
    // cleared or extended.
    const QStringList devices {client->user->mediaMarker + QStringLiteral("OTHER-CARD")};
    product->device_ids = devices;
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    QVERIFY(m_services.armFault(
        {{"path", "^/apis/Activate.json$"}, {"kind", "status"}, {"status", 500}}));
    QCOMPARE(client->connections->activate(product), int(QNetworkReply::InternalServerError));
    QVERIFY(!product->activated);
    QCOMPARE(product->device_ids, devices);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, QStringLiteral("Error 500: Error activating Product"));
    QCOMPARE(log.linesContaining("Error Activating Product:").size(), 1);

    // Without an answer: not activated for the card, and nothing shown.
    QVERIFY(m_services.armFault(
        {{"path", "^/apis/Activate.json$"}, {"kind", "close"}, {"count", DropEveryAttempt}}));
    // The result is 0 although nothing was activated. Callers have to look at product->activated,
    // since the result does not tell this case from success.
    QCOMPARE(client->connections->activate(product), 0);
    QVERIFY(!product->activated);
    QCOMPARE(product->device_ids, devices);
    // Still the one box of the first failure; the count runs on through the test.
    QCOMPARE(boxes.count(), 1);
}

void DeliveryTest::layerDetails_data()
{
    // One id goes to /layer/ and several to /layers/, with the ids joined by slashes in the order
    // given.
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("path");
    QTest::newRow("one") << QStringList {"QF-NA-TALLIS"} << "/v004/layer/QF-NA-TALLIS";
    QTest::newRow("several") << QStringList {"QF-NA-TALLIS", "QF-SP-PELLOW"}
                             << "/v004/layers/QF-NA-TALLIS/QF-SP-PELLOW";
}

void DeliveryTest::layerDetails()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, path);
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    // ownerWithNewCard has just signed in and loaded products, layers included. Without this the
    // whole-log count below would be above one.
    QVERIFY(m_services.clearRequestLog());
    MessageBoxAnswerer boxes;

    const QByteArray details = client->connections->getLayerDetails(ids);

    // A null array is how getLayerDetails reports failure, as there is no error code to return.
    QVERIFY(!details.isNull());
    QCOMPARE(boxes.count(), 0);
    QStringList layerIds;
    for (const QJsonValue &feature :
         QJsonDocument::fromJson(details).object().value("features").toArray())
        layerIds.append(
            feature.toObject().value("properties").toObject().value("LayerID").toString());
    // The reply's features are compared in order, so they must come back in the order in which the
    // ids were asked for.
    QCOMPARE(layerIds, ids);
    const QJsonArray requests = m_services.requestLog();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).toObject().value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(requests.at(0).toObject().value("path").toString(), path);
}

void DeliveryTest::layerDetailsFailure()
{
    auto client = ownerWithNewCard(m_services);
    QVERIFY(client);
    // Takes the set-up's login out of the log, so that a login found later could only be an answer
    // to the 401.
    QVERIFY(m_services.clearRequestLog());
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    // The message shows the whole reply body; an expired session is no reason to sign in.
    QVERIFY(m_services.armFault({{"path", "^/v004/layer/"},
                                 {"kind", "status"},
                                 {"status", 401},
                                 {"body", "session over"}}));
    QVERIFY(client->connections->getLayerDetails({"QF-NA-TALLIS"}).isNull());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, QStringLiteral("Error 401: session over"));
    QVERIFY(log.contains("Status Code: 401"));
    QCOMPARE(requestsTo(m_services.requestLog(), "POST", "^/apis/Login$").size(), 0);

    QVERIFY(m_services.armFault(
        {{"path", "^/v004/layer/"}, {"kind", "close"}, {"count", DropEveryAttempt}}));
    // A dropped connection also gives null, but it is only logged: the box count stays at the one
    // from the 401.
    QVERIFY(client->connections->getLayerDetails({"QF-NA-TALLIS"}).isNull());
    QCOMPARE(boxes.count(), 1);
    QVERIFY(log.contains("/layer/layer_id gives us invalid status- QVariant(Invalid)"));
}

void DeliveryTest::updateFeed()
{
    // The client is never signed in, so the feed has to work without a session.
    ServiceClient client(m_services);
    // Empty at first, so the values checked below must come from the fetch.
    QVERIFY(client.user->feedVersion.isEmpty());

    QCOMPARE(client.connections->fetchUpdateFeed(), 0);

    QCOMPARE(client.user->feedVersion, QStringLiteral("2.431"));
    QCOMPARE(client.user->feedVersionName, QStringLiteral("Quillfin Mapvale 2.431"));
    QVERIFY(!client.user->feedDownloadUrl.isEmpty());
    QVERIFY(!client.user->feedInfoUrl.isEmpty());
    const QJsonArray requests = requestsTo(m_services.requestLog(), "GET", "^/versions.xml$");
    QCOMPARE(requests.size(), 1);
    // A plain fetch: none of the client's own headers.
    const QJsonObject headers = requests.at(0).toObject().value("headers").toObject();
    QVERIFY(!headers.value("User-Agent").toString().startsWith("QuillfinMapvaleWIN"));
    // A GET has no body to describe, and a Content-Type here would mean that the request was built
    // like those to the store.
    QVERIFY(!headers.contains("Content-Type"));
}

void DeliveryTest::updateFeedFailure()
{
    ServiceClient client(m_services);
    MessageBoxAnswerer boxes;
    NetLogRecorder log;
    QVERIFY(
        m_services.armFault({{"path", "^/versions.xml$"}, {"kind", "status"}, {"status", 404}}));

    // The failure reaches the caller as Qt's error code and goes into the log, but no box appears,
    // unlike a failed activation or permit.
    QCOMPARE(client.connections->fetchUpdateFeed(), int(QNetworkReply::ContentNotFoundError));

    // A failed fetch leaves the version empty, so no version is taken from the error reply.
    QVERIFY(client.user->feedVersion.isEmpty());
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(log.linesContaining("Error accessing Url:").size(), 1);
}

// Supplies a main() that creates the application object first. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(DeliveryTest)
#include "tst_Delivery.moc"
