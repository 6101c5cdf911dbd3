// One product onto a card: the card rules, the space check, the delivery
// requests, product.id, the files and the lake list, against the stand-in
// services and a temporary card folder.
#include "CardFolder.h"
#include "MessageBoxAnswerer.h"
#include "StoreSession.h"
#include "WorkerRun.h"

#include "common/Sha1Digest.h"
#include "download/Downloader.h"
#include "download/Message.h"
#include "net/Connections.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Both paths are relative to the card folder. T is used just to check that nothing is left under
// that name after a run.
const QString L = QStringLiteral("lakes/lakelist.txt");
const QString T = QStringLiteral("lakes/lakelist_tmp.txt");

// Keeps the order of the requests, so tests can compare sequences as well as look for single
// paths.
QStringList paths(const QJsonArray &requests)
{
    QStringList list;
    for (const QJsonValue &request : requests)
        list.append(request.toObject().value("path").toString());
    return list;
}

} // namespace

class ProductDownloadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void wholeProductOntoBlankCard();
    void productIdDescribesEveryLayerOfAMultiProductCard();
    void cardRules_data();
    void cardRules();
    void spaceCheck_data();
    void spaceCheck();
    void permitFailureSkipsTheProduct_data();
    void permitFailureSkipsTheProduct();
    void activationFailureEndsTheProduct();
    void knownCardIsNotActivatedAgain();
    void productActivatedForAnotherCardIsActivatedForThisOne();
    void placementFollowsThePlotter_data();
    void placementFollowsThePlotter();
    void pathOutsideTheCardIsRefused();
    void digestMismatchTwiceEndsWithMessage();
    void serverGoingAwayMidFile();
    void stopDuringAFile();
    void stopDuringTheRequests();
    void stopBetweenFiles();

private:
    // Makes the product's record one that was never activated anywhere.
    void neverActivated(int productId);
    // Runs `productId` onto `card` and waits for its end.
    std::unique_ptr<WorkerRun> run(const CardFolder &card, int productId, int mediaLayout = 2,
                                   bool wait = true);
    // File requests are under /v004/files/, so they are in this list too, along with activation,
    // layer and permit requests.
    QStringList requestPaths() const { return paths(m_session.requests("^/(apis|v004)/")); }

    // Shared by all tests and started once. Its product records can be changed by a test, which is
    // why init() loads them again.
    StoreSession m_session;
    // The free space handed to each WorkerRun. The default leaves plenty, and spaceCheck() sets it
    // close to a product's size.
    int m_freeMB = 100000;
    Message m_texts;
};

void ProductDownloadTest::initTestCase()
{
    // Qt needs this call when resources are linked in from a static library, where they are not
    // registered by themselves.
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_session.start());
}

// Qt Test calls this before each test function and each data row, so changes made by
// neverActivated() or spaceCheck() do not reach the next one.
void ProductDownloadTest::init()
{
    QVERIFY(m_session.reloadProducts());
    m_freeMB = 100000;
}

// Clears both fields because they say different things: activated can be true while device_ids
// lacks the card in use. The change is made to the loaded record, so call this after a reload and
// before run().
void ProductDownloadTest::neverActivated(int productId)
{
    m_session.product(productId)->activated = false;
    m_session.product(productId)->device_ids.clear();
}

std::unique_ptr<WorkerRun> ProductDownloadTest::run(const CardFolder &card, int productId,
                                                    int mediaLayout, bool wait)
{
    // The user record tells the worker which card it writes to, so both fields are set before the
    // start.
    m_session.user().cardPath = card.cardPath();
    m_session.user().cardIdentity = card.identity();
    auto worker = std::make_unique<WorkerRun>(m_freeMB, m_session.users,
                                              m_session.product(productId), mediaLayout, 1500);
    worker->start();
    // With wait false the worker is still running on return, so a test can step in halfway and
    // must then call waitForEnd() itself. Tests declare the card before the worker, so the card
    // folder outlives it.
    if (wait)
        worker->waitForEnd();
    return worker;
}

