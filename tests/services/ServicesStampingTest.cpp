// The stamping server's delivery side: layer descriptions, the product file list
// for a signed permit, and chart file slices named by x-Riridi-Range.

#include "HttpProbe.h"
#include "ServiceFixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// Checks the path from a permit to the bytes of a chart. permitFor() activates a layer and gets
// its signed permit, productFiles() trades that permit for a base address and file list, and
// fileUrl() joins the two into a path that m_http can fetch. initTestCase() does this once for
// Lake Merrow and keeps the reply, the big chart's path and its size, from which the range tests
// and the data functions derive their values. All of it depends on the login made there first.
class ServicesStampingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layers_data();
    void layers();
    void unknownSingleLayer();
    void productFilesForPermit();
    void forgedPermitsAreRefused_data();
    void forgedPermitsAreRefused();
    void slices_data();
    void slices();
    void badRanges_data();
    void badRanges();
    void slicesAddUpToTheListedDigest();
    void fileAddressesNeedTheirTicket_data();
    void fileAddressesNeedTheirTicket();
    void demoLayersReserveEnoughSpace();

private:
    // The permit of the owner's product with this layer id.
    QJsonObject permitFor(const QString &layerId);
    // get_product of that permit.
    QJsonObject productFiles(const QString &layerId);
    QString fileUrl(const QJsonObject &product, const QString &file) const;

    ServiceFixture m_services;
    std::unique_ptr<HttpProbe> m_http;
    QJsonObject m_merrow; // get_product of Lake Merrow
    QString m_bigFile; // its 9 MiB chart
    // The size as listed by get_product; the tests of ranges compare the delivered bytes with it.
    qint64 m_bigSize = 0;
};

void ServicesStampingTest::initTestCase()
{
    QVERIFY(m_services.start());
    m_http = std::make_unique<HttpProbe>(m_services);
    QVERIFY(!m_http->login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    m_merrow = productFiles("QF-NA-MERROW-2D");
    // Relies on the chart being listed before its index and the lake list.
    const QJsonObject first = m_merrow.value("files").toArray().first().toObject();
    m_bigFile = fileUrl(m_merrow, first.value("file").toString());
    m_bigSize = qint64(first.value("size").toDouble());
    // The slice tests start a third slice at 8388608, so the file needs at least one byte at that
    // offset.
    QVERIFY(m_bigSize > 2 * 4194304);
}

// Activation has to come before the permit, for the same card and layer. Tests ask for the same
// layer repeatedly, so activating it again on CARD-S must also give 200. A refusal yields an empty
// object.
QJsonObject ServicesStampingTest::permitFor(const QString &layerId)
{
    const QJsonObject body = m_http->storeBody({{"device_id", "CARD-S"}, {"layer_id", layerId}});
    if (m_http->post("/apis/Activate.json", body).status != 200)
        return QJsonObject();
    const HttpResult reply = m_http->post("/apis/GetPermit.json", body);
    return reply.json().value("permit").toObject();
}

// The permit is the whole request body. Anything but a 200 gives an empty object, which callers
// see as a missing base_url and an empty file list.
QJsonObject ServicesStampingTest::productFiles(const QString &layerId)
{
    const QByteArray permit = QJsonDocument(permitFor(layerId)).toJson(QJsonDocument::Indented);
    const HttpResult reply = m_http->postBytes("/v004/get_product", permit);
    return reply.status == 200 ? reply.json() : QJsonObject();
}

// Drops the services' address from the absolute base_url and adds the slash that base_url does not
// end with.
QString ServicesStampingTest::fileUrl(const QJsonObject &product, const QString &file) const
{
    const QString base = product.value("base_url").toString();
    return base.mid(m_services.baseUrl().size()) + '/' + file;
}

void ServicesStampingTest::layers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("layerIds");
    // Asking for no layer is not an error: the reply is a collection without features.
    QTest::newRow("no layer") << "/v004/layers" << QStringList();
    QTest::newRow("one layer") << "/v004/layer/QF-NA-TALLIS" << QStringList {"QF-NA-TALLIS"};
    QTest::newRow("two layers, in request order")
        << "/v004/layers/QF-SP-PELLOW/QF-NA-MERROW-2D"
        << QStringList {"QF-SP-PELLOW", "QF-NA-MERROW-2D"};
    // In a list, an unknown layer is passed over silently. Asked for alone, as in
    // unknownSingleLayer(), it gives 404.
    QTest::newRow("unknown layers are left out")
        << "/v004/layers/NO-SUCH-LAYER/QF-NA-TALLIS" << QStringList {"QF-NA-TALLIS"};
}

