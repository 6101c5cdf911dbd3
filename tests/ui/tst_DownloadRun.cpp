// The download run without a window: the products fetched onto a temporary card
// from the stand-in services, with the messages, the progress and the end the run
// tells its owner, and a stop in the middle of a file.
#include "CardFolder.h"
#include "StoreSession.h"

#include "common/Sha1Digest.h"
#include "download/CardStatus.h"
#include "download/Message.h"
#include "ui/DownloadRun.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace {
// Card-relative path, compared with `file.folder + '/' + file.name`, so it needs forward slashes
// and no leading one. Tests that hash the files on the card skip this path: the list is merged
// with the lines already there, so its content depends on the card.
const QString L = QStringLiteral("lakes/lakelist.txt");
const QString T = QStringLiteral("lakes/lakelist_tmp.txt");
const QString Completed = QStringLiteral("Download completed successfully!");
} // namespace

// One store session serves all tests, while `init` makes a fresh run for each and records its
// signals in the members below. A test calls `useCard`, then `start`, then `waitForEnd`, and only
// then reads the records, since the signals arrive while the event loop turns.
class DownloadRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runOfABundle();
    void permitFailureSkipsFirstProduct();
    void activationFailureEndsRun();
    void productTooBigForCard();
    void stopMidFileKeepsBytesAndNextRunResumes();
    void startWhileActiveOrEmptyDoesNothing();
    void activatedOncePerCard();
    void refusalAfterAPartOfTheRunSaysWhatIsOnTheCard();

private:
    // Makes the run for `card` (the card chosen as Browse chooses it).
    void useCard(const CardFolder &card);
    bool start(const QList<int> &productIds, int mediaLayout = 2);
    bool waitForEnd(int timeoutMs = 60000);
    QStringList texts() const;

    StoreSession m_session;
    DownloadRun *m_run = nullptr;
    // Set by `useCard` and handed on by `start`, so a card must be chosen before a run is started.
    QString m_cardFolder;
    // The space query reads this when the run asks, so a test may still change it after `init`, up
    // to the start of the run.
    quint64 m_available = 15000000000ull;
    QList<QPair<QString, QString>> m_messages;
    QList<qint64> m_productTotals;
    double m_lastProgress = -1;
    // `waitForEnd` wants exactly one end, so a test with several runs must set this back to 0
    // before the next start.
    int m_finished = 0;
    // -1 means that the run has reported no measurement; 0 would be a real value for a full card.
    int m_freeMeasured = -1;
};

void DownloadRunTest::initTestCase()
{
    // Switched on before the session starts, so that standard paths asked for from then on lead to
    // the test locations and not to the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_session.start());
}

void DownloadRunTest::init()
{
    // Tests alter the product records (`activated`, `device_ids`), so each one begins with them
    // loaded anew.
    QVERIFY(m_session.reloadProducts());
    m_available = 15000000000ull;
    m_messages.clear();
    m_productTotals.clear();
    m_lastProgress = -1;
    m_finished = 0;
    m_freeMeasured = -1;
    m_run = new DownloadRun(m_session.users);
    // Stands in for the real volume, so that the free space of the machine running the test has no
    // say in the results. Returning true reports a successful measurement, which leaves the error
    // text unused.
    m_run->setSpaceQuery([this](const QString &, CardStatus::VolumeSpace *space, QString *) {
        space->capacity = 16000000000ull;
        space->free = m_available;
        space->available = m_available;
        return true;
    });
    connect(m_run, &DownloadRun::message, this, [this](QString title, QString body) {
        m_messages.append({title, body});
    });
    connect(m_run, &DownloadRun::productStarted, this,
            [this](qint64 total) { m_productTotals.append(total); });
    connect(m_run, &DownloadRun::progressChanged, this,
            [this](double value, QString) { m_lastProgress = value; });
    connect(m_run, &DownloadRun::spaceMeasured, this,
            [this](int freeMB) { m_freeMeasured = freeMB; });
    connect(m_run, &DownloadRun::finished, this, [this] { ++m_finished; });
    // Cleared last, so that requests made while preparing do not count among those a test expects.
    m_session.services.clearRequestLog();
}