void ProductDownloadTest::wholeProductOntoBlankCard()
{
    neverActivated(101);
    CardFolder card;
    const std::unique_ptr<WorkerRun> worker = run(card, 101, 1);
    QCOMPARE(worker->end, QStringLiteral("finished"));
    QCOMPARE(worker->endSignals, 1);
    QVERIFY(worker->errors.isEmpty());
    QCOMPARE(worker->downloaded, (QList<int> {0, 1}));
    QCOMPARE(worker->lastPercent, 100.0);

    const product_ptr product = m_session.product(101);
    QVERIFY(product->activated);
    // ENCRYPT.TXT is on the card before the run, and product.id is written by it. The lake list is
    // not added by hand: for this comparison and the next one to hold, it must be among the
    // product's files.
    QStringList expected {"ENCRYPT.TXT", "product.id"};
    for (const FileDetails &file : qAsConst(product->productFiles)) {
        const QString relative = file.folder + '/' + file.name;
        expected.append(relative);
        QCOMPARE(Sha1Digest::fileHex(card.path(relative)), file.sha1);
    }
    expected.sort();
    QCOMPARE(card.files(), expected);
    QCOMPARE(card.readLines(L), QStringList {"Lake Merrow"});

    // Activation first (the empty step), then the layers, the permit and the files.
    const QStringList requests = requestPaths();
    QCOMPARE(requests.mid(0, 4), (QStringList {"/apis/Activate.json", "/v004/layer/QF-NA-MERROW-2D",
                                               "/apis/GetPermit.json", "/v004/get_product"}));
    // The exact total also rules out repeats: a second permit request or a slice fetched twice
    // would push it above nine.
    QCOMPARE(requests.size(), 4 + 3 + 1 + 1);
    // The expected bytes come from the service itself. This fetch follows the copy of the request
    // list, so it cannot count towards the total above.
    QCOMPARE(card.read("product.id"), m_session.get("/v004/layer/QF-NA-MERROW-2D"));
}

void ProductDownloadTest::productIdDescribesEveryLayerOfAMultiProductCard()
{
    CardFolder card;
    QVERIFY(card.makeFolder("Shoalmap"));
    // The card already holds one lake of another product, so the run has to describe the old layer
    // and the new one together.
    QVERIFY(card.write("product.id", CardFolder::productId(
                                         {{"NORTH-ARROWHEAD", "QF-NA-MERROW-2D", "Lake Merrow"}})));
    const std::unique_ptr<WorkerRun> worker = run(card, 103);
    QCOMPARE(worker->end, QStringLiteral("finished"));
    // The layer already on the card comes first in the path, followed by the new product's layer.
    QVERIFY(requestPaths().contains("/v004/layers/QF-NA-MERROW-2D/QF-NA-TALLIS"));
    QCOMPARE(card.read("product.id"), m_session.get("/v004/layers/QF-NA-MERROW-2D/QF-NA-TALLIS"));
    // A multi-product card's lake list is the product's own.
    QCOMPARE(card.readLines(L), (QStringList {"Tallis Lake", "Little Tallis Pond"}));
}

void ProductDownloadTest::cardRules_data()
{
    QTest::addColumn<bool>("shoalmap");
    QTest::addColumn<QByteArray>("productId");
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("message");

    // The expected messages are built by Message itself, so a change of wording does not break the
    // rows.
    const Message texts;
    QTest::newRow("other group, two lakes")
        << true
        << CardFolder::productId({{"OTHER", "X1", "Lake Ash"}, {"OTHER", "X2", "Birch Pond"}})
        << 101 << texts.SD_CARD_USED({"Lake Ash", "Birch Pond"});
    QTest::newRow("other group, one lake")
        << true << CardFolder::productId({{"OTHER", "X1", "Lake Ash"}}) << 103
        << texts.SD_CARD_USED({"Lake Ash"});
    // No lake names can be read from such a file, so the expected message is built from an empty
    // list.
    QTest::newRow("product.id that is not JSON")
        << true << QByteArray("garbage") << 101 << texts.SD_CARD_USED({});
    // The message names the product that was to be loaded, not the lake found on the card.
    QTest::newRow("AC product onto a used card")
        << false << CardFolder::productId({{"SOUTH-PRAIRIE", "QF-SP-ORRIN-2D", "Orrin Reservoir"}})
        << 106 << texts.SD_CARD_BAD_FOR("Dunmore Sound");
}

