// One product's files to the stamping server through ProductUpload: every file in
// order with the overall progress, the next file's questions and body while the one
// before it is still on its way, a server that takes one body at a time, an error
// that ends the product, cancel, and a thread that keeps running while a file is on
// its way.
#include "DistributorSession.h"
#include "UploadTree.h"

#include "common/Sha1Digest.h"
#include "upload/ProductUpload.h"

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>

namespace {

// What a worker told, in order.
class Driver : public QObject
{
public:
    explicit Driver(ProductUpload *worker)
    {
        connect(worker, &ProductUpload::uploaded, this, [this](int index) { uploaded << index; });
        connect(worker, &ProductUpload::reportProgress, this, [this](double value, QString text) {
            progress << qMakePair(value, text);
            if (value > 0 && value < 100 && uploaded.isEmpty())
                progressDuringFirstFile = true;
        });
        connect(worker, &ProductUpload::reportError, this,
                [this](QString title, QString text) { errors << title + " | " + text; });
        connect(worker, &ProductUpload::finished, this, [this](int count) { finished << count; });
    }

    QList<int> uploaded;
    QList<QPair<double, QString>> progress;
    QStringList errors;
    QList<int> finished;
    bool progressDuringFirstFile = false;
};

} // namespace

class ProductUploadTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void productWithoutFilesFinishesAtOnce();
    void progressCountsEveryFileOnce();
    void progressOfEmptyProductIsNotANumber();

    void sendsEveryFileInOrder();
    void twoBodiesSideBySide();
    void oneBodyAtATimeWhenTheServerRefusesASecond();
    void errorEndsTheProduct();
    void cancelStopsTheFileInFlight();
    void guiThreadRunsWhileFileIsSent();
    void destroyingWorkerStopsTransfer();

private:
    bool startSession(const QStringList &serviceArguments = QStringList());
    // The request log's entries of one operation ("size", "put", ...) for `name`.
    QList<QJsonObject> logged(const QString &operation, const QString &name) const;
    // A product "L1" with files of the given sizes, named a.dat, b.dat, ...
    product_ptr makeProduct(const QList<int> &sizes);
    QString keyOf(const QString &name) const { return m_sku + "/Shoalmap/" + name; }

    std::unique_ptr<DistributorSession> m_session;
    std::unique_ptr<UploadTree> m_tree;
    QString m_sku;
};

void ProductUploadTest::init()
{
    m_tree = std::make_unique<UploadTree>();
    QVERIFY(m_tree->isValid());
}

void ProductUploadTest::cleanup()
{
    m_session.reset();
    m_tree.reset();
}

bool ProductUploadTest::startSession(const QStringList &serviceArguments)
{
    m_session = std::make_unique<DistributorSession>();
    ServiceFixture::Options options;
    options.extraArgs = serviceArguments;
    if (!m_session->start(options) || !m_session->authorise())
        return false;
    m_sku = m_session->user().skuPrefix + "L1";
    return true;
}

QList<QJsonObject> ProductUploadTest::logged(const QString &operation, const QString &name) const
{
    QList<QJsonObject> entries;
    for (const QJsonValue &entry : m_session->services.requestLog()) {
        const QString path = entry.toObject().value("path").toString();
        if (path.startsWith("/v004/" + operation + "/") && path.endsWith("/" + name))
            entries << entry.toObject();
    }
    return entries;
}

product_ptr ProductUploadTest::makeProduct(const QList<int> &sizes)
{
    auto product = boost::make_shared<ProductDetails>();
    product->productFolder = m_tree->path("L1") + "/";
    product->properties.LayerID = "L1";
    product->properties.skuPrefix = m_session ? m_session->user().skuPrefix : QString("X-");
    for (int i = 0; i < sizes.size(); ++i) {
        const QString relative = QStringLiteral("L1/Shoalmap/%1.dat").arg(QChar('a' + i));
        m_tree->add({relative}, sizes.at(i));
        product->productFiles.append(FileDetails(QFileInfo(m_tree->path(relative))));
        product->totalSize += sizes.at(i);
    }
    return product;
}

