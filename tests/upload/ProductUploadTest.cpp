// One product's files to the stamping server through ProductUpload: every file in
// order with the overall progress, an error that ends the product, cancel, and a
// GUI thread that keeps running while a file is on its way.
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

#include <cmath>

namespace {

// Plays the window's part: every `uploaded` asks for the next file, a step later.
class Driver : public QObject
{
public:
    explicit Driver(ProductUpload *worker)
    {
        connect(worker, &ProductUpload::uploaded, this, [this, worker](int index) {
            uploaded << index;
            QTimer::singleShot(0, worker, &ProductUpload::doUpload);
        });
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
    void errorEndsTheProduct();
    void cancelStopsTheFileInFlight();
    void guiThreadRunsWhileFileIsSent();
    void destroyingWorkerStopsTransfer();

private:
    bool startSession();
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

bool ProductUploadTest::startSession()
{
    m_session = std::make_unique<DistributorSession>();
    if (!m_session->start() || !m_session->authorise())
        return false;
    m_sku = m_session->user().skuPrefix + "L1";
    return true;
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
    ProductUpload worker(nullptr, "http://127.0.0.1:9/v004/", makeProduct({400, 600}));
    QSignalSpy progress(&worker, &ProductUpload::reportProgress);
    const auto report = [&](int index, qlonglong sent, qlonglong total) {
        QVERIFY(QMetaObject::invokeMethod(&worker, "calculateProgress", Q_ARG(int, index),
                                          Q_ARG(qlonglong, sent), Q_ARG(qlonglong, total)));
    };
    const QList<QPair<double, QString>> expected {
        {10.0, "a.dat (25.0%)"},  {40.0, "a.dat (100.0%)"}, {40.0, "a.dat (100.0%)"},
        {40.0, "b.dat (100.0%)"}, {70.0, "b.dat (50.0%)"},  {100.0, "b.dat (100.0%)"}};
    report(0, 100, 400);
    report(0, 400, 400);
    report(0, 400, 400); // reported twice: counted once
    report(1, 0, 0); // nothing known yet: adds nothing
    report(1, 300, 600);
    report(1, 600, 600);
    QCOMPARE(progress.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(progress.at(i).at(0).toDouble(), expected.at(i).first);
        QCOMPARE(progress.at(i).at(1).toString(), expected.at(i).second);
    }
}

void ProductUploadTest::progressOfEmptyProductIsNotANumber()
{
    ProductUpload worker(nullptr, "http://127.0.0.1:9/v004/", makeProduct({0}));
    QSignalSpy progress(&worker, &ProductUpload::reportProgress);
    QVERIFY(QMetaObject::invokeMethod(&worker, "calculateProgress", Q_ARG(int, 0),
                                      Q_ARG(qlonglong, 0), Q_ARG(qlonglong, 0)));
    QCOMPARE(progress.size(), 1);
    QVERIFY(std::isnan(progress.first().at(0).toDouble()));
    QCOMPARE(progress.first().at(1).toString(), QStringLiteral("a.dat (100.0%)"));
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
    QCOMPARE(driver.uploaded, QList<int>({0, 1, 2}));
    QVERIFY(driver.errors.isEmpty());
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);
    QCOMPARE(driver.progress.last().first, 100.0);
    QCOMPARE(driver.progress.last().second, QStringLiteral("c.dat (100.0%)"));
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

void ProductUploadTest::errorEndsTheProduct()
{
    QVERIFY(startSession());
    const product_ptr product = makeProduct({5000, 2 * 1024 * 1024, 5000});
    QVERIFY(m_session->services.armFault({{"path", "^/v004/put/.*b\\.dat$"},
                                          {"kind", "close"},
                                          {"after_bytes", 100000},
                                          {"count", 10}}));
    ProductUpload worker(m_session->client->cookieJar(), m_session->user().uploadApiUrl, product);
    Driver driver(&worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(driver.finished.size(), 1, 30000);
    QCOMPARE(driver.finished, QList<int> {1});
    QCOMPARE(driver.uploaded, QList<int> {0});
    QCOMPARE(driver.errors.size(), 1);
    QVERIFY2(driver.errors.first().startsWith("Uploading: b.dat | "),
             qPrintable(driver.errors.first()));
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Failed);
    QTest::qWait(100);
    QCOMPARE(driver.finished.size(), 1);
    QVERIFY(!QFile::exists(m_session->uploadedPath(keyOf("c.dat"))));
}

void ProductUploadTest::cancelStopsTheFileInFlight()
{
    QVERIFY(startSession());
    const product_ptr product = makeProduct({32 * 1024 * 1024, 10});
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
    // The event loop ran, and the progress moved, while the one file was on its way.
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
    delete worker; // cancels and waits for the transfer's task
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