void ProductDownloadTest::cardRules()
{
    QFETCH(bool, shoalmap);
    QFETCH(QByteArray, productId);
    QFETCH(int, product);
    QFETCH(QString, message);

    CardFolder card;
    if (shoalmap)
        QVERIFY(card.makeFolder("Shoalmap"));
    QVERIFY(card.write("product.id", productId));
    // With a lake list on the card, the comparison of file names below would also show a list that
    // was moved aside and not put back.
    QVERIFY(card.writeLines(L, {"Old Lake"}));
    const QStringList before = card.files();

    const std::unique_ptr<WorkerRun> worker = run(card, product);
    QCOMPARE(worker->end, QStringLiteral("cancelled"));
    QCOMPARE(worker->errors.size(), 1);
    QCOMPARE(worker->errors.first().first, QStringLiteral("Error"));
    QCOMPARE(worker->errors.first().second, message);
    QVERIFY(requestPaths().isEmpty());
    QCOMPARE(card.files(), before);
    // files() gives just the names, so the content of product.id is compared separately.
    QCOMPARE(card.read("product.id"), productId);
}

void ProductDownloadTest::spaceCheck_data()
{
    // The limit itself is allowed: with a product of 50 MB, 50 MB free is enough and 49 MB is
    // refused.
    QTest::addColumn<int>("spare"); // free MB minus the product's size in MB
    QTest::addColumn<QString>("end");
    QTest::newRow("exactly enough") << 0 << "finished";
    QTest::newRow("one MB short") << -1 << "cancelled";
}

void ProductDownloadTest::spaceCheck()
{
    QFETCH(int, spare);
    QFETCH(QString, end);

    const product_ptr product = m_session.product(104);
    // A size of zero would make the short row ask for -1 MB of free space and prove nothing about
    // the limit.
    QVERIFY(product->diskSizeMB > 0);
    m_freeMB = product->diskSizeMB + spare;
    CardFolder card;
    QVERIFY(card.writeLines(L, {"Old Lake"}));
    const std::unique_ptr<WorkerRun> worker = run(card, 104);
    QCOMPARE(worker->end, end);
    if (end == QLatin1String("cancelled")) {
        QCOMPARE(worker->errors.size(), 1);
        QCOMPARE(worker->errors.first().second, QLatin1String(m_texts.PRODUCT_TOO_BIG));
        QVERIFY(requestPaths().isEmpty()); // refused before any request
        QCOMPARE(card.files(), (QStringList {"ENCRYPT.TXT", L}));
        QCOMPARE(card.readLines(L), QStringList {"Old Lake"});
    } else {
        QVERIFY(worker->errors.isEmpty());
        // The new lake is added after the card's own entry, so loading a product does not lose the
        // lakes already listed.
        QCOMPARE(card.readLines(L), (QStringList {"Old Lake", "Orrin Reservoir"}));
        QVERIFY(!card.exists(T));
    }
}

void ProductDownloadTest::permitFailureSkipsTheProduct_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // The title is the HTTP reason phrase and the text holds the status with the service's
    // message. The 204 row sends no message, so a fixed wording takes its place.
    QTest::newRow("500 with a message")
        << QJsonObject {{"status", 500}, {"message", "Permit service down"}}
        << "Internal Server Error"
        << "Error 500: Permit service down";
    // A status below 400 that is not 200 grants nothing either.
    QTest::newRow("204") << QJsonObject {{"status", 204}} << "No Content"
                         << "Error 204: Error requesting Permit";
}

void ProductDownloadTest::permitFailureSkipsTheProduct()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // Each row gives just the status and message; the parts common to all rows are added here,
    // before the fault is set.
    fault.insert("path", "^/apis/GetPermit.json$");
    fault.insert("kind", "status");
    QVERIFY(m_session.fault(fault));
    CardFolder card;
    QVERIFY(card.writeLines(L, {"Old Lake"}));
    const std::unique_ptr<WorkerRun> worker = run(card, 104);
    QCOMPARE(worker->end, QStringLiteral("finished")); // skipped: the run goes on
    QCOMPARE(worker->errors, (QList<QPair<QString, QString>> {{title, text}}));
    QVERIFY(m_session.requests("^/v004/(get_product|files/)").isEmpty());
    // The card is as it was: no product.id, the lake list under its own name.
    QCOMPARE(card.files(), (QStringList {"ENCRYPT.TXT", L}));
}

