// A long session: 100 products downloaded one after the other onto a card and 50
// products uploaded, each run from the main window. Every product must arrive
// verified, and what the process holds (heap, threads, open files) must come back
// to where it was after a short warm-up run, so that nothing leaks per product.
#include "DownloadWindow.h"
#include "LargeCatalogue.h"
#include "ProcessResources.h"
#include "SanitizerBuild.h"
#include "UploadWindow.h"

#include "CardFolder.h"
#include "DistributorSession.h"
#include "MessageBoxAnswerer.h"
#include "StoreSession.h"
#include "UploadTree.h"

#include "app/AppSettings.h"
#include "common/Sha1Digest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <malloc.h>

namespace {

// A sanitizer build runs a quarter of the soak: every product costs many times
// more there, and the sanitizers' own leak checks stand in for the heap figures.
const int DownloadProducts = builtWithSanitizers() ? 25 : 100;
const int UploadProducts = builtWithSanitizers() ? 12 : 50;
const int WarmUpProducts = 3; // uploads
const int FirstSoakProduct = 5001;
const QString Completed = QStringLiteral("Download completed successfully!");
const QString UploadCompleted = QStringLiteral("Upload successfully completed:\n");

// Heap in use, by the allocator's own count (resident memory moves with
// fragmentation and page reuse; what is handed out does not).
qint64 heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return qint64(mallinfo2().uordblks);
#else
    return ProcessResources::now().residentBytes;
#endif
}

// How much the heap may grow over a soak of `products`: well under a kilobyte per
// product, so that a leak of any record, reply or file object per product shows.
qint64 heapBound(int products)
{
    return 64 * 1024 + qint64(products) * 512;
}

// The demo data set plus `count` small products of one lake group for the owner:
// a chart file of a few kilobytes and a lake list each.
bool writeSoakCatalogue(const QString &folder, int count)
{
    LargeCatalogue::Shape shape;
    shape.firstId = FirstSoakProduct;
    shape.layerPrefix = QStringLiteral("QF-SOAK-");
    shape.namePrefix = QStringLiteral("Soak Lake ");
    shape.description = QStringLiteral("Soak test chart");
    shape.region = QStringLiteral("soak");
    shape.county = QStringLiteral("Soak");
    shape.lakeGroup = QStringLiteral("SOAK");
    shape.groupPerProduct = false;
    shape.diskSize = 0.1;
    shape.files = [](int i, int id, const QString &lake) {
        return QJsonArray {
            QJsonObject {{"file", QStringLiteral("Soak/L%1/Shoalmap/chart.shm").arg(id)},
                         {"size", 4096 + i * 37}},
            QJsonObject {{"file", "lakes/lakelist.txt"}, {"lines", QJsonArray {lake}}}};
    };
    return LargeCatalogue::write(folder, count, shape);
}

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void downloads();
    void uploads();

private:
    // Lets idle pool threads and deferred deletions go, then takes the figures.
    ProcessResources settle();
    // settle(), and the heap in use then in `heapAfter`. Under load a moment's
    // allocations (a reply still being torn down, a pool thread's last work) may
    // still be held: a figure above the bound is taken again after another settling,
    // twice at most. A leak stays.
    ProcessResources settleAfter(qint64 heapBefore, int products, qint64 &heapAfter);
    void compare(const ProcessResources &before, qint64 heapBefore, const ProcessResources &after,
                 qint64 heapAfter, int products);
};

void SoakTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
    // Pool threads that wait for work end quickly, so that the figures taken
    // between runs hold only what the application keeps.
    QThreadPool::globalInstance()->setExpiryTimeout(200);
}

ProcessResources SoakTest::settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(50);
    }
    QThreadPool::globalInstance()->waitForDone(5000);
    QTest::qWait(400); // past the pool's expiry
    // Connections kept for a thread's next request (the window's own requests share
    // one manager) are closed by the services once idle for 5 s: past that, only
    // what the application holds for good is counted.
    QTest::qWait(5500);
    malloc_trim(0);
    return ProcessResources::now();
}

ProcessResources SoakTest::settleAfter(qint64 heapBefore, int products, qint64 &heapAfter)
{
    ProcessResources after = settle();
    heapAfter = heapInUse();
    for (int again = 0;
         again < 2 && !builtWithSanitizers() && heapAfter - heapBefore >= heapBound(products);
         ++again) {
        qInfo("heap %.1f MiB above the figure before: settling again",
              (heapAfter - heapBefore) / 1048576.0);
        after = settle();
        heapAfter = heapInUse();
    }
    return after;
}

void SoakTest::compare(const ProcessResources &before, qint64 heapBefore,
                       const ProcessResources &after, qint64 heapAfter, int products)
{
    qInfo("before: %s, %.1f MiB heap", qPrintable(before.toString()), heapBefore / 1048576.0);
    qInfo("after %d products: %s, %.1f MiB heap", products, qPrintable(after.toString()),
          heapAfter / 1048576.0);
    QCOMPARE(after.threads, before.threads);
    QCOMPARE(after.openFiles, before.openFiles);
    if (builtWithSanitizers())
        return; // the sanitizers' own allocators; their leak checks run at exit
    // Well under a kilobyte per product: a leak of any record, reply or file
    // object per product would show.
    const qint64 growth = heapAfter - heapBefore;
    QVERIFY2(growth < heapBound(products),
             qPrintable(QStringLiteral("heap grew by %1 bytes").arg(growth)));
}