void ServicesStampingTest::layers()
{
    QFETCH(QString, path);
    QFETCH(QStringList, layerIds);
    const HttpResult reply = m_http->get(path, {{"Content-Type", "application/json"}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value("type").toString(), QString("FeatureCollection"));
    QStringList seen;
    for (const QJsonValue &feature : reply.json().value("features").toArray()) {
        const QJsonObject properties = feature.toObject().value("properties").toObject();
        seen << properties.value("LayerID").toString();
        // isString() is false for a missing member too, so this checks presence and type together
        // and names the key that failed.
        for (const char *key : {"STATE", "COUNTY", "GroupID", "LakeGroupID", "Lake_Name"})
            QVERIFY2(properties.value(key).isString(), key);
        QVERIFY(properties.value("disk_size").isDouble());
        QVERIFY(properties.value("MediaLayout").isDouble());
    }
    // Compares whole lists, so a wrong order, a duplicate or an extra layer fails as well.
    QCOMPARE(seen, layerIds);
}

void ServicesStampingTest::unknownSingleLayer()
{
    const HttpResult reply = m_http->get("/v004/layer/NO-SUCH-LAYER");
    QCOMPARE(reply.status, 404);
    QVERIFY(!reply.message().isEmpty());
}

void ServicesStampingTest::productFilesForPermit()
{
    const QJsonObject tallis = productFiles("QF-NA-TALLIS");
    QVERIFY(tallis.value("base_url").toString().startsWith(m_services.baseUrl() + "/v004/files/"));
    QStringList files;
    for (const QJsonValue &value : tallis.value("files").toArray()) {
        const QJsonObject file = value.toObject();
        files << file.value("file").toString();
        // A SHA-1 digest has 20 bytes, written as 40 hexadecimal digits.
        QCOMPARE(file.value("sha1").toString().size(), 40);
        QVERIFY(file.value("size").isDouble());
    }
    QCOMPARE(files, (QStringList {"Tallis/Shoalmap/tallis.shm", "Tallis/Shoalmap/tallis.idx",
                                  "Tallis/Shoalmap/tallis.pts", "lakes/lakelist.txt"}));

    // The lake list holds the product's lake names, one a line.
    const HttpResult list = m_http->get(fileUrl(tallis, "lakes/lakelist.txt"));
    QCOMPARE(list.status, 200);
    // The last name is followed by a line end like the others.
    QCOMPARE(list.body, QByteArray("Tallis Lake\r\nLittle Tallis Pond\r\n"));
}

void ServicesStampingTest::forgedPermitsAreRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("other layer") << "layer";
    QTest::newRow("no signature") << "unsigned";
    QTest::newRow("other signature") << "signature";
}

void ServicesStampingTest::forgedPermitsAreRefused()
{
    QFETCH(QString, change);
    QJsonObject permit = permitFor("QF-NA-MERROW-2D");
    QVERIFY(!permit.isEmpty());
    // Here the signature is genuine but was made for another layer, so it must cover the layer id
    // and not merely be present.
    if (change == "layer")
        permit.insert("layer_id", "QF-SP-ORRIN-2D");
    else if (change == "unsigned")
        permit.remove("signature");
    else
        permit.insert("signature", QString(64, 'a'));
    const HttpResult reply = m_http->postBytes("/v004/get_product", QJsonDocument(permit).toJson());
    QCOMPARE(reply.status, 403);
    // The message is the same for all three changes, so it does not tell which part of the permit
    // was wrong.
    QCOMPARE(reply.message(), QString("The permit is not valid"));
}