void ProductDownloadTest::activationFailureEndsTheProduct()
{
    QVERIFY(m_session.fault({{"path", "^/apis/Activate.json$"},
                             {"kind", "status"},
                             {"status", 403},
                             {"message", "Too many cards"}}));
    // Without this the product might count as activated already, and the failing request would not
    // be made.
    neverActivated(104);
    CardFolder card;
    const std::unique_ptr<WorkerRun> worker = run(card, 104);
    QCOMPARE(worker->end, QStringLiteral("cancelled"));
    QCOMPARE(worker->errors.size(), 1);
    QCOMPARE(worker->errors.last().second, QStringLiteral("Error 403: Too many cards"));
    // Nothing is asked after the refused activation, neither layers nor permit. Unlike a refused
    // permit, which skips the product and ends as finished, this ends the run as cancelled.
    QCOMPARE(requestPaths(), QStringList {"/apis/Activate.json"});
    QCOMPARE(card.files(), QStringList {"ENCRYPT.TXT"});
}

void ProductDownloadTest::knownCardIsNotActivatedAgain()
{
    CardFolder card;
    // activate() is called directly here, without run(), so the card's identity has to be set by
    // hand.
    m_session.user().cardIdentity = card.identity();
    QCOMPARE(Connections(m_session.users).activate(m_session.product(104)), 0);
    QVERIFY(m_session.reloadProducts()); // the store now lists the card
    QVERIFY(m_session.product(104)->device_ids.contains(card.identity()));

    const std::unique_ptr<WorkerRun> worker = run(card, 104);
    QCOMPARE(worker->end, QStringLiteral("finished"));
    QVERIFY(!requestPaths().contains("/apis/Activate.json"));
    QCOMPARE(requestPaths().first(), QStringLiteral("/v004/layer/QF-SP-ORRIN-2D"));
}

void ProductDownloadTest::productActivatedForAnotherCardIsActivatedForThisOne()
{
    // Onto card A first: the store records the activation for A.
    CardFolder cardA;
    // The WorkerRun is a temporary and is gone at the end of this statement, so the run for card A
    // is over before card B's begins.
    QCOMPARE(run(cardA, 104)->end, QStringLiteral("finished"));
    QVERIFY(m_session.reloadProducts());
    const product_ptr product = m_session.product(104);
    QVERIFY(product->activated); // "activated" means: for some card
    QVERIFY(product->device_ids.contains(cardA.identity()));

    // Card B is not among the product's cards: it must be activated for B, or the
    // store refuses the permit.
    MessageBoxAnswerer boxes;
    CardFolder cardB;
    QVERIFY(!product->device_ids.contains(cardB.identity()));
    const std::unique_ptr<WorkerRun> worker = run(cardB, 104);
    QCOMPARE(worker->end, QStringLiteral("finished"));
    QVERIFY(worker->errors.isEmpty());
    // The second activation must happen without asking the user anything.
    QCOMPARE(boxes.count(), 0);
    const QJsonArray activations = m_session.requests("^/apis/Activate.json$");
    QCOMPARE(activations.size(), 1);
    // Shows that the request was made for card B; the count alone would also accept one that named
    // card A again.
    QCOMPARE(activations.first().toObject().value("body").toObject().value("device_id").toString(),
             cardB.identity());
    QCOMPARE(requestPaths().mid(0, 3),
             (QStringList {"/apis/Activate.json", "/v004/layer/QF-SP-ORRIN-2D",
                           "/apis/GetPermit.json"}));
    QVERIFY(cardB.exists("SouthLakes/Orrin/Shoalmap/orrin.shm"));
}

void ProductDownloadTest::placementFollowsThePlotter_data()
{
    QTest::addColumn<int>("mediaLayout");
    QTest::addColumn<QString>("chart");
    // Layout 2 keeps the product's own folders in front of Shoalmap, and layout 1 puts the chart
    // directly into Shoalmap on the card.
    QTest::newRow("multi-product plotter") << 2 << "SouthLakes/Orrin/Shoalmap/orrin.shm";
    QTest::newRow("single-product plotter") << 1 << "Shoalmap/orrin.shm";
}

void ProductDownloadTest::placementFollowsThePlotter()
{
    QFETCH(int, mediaLayout);
    QFETCH(QString, chart);
    CardFolder card;
    const std::unique_ptr<WorkerRun> worker = run(card, 104, mediaLayout);
    QCOMPARE(worker->end, QStringLiteral("finished"));
    // The list is in sorted order with capitals before small letters, so either chart path falls
    // between ENCRYPT.TXT and the lake list.
    QCOMPARE(card.files(), (QStringList {"ENCRYPT.TXT", chart, L, "product.id"}));
}