void DownloadRunTest::cleanup()
{
    // The run has no parent, so it is deleted here, which also drops its connections. The null
    // keeps a later cleanup from deleting it twice if `init` fails before making another.
    delete m_run;
    m_run = nullptr;
}

void DownloadRunTest::useCard(const CardFolder &card)
{
    // The identity comes from the card's own encrypt file, as the activation tests need: each card
    // must be known by its own identity in `device_ids`.
    const CardStatus::EncryptFile file =
        CardStatus::readEncryptFile(card.folder(), m_session.user().mediaMarker);
    QCOMPARE(file.state, CardStatus::Encryption::Valid);
    m_session.user().cardIdentity = file.identity;
    m_session.user().cardPath = CardStatus::cardPath(card.folder());
    m_cardFolder = card.folder();
}

bool DownloadRunTest::start(const QList<int> &productIds, int mediaLayout)
{
    // The order of the ids is kept; the expected texts rely on it, for instance on which product
    // is "not started" after a failure.
    QList<product_ptr> products;
    for (int id : productIds)
        products.append(m_session.product(id));
    return m_run->start(products, mediaLayout, m_cardFolder, 15000);
}

bool DownloadRunTest::waitForEnd(int timeoutMs)
{
    // Waits by turning the event loop, without which the `finished` signal might not be delivered,
    // and returns as soon as the first end is counted.
    if (!QTest::qWaitFor([this] { return m_finished > 0; }, timeoutMs))
        return false;
    QTest::qWait(50); // a second end would be a fault
    return m_finished == 1 && m_run->state() == DownloadRun::State::Idle;
}

QStringList DownloadRunTest::texts() const
{
    QStringList list;
    for (const auto &message : m_messages)
        list.append(message.second);
    return list;
}

void DownloadRunTest::runOfABundle()
{
    CardFolder card;
    // "orrin reservoir" differs from the product's name only in case. The list read back below
    // gains Pellow Lake alone, so a lake already listed must be recognised whatever its case, and
    // the old lines keep their spelling and order.
    QVERIFY(card.writeLines(L, {"Old Lake", "orrin reservoir"}));
    useCard(card);
    QVERIFY(start({104, 105}));
    QCOMPARE(m_run->state(), DownloadRun::State::Running);
    QVERIFY(waitForEnd());

    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().first, QStringLiteral("Download Status"));
    QCOMPARE(m_messages.first().second, Completed);
    QCOMPARE(m_productTotals, (QList<qint64> {qint64(m_session.product(104)->diskSizeBytes),
                                              qint64(m_session.product(105)->diskSizeBytes)}));
    // Counted in millions of bytes, not MiB: 15000000000 / 1000000 = 15000.
    QCOMPARE(m_freeMeasured, 15000);
    for (int id : {104, 105}) {
        for (const FileDetails &file : qAsConst(m_session.product(id)->productFiles)) {
            const QString relative = file.folder + '/' + file.name;
            if (relative != L)
                QCOMPARE(Sha1Digest::fileHex(card.path(relative)), file.sha1);
        }
    }
    QCOMPARE(card.readLines(L), (QStringList {"Old Lake", "orrin reservoir", "Pellow Lake"}));
    // After two products the file holds the service's answer for the second.
    QCOMPARE(card.read("product.id"), m_session.get("/v004/layer/QF-SP-PELLOW"));
    QVERIFY(!m_run->hasWorker());
    QCOMPARE(m_run->lastEnd(), DownloadRun::End::Succeeded);
}

void DownloadRunTest::permitFailureSkipsFirstProduct()
{
    CardFolder card;
    useCard(card);
    QVERIFY(m_session.fault({{"path", "^/apis/GetPermit.json$"},
                             {"kind", "status"},
                             {"status", 500},
                             {"message", "Permit service down"}}));
    QVERIFY(start({104, 105}));
    QVERIFY(waitForEnd());
    // A refused permit costs only its own product: the run goes on, ends between success and
    // failure, and keeps the ordinary "Download Status" title.
    QCOMPARE(m_run->lastEnd(), DownloadRun::End::EndedWithProblems);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().first, QStringLiteral("Download Status"));
    QCOMPARE(texts(), QStringList {"On the card: Pellow Lake.\n\nNot on the card: Orrin Reservoir "
                                   "(not available: Error 500: Permit service down)."});
    QVERIFY(!card.exists("SouthLakes/Orrin/Shoalmap/orrin.shm"));
    QVERIFY(card.exists("SouthLakes/Pellow/Shoalmap/pellow.shm"));
}