void ProductUploadTest::productWithoutFilesFinishesAtOnce()
{
    ProductUpload worker(nullptr, "http://127.0.0.1:9/v004/", makeProduct({}));
    QSignalSpy finished(&worker, &ProductUpload::finished);
    worker.start();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);
}

void ProductUploadTest::progressCountsEveryFileOnce()
{
    QVERIFY(startSession());
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl,
                         makeProduct({400 * 1024, 600 * 1024}));
    worker.setProgressInterval(0);
    Driver driver(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 30000);
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);
    // Never more than the whole, never back, and every file at 100 % once it is there.
    QVERIFY(driver.progress.size() >= 3);
    for (int i = 0; i < driver.progress.size(); ++i) {
        QVERIFY2(driver.progress.at(i).first <= 100.0, qPrintable(driver.progress.at(i).second));
        if (i > 0)
            QVERIFY(driver.progress.at(i).first >= driver.progress.at(i - 1).first);
    }
    // Both files counted once: the whole when the last is there, then the product.
    QCOMPARE(driver.progress.at(driver.progress.size() - 2).first, 100.0);
    QCOMPARE(driver.progress.last(), qMakePair(100.0, QStringLiteral("Uploaded: %1").arg(m_sku)));
}

void ProductUploadTest::progressOfEmptyProductIsNotANumber()
{
    QVERIFY(startSession());
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl,
                         makeProduct({0}));
    Driver driver(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 30000);
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);
    // 0 of 0 bytes: the window's progress slot ignores what is not a number.
    QVERIFY(driver.progress.size() >= 2);
    QVERIFY(std::isnan(driver.progress.first().first));
    QCOMPARE(driver.progress.first().second, QStringLiteral("a.dat (100.0%)"));
    QCOMPARE(QFileInfo(m_session->uploadedPath(keyOf("a.dat"))).size(), qint64(0));
}

void ProductUploadTest::sendsEveryFileInOrder()
{
    QVERIFY(startSession());
    const product_ptr product = makeProduct({70000, 1, 250000});
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl, product);
    Driver driver(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 30000);
    QCOMPARE(driver.finished, QList<int> {3});
    QList<int> uploaded = driver.uploaded; // two replies may come in either order
    std::sort(uploaded.begin(), uploaded.end());
    QCOMPARE(uploaded, QList<int>({0, 1, 2}));
    QVERIFY(driver.errors.isEmpty());
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);
    QCOMPARE(driver.progress.last().first, 100.0);

    // For each file the server sees its size question before its body, and the
    // bodies come in the product's order.
    for (const QString name : {"a.dat", "b.dat", "c.dat"}) {
        QCOMPARE(logged("size", name).size(), 1);
        QCOMPARE(logged("put", name).size(), 1);
        QVERIFY(logged("size", name).first().value("arrived_ms").toDouble()
                < logged("put", name).first().value("arrived_ms").toDouble());
    }
    for (int i = 1; i < driver.progress.size(); ++i)
        QVERIFY(driver.progress.at(i).first >= driver.progress.at(i - 1).first);

    QStringList sent;
    for (const QJsonValue &put : m_session->requests("PUT", "/v004/put/"))
        sent << put.toObject().value("path").toString().section('/', -1);
    QCOMPARE(sent.size(), 3);
    QVERIFY(sent.at(0).endsWith("a.dat") && sent.at(1).endsWith("b.dat")
            && sent.at(2).endsWith("c.dat"));
    for (const FileDetails &file : qAsConst(product->productFiles)) {
        QCOMPARE(Sha1Digest::fileHex(m_session->uploadedPath(keyOf(file.fileInfo.fileName()))),
                 Sha1Digest::fileHex(file.fileInfo.filePath()));
    }
    QTest::qWait(50);
    QCOMPARE(driver.finished.size(), 1);
}