void ProductDownloadTest::pathOutsideTheCardIsRefused()
{
    // The acceptable file comes first on purpose: the checks below show that one bad path refuses
    // the whole list, so ok.shm is not written either.
    const QJsonObject files {
        {"base_url", m_session.services.baseUrl() + "/v004/files/none"},
        {"files", QJsonArray {QJsonObject {{"file", "Shoalmap/ok.shm"},
                                           {"sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                                           {"size", 0}},
                              QJsonObject {{"file", "../evil.bin"},
                                           {"sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                                           {"size", 0}}}}};
    // A fault with status 200 is a normal reply whose body is replaced, so the worker takes this
    // list for the store's answer.
    QVERIFY(m_session.fault({{"path", "^/v004/get_product$"},
                             {"kind", "status"},
                             {"status", 200},
                             {"body", QString::fromUtf8(QJsonDocument(files).toJson())}}));
    CardFolder card;
    const std::unique_ptr<WorkerRun> worker = run(card, 104);
    QCOMPARE(worker->end, QStringLiteral("cancelled"));
    QCOMPARE(worker->errors.size(), 1);
    QCOMPARE(worker->errors.first().second, m_texts.E_UNSAFE_PATH("../evil.bin"));
    QCOMPARE(card.files(), QStringList {"ENCRYPT.TXT"});
    // From the card folder, "../evil.bin" leads to its parent, which card.files() does not cover,
    // so that place is checked separately.
    QVERIFY(!QFileInfo::exists(QFileInfo(card.folder()).dir().filePath("evil.bin")));
}

void ProductDownloadTest::digestMismatchTwiceEndsWithMessage()
{
    // The fault is used up after two replies. A third attempt would get the right bytes and
    // finish, so the cancelled end shows that the worker tries a file just twice.
    QVERIFY(m_session.fault({{"path", "merrow_hd\\.idx$"}, {"kind", "wrong_bytes"}, {"count", 2}}));
    CardFolder card;
    const std::unique_ptr<WorkerRun> worker = run(card, 101, 1);
    QCOMPARE(worker->end, QStringLiteral("cancelled"));
    QCOMPARE(worker->endSignals, 1);
    QCOMPARE(worker->errors.size(), 1);
    QCOMPARE(worker->errors.first().second, m_texts.E_SHA1("merrow_hd.idx"));
}

void ProductDownloadTest::serverGoingAwayMidFile()
{
    // Slow enough to stop the services in the last slice of the first file: with
    // several slices in flight, the last one is the slowest, so it is still coming
    // in when the two before it are on the card.
    QVERIFY(m_session.fault({{"path", "^/v004/files/"},
                             {"range", "^bytes=8388608-"},
                             {"kind", "throttle"},
                             {"rate", 300000}}));
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 1500000}, {"count", 3}}));
    CardFolder card;
    const std::unique_ptr<WorkerRun> worker = run(card, 101, 1, false);
    const QString big = card.path("Shoalmap/merrow/merrow_hd.shm");
    // The last slice starts at byte 8388608, so a size above 8400000 means that more than 11000
    // bytes of it have arrived.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(big).size() > 8400000, 30000);
    // Gone at once, in the middle of a reply.
    QVERIFY(::kill(pid_t(m_session.services.processId()), SIGKILL) == 0);
    QVERIFY(worker->waitForEnd());
    QCOMPARE(worker->end, QStringLiteral("cancelled"));
    QCOMPARE(worker->errors.size(), 1);
    // The message ends with the network error's own text, which can differ, so just the beginning
    // is compared.
    QVERIFY2(
        worker->errors.first().second.startsWith("File merrow_hd.shm could not be downloaded: "),
        qPrintable(worker->errors.first().second));
    // The partial file stays on the card: past the start of the last slice but short of the full
    // 9449817 bytes. The second run depends on it.
    const qint64 kept = QFileInfo(big).size();
    QVERIFY2(kept > 8400000 && kept < 9449817, qPrintable(QString::number(kept)));

    // The next run picks the file up where it stopped.
    m_session.stop();
    QVERIFY(m_session.start());
    const std::unique_ptr<WorkerRun> again = run(card, 101, 1);
    QCOMPARE(again->end, QStringLiteral("finished"));
    // The file is taken up at the start of the unfinished slice and not at the exact byte reached,
    // so the part of that slice already written is fetched again. The range ends at 9449816
    // because byte positions count from 0.
    QCOMPARE(m_session.fileRanges("merrow_hd.shm"), QStringList {"bytes=8388608-9449816"});
    QStringList expected {"ENCRYPT.TXT", "product.id"};
    // The digests show that the old and new parts of the resumed file fit together.
    for (const FileDetails &file : qAsConst(m_session.product(101)->productFiles)) {
        QCOMPARE(Sha1Digest::fileHex(card.path(file.folder + '/' + file.name)), file.sha1);
        expected.append(file.folder + '/' + file.name);
    }
    expected.sort();
    QCOMPARE(card.files(), expected);
}

void ProductDownloadTest::stopDuringAFile()
{
    // Slows the transfer so that the file is still coming in when the stop is sent.
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 1000000}, {"count", 3}}));
    CardFolder card;
    QVERIFY(card.writeLines(L, {"Old Lake"}));
    const std::unique_ptr<WorkerRun> worker = run(card, 101, 1, false);
    // Waits for the first bytes on the card; a stop sent earlier would test the request phase
    // instead.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(card.path("Shoalmap/merrow/merrow_hd.shm")).size() > 0,
                             20000);
    worker->worker->downloadCanceled();
    QVERIFY(worker->waitForEnd(5000));
    QCOMPARE(worker->end, QStringLiteral("cancelled"));
    QVERIFY(worker->errors.isEmpty()); // stopping is no error
    // product.id is written before the files and stays after a stop, while the lake list goes back
    // to its old content.
    QVERIFY(QJsonDocument::fromJson(card.read("product.id")).isObject());
    QCOMPARE(card.readLines(L), QStringList {"Old Lake"});
    QVERIFY(!card.exists(T));
}