void DownloadRunTest::activationFailureEndsRun()
{
    CardFolder card;
    useCard(card);
    QVERIFY(m_session.fault({{"path", "^/apis/Activate.json$"},
                             {"kind", "status"},
                             {"status", 403},
                             {"message", "Too many cards"}}));
    // Both must be reset: a product already activated for this card would send no activation
    // request, and the fault would never be met.
    m_session.product(104)->activated = false;
    m_session.product(104)->device_ids.clear();
    QVERIFY(start({104, 105}));
    QVERIFY(waitForEnd());
    // Unlike a refused permit, a refused activation ends the whole run. The text therefore tells
    // the product that was under way ("not downloaded") from the one never reached ("not
    // started").
    QCOMPARE(m_run->lastEnd(), DownloadRun::End::Failed);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().first, QStringLiteral("Forbidden"));
    QCOMPARE(texts(),
             QStringList {
                 "Error 403: Too many cards\n\nNo chart of this run is on the card.\n\n"
                 "Not on the card: Orrin Reservoir (not downloaded); Pellow Lake (not started)."});
    QCOMPARE(m_session.requests("^/apis/Activate.json$").size(), 1); // the second never started
    // Only the card's own file is there, so activation has to come before anything is written.
    QCOMPARE(card.files(), QStringList {"ENCRYPT.TXT"});
}

void DownloadRunTest::productTooBigForCard()
{
    m_available = 1000000; // 1 MB, measured before the product starts
    CardFolder card;
    useCard(card);
    QVERIFY(start({101}));
    QVERIFY(waitForEnd());
    QCOMPARE(m_freeMeasured, 1);
    QCOMPARE(texts(), QStringList {QLatin1String(Message().PRODUCT_TOO_BIG)});
    // The size is checked before the services are asked for anything, so a product that cannot fit
    // costs no permit or activation.
    QVERIFY(m_session.requests("^/(apis|v004)/").isEmpty());
    QCOMPARE(card.files(), QStringList {"ENCRYPT.TXT"});
}

void DownloadRunTest::stopMidFileKeepsBytesAndNextRunResumes()
{
    CardFolder card;
    QVERIFY(card.writeLines(L, {"Old Lake"}));
    useCard(card);
    // Slowed down so that the big file is still growing when the test stops the run.
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 1000000}, {"count", 5}}));
    // The stop must yield a single status text. Its 4.0 MB is the whole slice, 4194304 / 1048576,
    // without the bytes of the slice just begun.
    QStringList status;
    connect(m_run, &DownloadRun::statusChanged, this,
            [&status](const QString &text) { status.append(text); });
    QVERIFY(start({101}, 1));
    // A slice is 4194304 bytes, so a size above 4200000 means the second has begun. The wait makes
    // a new QFileInfo for each look, because one object may keep the size it first read.
    const QString big = card.path("Shoalmap/merrow/merrow_hd.shm");
    // Into the second slice: the first is on the card whole.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(big).size() > 4200000, 20000);

    m_run->stop();
    // `stop` only asks for the end; the run stays in this state until `finished` arrives.
    QCOMPARE(m_run->state(), DownloadRun::State::Stopping);
    QVERIFY(waitForEnd(5000));
    QCOMPARE(m_run->lastEnd(), DownloadRun::End::Cancelled);
    QVERIFY(m_messages.isEmpty()); // stopping is no error
    // The status says what the card keeps for the next run.
    QCOMPARE(status, QStringList {"Stopped. Lake Merrow: 4.0 MB on the card; Download continues "
                                  "from there"});
    // The card is whole: product.id complete, the previous lake list in its place,
    // the partial file kept.
    QVERIFY(QJsonDocument::fromJson(card.read("product.id")).isObject());
    QCOMPARE(card.readLines(L), QStringList {"Old Lake"});
    QVERIFY(!card.exists(T));
    const qint64 kept = QFileInfo(big).size();
    QVERIFY2(kept > 0 && kept < 9449817, qPrintable(QString::number(kept)));

    // The next run goes on where the first stopped and completes the product
    // (which slices it fetches again is the downloader's, ProductDownloadTest).
    QVERIFY(m_session.services.clearFaults());
    m_finished = 0;
    // Cleared so that the first range found below belongs to the second run: bytes 4194304 to
    // 8388607 are exactly the second slice.
    m_session.services.clearRequestLog();
    QVERIFY(start({101}, 1));
    QVERIFY(waitForEnd());
    QCOMPARE(texts(), QStringList {Completed});
    // It goes on after the whole slice the card kept.
    QCOMPARE(m_session.fileRanges(QStringLiteral("merrow_hd.shm")).value(0),
             QStringLiteral("bytes=4194304-8388607"));
    // Matching digests show that the kept slice and the newly fetched ones join without a gap or
    // an overlap.
    for (const FileDetails &file : qAsConst(m_session.product(101)->productFiles)) {
        const QString relative = file.folder + '/' + file.name;
        if (relative != L)
            QCOMPARE(Sha1Digest::fileHex(card.path(relative)), file.sha1);
    }
}