void SoakTest::downloads()
{
    QTemporaryDir data;
    QVERIFY(writeSoakCatalogue(data.path(), DownloadProducts));
    StoreSession session;
    ServiceFixture::Options options;
    options.dataDir = data.path();
    QVERIFY(session.start(options));
    MessageBoxAnswerer boxes;
    CardFolder card;
    DownloadWindow window(session, boxes);
    window.pretendFreeSpace(16000000000ull);

    const auto runProducts = [&](int first, int count) {
        for (int id = first; id < first + count; ++id) {
            if (!window.tick(id))
                return QStringLiteral("product %1 cannot be ticked").arg(id);
        }
        boxes.clear();
        if (!window.run(600000))
            return QStringLiteral("the run did not end");
        if (boxes.count() != 1 || boxes.last().text != Completed)
            return QStringLiteral("shown: ") + boxes.last().text;
        return window.unusableReason();
    };

    // Warm-up: the same products onto another card first. It makes what Qt keeps
    // for the whole process, and fills the product records with their file lists
    // (which the next run replaces, not adds to).
    CardFolder warmUpCard;
    window.chooseCard(warmUpCard.folder());
    const QString warmUp = runProducts(FirstSoakProduct, DownloadProducts);
    QVERIFY2(warmUp.isEmpty(), qPrintable(warmUp));
    window.chooseCard(card.folder());
    const ProcessResources before = settle();
    const qint64 heapBefore = heapInUse();

    const QString soak = runProducts(FirstSoakProduct, DownloadProducts);
    QVERIFY2(soak.isEmpty(), qPrintable(soak));
    qint64 heapAfter = 0;
    const ProcessResources after = settleAfter(heapBefore, DownloadProducts, heapAfter);

    // Every product on the card, verified, and listed.
    QStringList lakes;
    for (int id = FirstSoakProduct; id < FirstSoakProduct + DownloadProducts; ++id) {
        const product_ptr product = session.product(id);
        QVERIFY(product);
        for (const FileDetails &file : qAsConst(product->productFiles)) {
            if (file.name == QLatin1String("lakelist.txt"))
                continue;
            QCOMPARE(Sha1Digest::fileHex(card.path(file.folder + '/' + file.name)), file.sha1);
        }
        lakes.append(QStringLiteral("Soak Lake %1").arg(id));
    }
    QCOMPARE(card.readLines("lakes/lakelist.txt"), lakes);
    compare(before, heapBefore, after, heapAfter, DownloadProducts);
}

void SoakTest::uploads()
{
    DistributorSession session;
    QVERIFY(session.start());
    UploadTree tree;
    const auto writeProducts = [&](const QString &prefix, int count) {
        QJsonArray features;
        for (int i = 0; i < count; ++i) {
            const QString layerId = prefix + QString::number(i);
            if (!tree.add({layerId + "/Shoalmap/chart.dat", layerId + "/Shoalmap/chart.idx"},
                          3000 + i))
                return false;
            features.append(UploadTree::feature(layerId));
        }
        return tree.writeCollection("products.geojson", features);
    };
    MessageBoxAnswerer boxes;
    const auto runFolder = [&](int count) {
        boxes.clear();
        UploadWindow window(session, boxes, tree.path());
        if (!window.isReady())
            return QStringLiteral("the window is not ready");
        if (!window.run(600000))
            return QStringLiteral("the run did not end");
        // Every product named as uploaded, and the total.
        const QString text = boxes.last().text;
        if (boxes.count() != 1 || !text.startsWith(UploadCompleted)
            || text.count(QStringLiteral(": uploaded\n")) != count
            || !text.endsWith(QStringLiteral("\nTotal products uploaded: %1").arg(count)))
            return QStringLiteral("shown: ") + text;
        return window.unusableReason();
    };

    QVERIFY(writeProducts("W", WarmUpProducts));
    const QString warmUp = runFolder(WarmUpProducts);
    QVERIFY2(warmUp.isEmpty(), qPrintable(warmUp));
    // The soak products in a folder of their own.
    QVERIFY(QDir(tree.path()).removeRecursively());
    QVERIFY(QDir().mkpath(tree.path()));
    const ProcessResources before = settle();
    const qint64 heapBefore = heapInUse();

    QVERIFY(writeProducts("S", UploadProducts));
    const QString soak = runFolder(UploadProducts);
    QVERIFY2(soak.isEmpty(), qPrintable(soak));
    qint64 heapAfter = 0;
    const ProcessResources after = settleAfter(heapBefore, UploadProducts, heapAfter);

    // Every product activated with every file as it is on disk.
    const QJsonArray activations =
        session.services.catalogueState().value(QStringLiteral("skus_activated")).toArray();
    int verified = 0;
    for (int i = 0; i < UploadProducts; ++i) {
        const QString layerId = QStringLiteral("S%1").arg(i);
        const QString sku = session.user().skuPrefix + layerId;
        for (const QString &name : {QStringLiteral("chart.dat"), QStringLiteral("chart.idx")}) {
            const QString local = tree.path(layerId + "/Shoalmap/" + name);
            QCOMPARE(Sha1Digest::fileHex(session.uploadedPath(sku + "/Shoalmap/" + name)),
                     Sha1Digest::fileHex(local));
        }
        for (const QJsonValue &entry : activations)
            verified += entry.toObject().value(QStringLiteral("sku")).toString() == sku;
    }
    QCOMPARE(verified, UploadProducts);
    compare(before, heapBefore, after, heapAfter, UploadProducts);
}

QTEST_MAIN(SoakTest)
#include "tst_Soak.moc"
