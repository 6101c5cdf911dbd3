// Large files through the stand-in services: a 2 GiB chart file served whole and
// in 4 MiB slices, and a 2 GiB upload, while the services' memory stays small —
// both directions stream between the connection and the disk. The large transfers
// run through curl, which moves 2 GiB with far less CPU than a test process would.

#include "HttpProbe.h"
#include "SanitizerBuild.h"
#include "ServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

constexpr qint64 bigSize = qint64(2) << 30; // 2 GiB
constexpr qint64 memoryLimitKiB = 64 * 1024; // 64 MiB

// Peak resident memory of a process, from /proc, in KiB; -1 when unknown.
qint64 peakMemoryKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// A file of `size` zero bytes that takes no disk space.
bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

} // namespace

class ServicesStreamingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesLargeFile();
    void receivesLargeUpload();
    void memoryStaysSmall();

private:
    // GETs a path and counts the body bytes without keeping them.
    qint64 drain(const QString &path, const QByteArray &range, int *status);
    // Runs curl; returns what it wrote to its output.
    static QString curl(const QStringList &arguments);

    QTemporaryDir m_data;
    ServiceFixture m_services;
    std::unique_ptr<HttpProbe> m_http;
    QString m_filePath;
};

void ServicesStreamingTest::initTestCase()
{
    QVERIFY(makeSparseFile(m_data.filePath("big.shm"), bigSize));
    const QJsonObject catalogue {
        {"products", QJsonArray {QJsonObject {{"product_id", 1},
                                              {"product_name", "Big Lake"},
                                              {"product_layer_id", "BIG"},
                                              {"layer_type", "2D"}}}},
        {"accounts",
         QJsonArray {
             QJsonObject {{"email", ServiceFixture::ownerEmail},
                          {"password_digest", HttpProbe::digest(ServiceFixture::ownerPassword)},
                          {"purchases", QJsonArray {QJsonObject {{"product_id", 1}}}}},
             QJsonObject {
                 {"email", ServiceFixture::distributorEmail},
                 {"password_digest", HttpProbe::digest(ServiceFixture::distributorPassword)},
                 {"distributor", true},
                 {"distributor_id", "D1"},
                 {"sku_prefix", "D1-"}}}},
        {"layers", QJsonArray {QJsonObject {
                       {"properties", QJsonObject {{"LayerID", "BIG"}, {"disk_size", 2048}}},
                       {"files", QJsonArray {QJsonObject {{"file", "Shoalmap/big.shm"},
                                                          {"source", "big.shm"}}}}}}}};
    QFile file(m_data.filePath("catalogue.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(catalogue).toJson());
    file.close();

    ServiceFixture::Options options;
    options.dataDir = m_data.path();
    QVERIFY(m_services.start(options));
    m_http = std::make_unique<HttpProbe>(m_services);
    QVERIFY(!m_http->login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    const QJsonObject card = m_http->storeBody({{"device_id", "CARD"}, {"layer_id", "BIG"}});
    QCOMPARE(m_http->post("/apis/Activate.json", card).status, 200);
    const HttpResult permit = m_http->post("/apis/GetPermit.json", card);
    const HttpResult files = m_http->postBytes(
        "/v004/get_product", QJsonDocument(permit.json().value("permit").toObject()).toJson());
    QCOMPARE(files.status, 200);
    const QJsonObject entry = files.json().value("files").toArray().first().toObject();
    QCOMPARE(qint64(entry.value("size").toDouble()), bigSize);
    m_filePath = files.json().value("base_url").toString().mid(m_services.baseUrl().size())
                 + "/Shoalmap/big.shm";
}

qint64 ServicesStreamingTest::drain(const QString &path, const QByteArray &range, int *status)
{
    QStringList arguments {"-sS", "-o", "/dev/null", "-w", "%{http_code} %{size_download}"};
    if (!range.isEmpty())
        arguments << "-H"
                  << "x-Riridi-Range: " + QString::fromLatin1(range);
    const QStringList result = curl(arguments << m_http->url(path)).split(' ');
    *status = result.value(0).toInt();
    return result.value(1).toLongLong();
}

QString ServicesStreamingTest::curl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start("curl", arguments);
    if (!process.waitForFinished(600000))
        process.kill();
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

void ServicesStreamingTest::servesLargeFile()
{
    int status = 0;
    QCOMPARE(drain(m_filePath, QByteArray(), &status), bigSize);
    QCOMPARE(status, 200);
    // The last slices of the file, as the client asks for them.
    for (qint64 offset = bigSize - 3 * 4194304; offset < bigSize; offset += 4194304) {
        const QByteArray range = QStringLiteral("bytes=%1-%2")
                                     .arg(offset)
                                     .arg(qMin(offset + 4194303, bigSize - 1))
                                     .toLatin1();
        QCOMPARE(drain(m_filePath, range, &status), qMin<qint64>(4194304, bigSize - offset));
        QCOMPARE(status, 200);
    }
}

void ServicesStreamingTest::receivesLargeUpload()
{
    QTemporaryDir local;
    const QString file = local.filePath("upload.shm");
    QVERIFY(makeSparseFile(file, bigSize));
    HttpProbe http(m_services);
    QVERIFY(http.authoriseDistributor());
    const QList<QNetworkCookie> cookies =
        http.manager().cookieJar()->cookiesForUrl(QUrl(http.url("/v004/put")));
    QCOMPARE(cookies.size(), 1);
    const QString status =
        curl({"-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:", "-b",
              QString::fromLatin1(cookies.first().toRawForm(QNetworkCookie::NameAndValueOnly)),
              "-T", file, http.url("/v004/put/D1-BIG%2Fupload.shm")});
    QCOMPARE(status, QString("200"));
    const QFileInfo stored(m_services.stateDir() + "/uploads/D1-BIG/upload.shm");
    QCOMPARE(stored.size(), bigSize);
    QFile::remove(stored.filePath());
}

void ServicesStreamingTest::memoryStaysSmall()
{
    if (builtWithSanitizers())
        QSKIP("Sanitizer builds use far more memory by design");
    const qint64 peak = peakMemoryKiB(m_services.processId());
    QVERIFY(peak > 0);
    qInfo("Peak memory of the services: %lld KiB", peak);
    QVERIFY2(peak < memoryLimitKiB, qPrintable(QString::number(peak)));
}

QTEST_GUILESS_MAIN(ServicesStreamingTest)
#include "ServicesStreamingTest.moc"
