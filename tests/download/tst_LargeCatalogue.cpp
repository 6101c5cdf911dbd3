// An account with 10,000 products signs in and downloads: the catalogue's layer
// request is split into requests whose addresses servers take (a single one would
// be about 200 KB long and answered 414), and a product then downloads as usual.
#include "CardFolder.h"
#include "LargeCatalogue.h"
#include "MessageBoxAnswerer.h"
#include "SanitizerBuild.h"
#include "StoreSession.h"
#include "WorkerRun.h"

#include "common/Sha1Digest.h"
#include "net/Connections.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Under the sanitizers every step costs many times more: 2,000 products still need
// several layer requests (one address would be about 40 KB).
const int ManyProducts = builtWithSanitizers() ? 2000 : 10000;
const int Merrow = 101;

} // namespace

class LargeCatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signInAndDownload();

private:
    QTemporaryDir m_data;
    StoreSession m_session;
    std::atomic<int> m_freeMB {100000};
};

void LargeCatalogueTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(LargeCatalogue::write(m_data.path(), ManyProducts));
    ServiceFixture::Options options;
    options.dataDir = m_data.path();
    QVERIFY(m_session.start(options));
}

void LargeCatalogueTest::signInAndDownload()
{
    // The sign-in's catalogue requests, as the login dialog makes them.
    m_session.user().products.clear();
    QVERIFY(m_session.services.clearRequestLog());
    MessageBoxAnswerer boxes;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Connections(m_session.users).getProducts(), 0);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(m_session.user().products.size(), ManyProducts + 6);

    const QJsonArray layerRequests = m_session.requests(QStringLiteral("^/v004/layers"));
    QVERIFY2(layerRequests.size() > 1, qPrintable(QString::number(layerRequests.size())));
    qInfo("The catalogue of %d products loaded in %lld ms, with %d layer requests",
          ManyProducts + 6, elapsed, int(layerRequests.size()));
    for (const QJsonValue &entry : layerRequests) {
        const QJsonObject request = entry.toObject();
        QCOMPARE(request.value("status").toInt(), 200);
        const QString address = m_session.user().stampUrl + request.value("path").toString();
        QVERIFY(address.size() <= Connections::MaxAddressLength);
    }
    // Every product has its layer values, the last one as the first.
    QCOMPARE(m_session.product(Merrow)->LakeGroupID, QStringLiteral("NORTH-ARROWHEAD"));
    const product_ptr last = m_session.product(LargeCatalogue::FirstId + ManyProducts - 1);
    QVERIFY(last);
    QCOMPARE(last->LakeGroupID, QStringLiteral("MANY"));
    QCOMPARE(last->diskSizeMB, 1);

    // A download of one of them; its card's layer description is one request.
    CardFolder card;
    m_session.user().cardPath = card.cardPath();
    m_session.user().cardIdentity = card.identity();
    QVERIFY(m_session.services.clearRequestLog());
    WorkerRun run(m_freeMB, m_session.users, m_session.product(Merrow), 1);
    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.end, QStringLiteral("finished"));
    QVERIFY(run.errors.isEmpty());
    const product_ptr merrow = m_session.product(Merrow);
    for (const FileDetails &file : qAsConst(merrow->productFiles)) {
        if (file.name == QLatin1String("lakelist.txt"))
            continue;
        QCOMPARE(Sha1Digest::fileHex(card.path(file.folder + '/' + file.name)), file.sha1);
    }
    QCOMPARE(m_session.requests(QStringLiteral("^/v004/layers?/")).size(), 1);
    QCOMPARE(card.read("product.id"), m_session.get("/v004/layer/QF-NA-MERROW-2D"));
}

QTEST_MAIN(LargeCatalogueTest)
#include "tst_LargeCatalogue.moc"