void ProductUploadTest::twoBodiesSideBySide()
{
    // A link with a round trip: a reply comes 200 ms after its request.
    QVERIFY(startSession({"--rtt-ms", "200"}));
    const product_ptr product = makeProduct({4 * 1024 * 1024, 4 * 1024 * 1024, 5000});
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/.*a\\.dat$"}, {"kind", "throttle"}, {"rate", 4 * 1024 * 1024}}));
    QVERIFY(m_session->services.clearRequestLog());
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl, product);
    Driver driver(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 60000);
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);

    const auto at = [this](const QString &operation, const QString &name, const char *when) {
        const QList<QJsonObject> entries = logged(operation, name);
        return entries.isEmpty() ? -1.0 : entries.first().value(when).toDouble();
    };
    // b's question and body went while a's body was on its way; c's question too,
    // but c's body only once one of the two had its reply: never three at once.
    QVERIFY(at("size", "b.dat", "arrived_ms") < at("put", "a.dat", "ended_ms"));
    QVERIFY(at("put", "b.dat", "arrived_ms") < at("put", "a.dat", "ended_ms"));
    QVERIFY(at("size", "c.dat", "arrived_ms") < at("put", "a.dat", "ended_ms"));
    QVERIFY(at("put", "c.dat", "arrived_ms")
            > qMin(at("put", "a.dat", "ended_ms"), at("put", "b.dat", "ended_ms")));
    for (const FileDetails &file : qAsConst(product->productFiles)) {
        QCOMPARE(Sha1Digest::fileHex(m_session->uploadedPath(keyOf(file.fileInfo.fileName()))),
                 Sha1Digest::fileHex(file.fileInfo.filePath()));
    }
}

void ProductUploadTest::oneBodyAtATimeWhenTheServerRefusesASecond()
{
    QVERIFY(startSession({"--rtt-ms", "200", "--uploads-at-once", "1"}));
    const product_ptr product = makeProduct({4 * 1024 * 1024, 4 * 1024 * 1024, 5000, 6000});
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/.*a\\.dat$"}, {"kind", "throttle"}, {"rate", 4 * 1024 * 1024}}));
    QVERIFY(m_session->services.clearRequestLog());
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl, product);
    Driver driver(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 60000);
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);
    QVERIFY(driver.errors.isEmpty());

    // The second body was refused once and sent again later; once refused, the
    // worker sent one body at a time: none refused any more, none beside another.
    const QJsonArray puts = m_session->requests("PUT", "/v004/put/");
    QStringList statuses;
    double refusedAt = -1;
    double lastEnd = -1;
    for (const QJsonValue &value : puts) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value("path").toString().section('/', -1);
        statuses << name + " " + QString::number(entry.value("status").toInt());
        if (entry.value("status").toInt() == 429)
            refusedAt = entry.value("ended_ms").toDouble();
        else if (refusedAt > 0 && entry.value("arrived_ms").toDouble() > refusedAt) {
            QVERIFY2(entry.value("arrived_ms").toDouble() > lastEnd, qPrintable(name));
            lastEnd = entry.value("ended_ms").toDouble();
        }
    }
    QCOMPARE(statuses.filter(" 429"), QStringList {"b.dat 429"});
    QCOMPARE(statuses.filter(" 200").size(), 4);
    QVERIFY(statuses.indexOf("b.dat 200") > statuses.indexOf("b.dat 429"));
    for (const FileDetails &file : qAsConst(product->productFiles)) {
        QCOMPARE(Sha1Digest::fileHex(m_session->uploadedPath(keyOf(file.fileInfo.fileName()))),
                 Sha1Digest::fileHex(file.fileInfo.filePath()));
    }
}