// In slices(), -1 stands for the last byte in either column, so "last byte alone" asks for size -
// 1 to size - 1.
void ServicesStampingTest::slices_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last"); // -1: the file's last byte

    QTest::newRow("first 4 MiB slice") << qint64(0) << qint64(4194303);
    QTest::newRow("second slice") << qint64(4194304) << qint64(8388607);
    QTest::newRow("last slice, capped at size - 1") << qint64(8388608) << qint64(-1);
    QTest::newRow("first byte") << qint64(0) << qint64(0);
    QTest::newRow("last byte alone") << qint64(-1) << qint64(-1);
    QTest::newRow("one byte after a slice") << qint64(4194304) << qint64(4194304);
}

void ServicesStampingTest::slices()
{
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    if (last < 0)
        last = m_bigSize - 1;
    if (first < 0)
        first = m_bigSize - 1;

    // Fetched without the range header, which delivers the whole file as the reference for the
    // slice.
    const HttpResult whole = m_http->get(m_bigFile);
    QCOMPARE(whole.status, 200);
    QCOMPARE(qint64(whole.body.size()), m_bigSize);

    const QByteArray range = QStringLiteral("bytes=%1-%2").arg(first).arg(last).toLatin1();
    const HttpResult slice = m_http->get(m_bigFile, {{"x-Riridi-Range", range}});
    QCOMPARE(slice.status, 200);
    // Both ends count: 4194304 to 4194304 is one byte, and 0 to 4194303 is 4194304 bytes.
    QCOMPARE(qint64(slice.body.size()), last - first + 1);
    QVERIFY(slice.body == whole.body.mid(int(first), int(last - first + 1)));
}

// The rules are stricter than those of the standard Range header, where an end past the file is
// capped and open or suffix ranges are allowed. Here each of these is refused, so a client must
// work out the exact last byte itself.
void ServicesStampingTest::badRanges_data()
{
    QTest::addColumn<QString>("range");
    QTest::newRow("end at the size") << "bytes=8388608-%size";
    QTest::newRow("start beyond the end") << "bytes=%size-%size";
    QTest::newRow("start after end") << "bytes=10-9";
    QTest::newRow("open end") << "bytes=5-";
    QTest::newRow("suffix") << "bytes=-5";
    QTest::newRow("no unit") << "0-99";
    QTest::newRow("two ranges") << "bytes=0-9,20-29";
    QTest::newRow("not numbers") << "bytes=a-b";
    QTest::newRow("spaces") << "bytes= 0-9";
    QTest::newRow("no numbers") << "bytes=";
    // Too large for a 64-bit integer, so it must be refused and not wrap round to a small number.
    QTest::newRow("huge number") << "bytes=0-99999999999999999999999";
}

void ServicesStampingTest::badRanges()
{
    QFETCH(QString, range);
    // Replaces each %size in the row, both of them in "start beyond the end".
    range.replace("%size", QString::number(m_bigSize));
    const HttpResult reply = m_http->get(m_bigFile, {{"x-Riridi-Range", range.toLatin1()}});
    QCOMPARE(reply.status, 416);
    QVERIFY(!reply.message().isEmpty());
    // The refusal states the real size, from which a client can form a valid range.
    QCOMPARE(reply.header("x-Riridi-Size"), QByteArray::number(m_bigSize));
}