void ProductDownloadTest::stopDuringTheRequests()
{
    // The layer reply is held back for a second, which leaves time to stop while the worker waits
    // for it.
    QVERIFY(m_session.fault(
        {{"path", "^/v004/layer/"}, {"kind", "stall"}, {"seconds", 1}, {"where", "before"}}));
    CardFolder card;
    const std::unique_ptr<WorkerRun> worker = run(card, 104, 2, false);
    // The stop must not come before the layer request has reached the service.
    QTRY_VERIFY(!m_session.requests("^/v004/layer/").isEmpty());
    worker->worker->downloadCanceled();
    QVERIFY(worker->waitForEnd(10000));
    QCOMPARE(worker->end, QStringLiteral("cancelled"));
    QVERIFY(m_session.requests("^/v004/files/").isEmpty());
    // The layer request was made, but its answer must not leave a product.id on the card after the
    // stop.
    QCOMPARE(card.files(), QStringList {"ENCRYPT.TXT"});
}

void ProductDownloadTest::stopBetweenFiles()
{
    CardFolder card;
    QVERIFY(card.writeLines(L, {"Old Lake"}));
    // The steps of run() are repeated here because run() starts the worker at once, and
    // stopAfterFirstFile has to be set before the start.
    m_session.user().cardPath = card.cardPath();
    m_session.user().cardIdentity = card.identity();
    WorkerRun worker(m_freeMB, m_session.users, m_session.product(101), 1);
    worker.stopAfterFirstFile = true;
    worker.start();
    QVERIFY(worker.waitForEnd(20000));
    QCOMPARE(worker.end, QStringLiteral("cancelled"));
    QCOMPARE(worker.endSignals, 1);
    QVERIFY(worker.errors.isEmpty());
    QCOMPARE(worker.downloaded, QList<int> {0});
    // The first file stays on the card, the next one is not begun, and the card's
    // own lake list is back.
    const FileDetails first = m_session.product(101)->productFiles.first();
    QCOMPARE(Sha1Digest::fileHex(card.path(first.folder + '/' + first.name)), first.sha1);
    QVERIFY(!card.exists("Shoalmap/merrow/merrow_hd.idx"));
    QCOMPARE(card.readLines(L), QStringList {"Old Lake"});
    QCOMPARE(worker.worker->outcome().result, ProductOutcome::Result::Cancelled);
    // Just the first file was completed, so the bytes kept are exactly its size.
    QCOMPARE(worker.worker->outcome().bytesKept, first.size);
}

// Message boxes are widgets and need a full application object, so the variant without a GUI would
// not do here.
QTEST_MAIN(ProductDownloadTest)
#include "tst_ProductDownload.moc"