void ProductUploadTest::errorEndsTheProduct()
{
    QVERIFY(startSession());
    // a goes slowly (32 s, far longer than b's refusals take, also under the
    // sanitizers); b, beside it, is cut short again and again.
    const product_ptr product = makeProduct({32 * 1024 * 1024, 2 * 1024 * 1024, 5000});
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/.*a\\.dat$"}, {"kind", "throttle"}, {"rate", 1024 * 1024}}));
    QVERIFY(m_session->services.armFault({{"path", "^/v004/put/.*b\\.dat$"},
                                          {"kind", "close"},
                                          {"after_bytes", 100000},
                                          {"count", 10}}));
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl, product);
    Driver driver(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 30000);
    QCOMPARE(driver.finished, QList<int> {0});
    QVERIFY(driver.uploaded.isEmpty());
    QCOMPARE(driver.errors.size(), 1);
    QVERIFY2(driver.errors.first().startsWith("Uploading: b.dat | "),
             qPrintable(driver.errors.first()));
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Failed);
    QCOMPARE(worker.errorFileName(), QStringLiteral("b.dat"));
    QTest::qWait(100);
    QCOMPARE(driver.finished.size(), 1);
    // a, beside it, was cut off too; c never went.
    QTRY_VERIFY_WITH_TIMEOUT(!logged("put", "a.dat").isEmpty()
                                 && logged("put", "a.dat").first().value("status").toInt() != 0,
                             10000);
    QCOMPARE(logged("put", "a.dat").first().value("status").toInt(), 400);
    QVERIFY(logged("put", "c.dat").isEmpty());
    QVERIFY(!QFile::exists(m_session->uploadedPath(keyOf("a.dat"))));
}

void ProductUploadTest::cancelStopsTheFileInFlight()
{
    QVERIFY(startSession());
    // Two large files, so that both bodies side by side are under way at the stop
    // (a small one beside the first could arrive whole before it).
    const product_ptr product = makeProduct({32 * 1024 * 1024, 32 * 1024 * 1024});
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 2 * 1024 * 1024}}));
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl, product);
    Driver driver(&worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(driver.progressDuringFirstFile, 20000);
    worker.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 10000);
    QCOMPARE(driver.finished, QList<int> {0});
    QVERIFY(driver.uploaded.isEmpty());
    QVERIFY(driver.errors.isEmpty());
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Cancelled);
    // Neither body cut short is kept.
    QVERIFY(!QFile::exists(m_session->uploadedPath(keyOf("a.dat"))));
    QVERIFY(!QFile::exists(m_session->uploadedPath(keyOf("b.dat"))));
}

void ProductUploadTest::guiThreadRunsWhileFileIsSent()
{
    QVERIFY(startSession());
    const product_ptr product = makeProduct({16 * 1024 * 1024});
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 8 * 1024 * 1024}}));
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl, product);
    Driver driver(&worker);
    int ticks = 0;
    int ticksBeforeFirstFile = -1;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (driver.uploaded.isEmpty())
            ticksBeforeFirstFile = ticks;
    });
    ticker.start(20);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 30000);
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);
    // The thread's event loop ran, and the progress moved, while the one file was on
    // its way: nothing waits for it.
    QVERIFY2(ticksBeforeFirstFile > 10, qPrintable(QString::number(ticksBeforeFirstFile)));
    QVERIFY(driver.progressDuringFirstFile);
}

void ProductUploadTest::destroyingWorkerStopsTransfer()
{
    QVERIFY(startSession());
    const product_ptr product = makeProduct({32 * 1024 * 1024});
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 1024 * 1024}}));
    auto *worker =
        new ProductUpload(m_session->client->cookieJar(), m_session->user().uploadApiUrl, product);
    Driver driver(worker);
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(driver.progressDuringFirstFile, 20000);
    delete worker; // its uploaders go with it and abort what they have in flight
    // The server saw the transfer end short of its length; one that went on would
    // end with 200 some 30 s later.
    const auto putStatus = [this] {
        const QJsonArray puts = m_session->requests("PUT", "/v004/put/");
        return puts.size() == 1 ? puts.first().toObject().value("status").toInt() : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(putStatus() > 0, 10000);
    QCOMPARE(putStatus(), 400);
    QVERIFY(driver.finished.isEmpty());
    QVERIFY(!QFile::exists(m_session->uploadedPath(keyOf("a.dat"))));
}

QTEST_MAIN(ProductUploadTest)
#include "ProductUploadTest.moc"