void ServicesStampingTest::slicesAddUpToTheListedDigest()
{
    // As the client fetches: 4 MiB slices, the last one capped at size - 1.
    for (const QJsonValue &value : m_merrow.value("files").toArray()) {
        const QJsonObject file = value.toObject();
        const qint64 size = qint64(file.value("size").toDouble());
        const QString url = fileUrl(m_merrow, file.value("file").toString());
        QCryptographicHash sha1(QCryptographicHash::Sha1);
        // The offset moves by exactly one slice, so no byte is skipped or hashed twice. A file of
        // 4113 bytes takes a single pass, from 0 to 4112.
        for (qint64 offset = 0; offset < size; offset += 4194304) {
            const qint64 last = qMin(offset + 4194303, size - 1);
            const HttpResult slice = m_http->get(
                url, {{"x-Riridi-Range",
                       QStringLiteral("bytes=%1-%2").arg(offset).arg(last).toLatin1()}});
            QCOMPARE(slice.status, 200);
            QCOMPARE(qint64(slice.body.size()), last - offset + 1);
            sha1.addData(slice.body);
        }
        // Matching the digest ties the listed checksum to the delivered bytes of every file of the
        // product, not just the chart.
        QCOMPARE(QString::fromLatin1(sha1.result().toHex()), file.value("sha1").toString());
    }
}

// The two statuses differ in meaning: 403 for a missing or altered ticket, 404 when the ticket
// holds but the file is not part of its product. Qt Test runs this after initTestCase(), so
// m_merrow is already filled.
void ServicesStampingTest::fileAddressesNeedTheirTicket_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    const QString base = m_merrow.value("base_url").toString().mid(m_services.baseUrl().size());
    // The ticket is the last segment of the base address.
    const QString ticket = base.section('/', -1);
    QTest::newRow("no ticket") << "/v004/files/Shoalmap/merrow/merrow_hd.idx" << 403;
    QTest::newRow("ticket altered")
        << "/v004/files/" + ticket.left(ticket.size() - 2) + "AA/Shoalmap/merrow/merrow_hd.idx"
        << 403;
    // The address joins the ticket of one product with a file name of another, so a ticket must
    // open only its own product's files.
    QTest::newRow("ticket of another layer, file of this one")
        << fileUrl(productFiles("QF-SP-PELLOW"), "Shoalmap/merrow/merrow_hd.idx") << 404;
    QTest::newRow("file not in the product") << base + "/Shoalmap/merrow/other.shm" << 404;
    QTest::newRow("path climbing out") << base + "/../../catalogue.json" << 404;
}

void ServicesStampingTest::fileAddressesNeedTheirTicket()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    const HttpResult reply = m_http->get(path);
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.message().isEmpty());
}

void ServicesStampingTest::demoLayersReserveEnoughSpace()
{
    const HttpResult products = m_http->post("/apis/GetProducts.json", m_http->storeBody());
    // Layers are gathered from single products and from those inside bundles, as both are
    // delivered in the same way.
    QStringList layerIds;
    for (const QJsonValue &value : products.json().value("products").toArray())
        layerIds << value.toObject().value("product_layer_id").toString();
    for (const QJsonValue &bundle : products.json().value("product_bundles").toArray()) {
        for (const QJsonValue &value : bundle.toObject().value("products").toArray())
            layerIds << value.toObject().value("product_layer_id").toString();
    }
    // Pins down the demo data, so that an empty product list cannot let the loop below pass
    // without checking anything.
    QCOMPARE(layerIds.size(), 6);

    const HttpResult layers = m_http->get("/v004/layers/" + layerIds.join('/'));
    for (const QJsonValue &feature : layers.json().value("features").toArray()) {
        const QJsonObject properties = feature.toObject().value("properties").toObject();
        const QString layerId = properties.value("LayerID").toString();
        qint64 total = 0;
        // Each call also activates the layer and gets a permit for it, without which there would
        // be no file list to add up.
        for (const QJsonValue &file : productFiles(layerId).value("files").toArray())
            total += qint64(file.toObject().value("size").toDouble());
        // disk_size counts units of 1048576 bytes while the files list plain bytes: a value of 10
        // has room for 10485760 bytes.
        QVERIFY2(properties.value("disk_size").toDouble() * 1048576.0 >= double(total),
                 qPrintable(layerId));
    }
}

QTEST_GUILESS_MAIN(ServicesStampingTest)
#include "ServicesStampingTest.moc"