void DownloadRunTest::startWhileActiveOrEmptyDoesNothing()
{
    CardFolder card;
    useCard(card);
    QVERIFY(!start({}));
    QCOMPARE(m_run->state(), DownloadRun::State::Idle);
    QVERIFY(start({101}, 1));
    // The refused start must leave the active run alone: one end and one message follow.
    QVERIFY(!start({101}, 1));
    QVERIFY(waitForEnd());
    QCOMPARE(texts(), QStringList {Completed});
}

void DownloadRunTest::activatedOncePerCard()
{
    // Never activated: the first run activates it for the card, a second run onto
    // the same card does not, and another card is activated for itself.
    m_session.product(104)->activated = false;
    m_session.product(104)->device_ids.clear();
    CardFolder first;
    useCard(first);
    for (int run = 0; run < 2; ++run) {
        QVERIFY(start({104}));
        QVERIFY(waitForEnd());
        QCOMPARE(texts().last(), Completed);
        // Messages and requests are not reset between the runs, hence `last()` above and the
        // running totals of 1 and then 2 activations.
        m_finished = 0;
    }
    QCOMPARE(m_session.requests("^/apis/Activate.json$").size(), 1);
    CardFolder second;
    useCard(second);
    QVERIFY(start({104}));
    QVERIFY(waitForEnd());
    QCOMPARE(texts().last(), Completed);
    QCOMPARE(m_session.requests("^/apis/Activate.json$").size(), 2);
    // Activating the second card adds its identity and keeps the first.
    QVERIFY(m_session.product(104)->device_ids.contains(first.identity()));
    QVERIFY(m_session.product(104)->device_ids.contains(second.identity()));
}

void DownloadRunTest::refusalAfterAPartOfTheRunSaysWhatIsOnTheCard()
{
    // Three charts of one lake group reach the card; a chart of another group is
    // refused then. The box names each lake on the card once, and what is on it.
    CardFolder card;
    QVERIFY(card.makeFolder("Shoalmap"));
    useCard(card);
    // The order matters: the first three are on the card when 104 is refused, and 105 is never
    // reached.
    QVERIFY(start({101, 102, 103, 104, 105}));
    QVERIFY(waitForEnd());
    QCOMPARE(m_run->lastEnd(), DownloadRun::End::Failed);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().first, QStringLiteral("Error"));
    const QString text = m_messages.first().second;
    // Lakes are named here, charts in the next check: three charts make two lakes, as Lake Merrow
    // and its Hookwise chart share one.
    QVERIFY2(text.contains("Lakes Lake Merrow and Tallis Lake already exist"), qPrintable(text));
    QVERIFY2(text.contains("On the card: Lake Merrow, Lake Merrow Hookwise, Tallis Lake."),
             qPrintable(text));
    QVERIFY2(text.contains("Not on the card: Orrin Reservoir (not downloaded); Pellow Lake (not "
                           "started)."),
             qPrintable(text));
    QVERIFY(!text.contains(Completed));
    QVERIFY(!card.exists("SouthLakes/Orrin/Shoalmap/orrin.shm"));
}

QTEST_MAIN(DownloadRunTest)
#include "tst_DownloadRun.moc"
