// A stop of the download run in each of its phases, against stand-in services that
// hold every reply back by a round trip (so several slices are in flight): the run
// ends at once, keeps what the card has, says so, and the next run completes. And a
// card that takes seconds to flush never holds up the thread that runs the window.
#include "CardFolder.h"
#include "StoreSession.h"

#include "common/Sha1Digest.h"
#include "download/CardStatus.h"
#include "ui/DownloadRun.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace {

constexpr int RoundTripMs = 40;
const QString Completed = QStringLiteral("Download completed successfully!");
const QString Chart = QStringLiteral("Shoalmap/merrow/merrow_hd.shm");

enum class Phase { StoreRequests, FirstSlice, WindowFull, Flush, ReadBack };

} // namespace

Q_DECLARE_METATYPE(Phase)

class DownloadRunStopTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stopInEachPhase_data();
    void stopInEachPhase();
    void slowFlushLeavesTheWindowResponsive();

private:
    void useCard(const CardFolder &card);
    bool start();
    bool waitForEnd(int timeoutMs);
    // The chart-file requests whose reply the services have not ended yet.
    int openFileRequests() const;
    int fileRequests() const { return m_session.requests("^/v004/files/").size(); }

    StoreSession m_session;
    DownloadRun *m_run = nullptr;
    QString m_cardFolder;
    QList<QPair<QString, QString>> m_messages;
    QStringList m_status;
    int m_finished = 0;
};

void DownloadRunStopTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    ServiceFixture::Options options;
    options.extraArgs = QStringList {QStringLiteral("--rtt-ms"), QString::number(RoundTripMs)};
    QVERIFY(m_session.start(options));
}

void DownloadRunStopTest::init()
{
    QVERIFY(m_session.reloadProducts());
    m_messages.clear();
    m_status.clear();
    m_finished = 0;
    m_run = new DownloadRun(m_session.users);
    m_run->setSpaceQuery([](const QString &, CardStatus::VolumeSpace *space, QString *) {
        space->capacity = space->free = space->available = 16000000000ull;
        return true;
    });
    connect(m_run, &DownloadRun::message, this, [this](QString title, QString body) {
        m_messages.append({title, body});
    });
    connect(m_run, &DownloadRun::statusChanged, this,
            [this](QString text) { m_status.append(text); });
    connect(m_run, &DownloadRun::finished, this, [this] { ++m_finished; });
}

void DownloadRunStopTest::cleanup()
{
    delete m_run;
    m_run = nullptr;
    m_session.services.clearFaults();
}

void DownloadRunStopTest::useCard(const CardFolder &card)
{
    const CardStatus::EncryptFile file =
        CardStatus::readEncryptFile(card.folder(), m_session.user().mediaMarker);
    QCOMPARE(file.state, CardStatus::Encryption::Valid);
    m_session.user().cardIdentity = file.identity;
    m_session.user().cardPath = CardStatus::cardPath(card.folder());
    m_cardFolder = card.folder();
}

bool DownloadRunStopTest::start()
{
    m_finished = 0;
    return m_run->start({m_session.product(101)}, 1, m_cardFolder, 15000);
}

bool DownloadRunStopTest::waitForEnd(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_finished > 0; }, timeoutMs)
           && m_run->state() == DownloadRun::State::Idle;
}

int DownloadRunStopTest::openFileRequests() const
{
    int open = 0;
    for (const QJsonValue &entry : m_session.requests("^/v004/files/"))
        open += entry.toObject().value("ended_ms").toDouble(-1) < 0;
    return open;
}

void DownloadRunStopTest::stopInEachPhase_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::newRow("store requests") << Phase::StoreRequests;
    QTest::newRow("first slice") << Phase::FirstSlice;
    QTest::newRow("window full") << Phase::WindowFull;
    QTest::newRow("flush") << Phase::Flush;
    QTest::newRow("read-back") << Phase::ReadBack;
}

void DownloadRunStopTest::stopInEachPhase()
{
    QFETCH(Phase, phase);
    CardFolder card;
    useCard(card);

    // The replies that would take long: the stop must not wait for them.
    const QString chart = QStringLiteral("^/v004/files/.*merrow_hd\\.shm$");
    switch (phase) {
    case Phase::StoreRequests:
        QVERIFY(m_session.fault(
            {{"path", "^/v004/layer/"}, {"kind", "stall"}, {"seconds", 30}, {"where", "before"}}));
        break;
    case Phase::FirstSlice:
        QVERIFY(m_session.fault(
            {{"path", chart}, {"kind", "stall"}, {"seconds", 30}, {"where", "before"}}));
        break;
    case Phase::WindowFull:
        QVERIFY(m_session.fault(
            {{"path", chart}, {"kind", "throttle"}, {"rate", 300000}, {"count", 10}}));
        break;
    case Phase::Flush:
    case Phase::ReadBack:
        break;
    }
    // The card writer stops in its stage until the test lets it go.
    std::atomic<bool> inStage {false};
    QSemaphore release;
    const CardWriter::Stage stage =
        phase == Phase::Flush ? CardWriter::Stage::Flush : CardWriter::Stage::ReadBack;
    if (phase == Phase::Flush || phase == Phase::ReadBack) {
        m_run->setStageHook([&, stage](CardWriter::Stage now, const QString &path) {
            if (now == stage && path.endsWith(QLatin1String("merrow_hd.shm"))) {
                inStage = true;
                release.acquire();
            }
        });
    }
    QVERIFY(start());

    // Into the phase.
    switch (phase) {
    case Phase::StoreRequests:
        QTRY_VERIFY_WITH_TIMEOUT(!m_session.requests("^/v004/layer/").isEmpty(), 10000);
        break;
    case Phase::FirstSlice:
        QTRY_VERIFY_WITH_TIMEOUT(fileRequests() == 1, 10000);
        break;
    case Phase::WindowFull:
        QTRY_VERIFY_WITH_TIMEOUT(openFileRequests() >= 3, 10000);
        break;
    case Phase::Flush:
    case Phase::ReadBack:
        QTRY_VERIFY_WITH_TIMEOUT(inStage.load(), 20000);
        break;
    }
    QElapsedTimer sinceStop;
    sinceStop.start();
    m_run->stop();
    release.release(); // the card returns from its flush or read
    QVERIFY(waitForEnd(10000));
    // At once: long before a stalled reply (30 s) or the throttled file would end.
    QVERIFY2(sinceStop.elapsed() < 5000, qPrintable(QString::number(sinceStop.elapsed())));
    QCOMPARE(m_run->lastEnd(), DownloadRun::End::Cancelled);
    QVERIFY(m_messages.isEmpty()); // a stop is no error
    QCOMPARE(m_status.size(), 1);
    QVERIFY2(m_status.first().startsWith(QLatin1String("Stopped. ")), qPrintable(m_status.first()));
    // Every request ends (a reply held back by the services ends on their side
    // only when they wake up), and none follows.
    if (phase != Phase::FirstSlice)
        QTRY_VERIFY_WITH_TIMEOUT(openFileRequests() == 0, 5000);
    const int requests = m_session.requests("^/(apis|v004)/").size();
    QTest::qWait(200);
    QCOMPARE(m_session.requests("^/(apis|v004)/").size(), requests);
    // Nothing past what came: the chart file holds at most its length.
    QVERIFY(QFileInfo(card.path(Chart)).size() <= 9449817);

    // The run is ready again and completes the product.
    m_session.services.clearFaults();
    m_run->setStageHook({});
    m_messages.clear();
    QVERIFY(start());
    QVERIFY(waitForEnd(60000));
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().second, Completed);
    for (const FileDetails &file : qAsConst(m_session.product(101)->productFiles)) {
        const QString relative = file.folder + '/' + file.name;
        if (relative != QLatin1String("lakes/lakelist.txt"))
            QCOMPARE(Sha1Digest::fileHex(card.path(relative)), file.sha1);
    }
}

void DownloadRunStopTest::slowFlushLeavesTheWindowResponsive()
{
    // Each file takes a second to reach the card. The thread that runs the window
    // keeps its timers on time meanwhile.
    CardFolder card;
    useCard(card);
    m_run->setStageHook([](CardWriter::Stage stage, const QString &) {
        if (stage == CardWriter::Stage::Flush)
            QThread::msleep(1000);
    });
    QList<qint64> lateness;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    qint64 expected = 0;
    connect(&tick, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        lateness.append(qMax<qint64>(0, now - expected));
        expected = now + tick.interval();
    });
    clock.start();
    tick.start(10);
    expected = clock.elapsed() + 10;
    QVERIFY(start());
    QVERIFY(waitForEnd(60000));
    tick.stop();
    QCOMPARE(m_run->lastEnd(), DownloadRun::End::Succeeded);
    QVERIFY(lateness.size() > 100); // the flushes alone took three seconds
    std::sort(lateness.begin(), lateness.end());
    const qint64 p99 = lateness.at(int(lateness.size() * 99 / 100));
    QVERIFY2(p99 < 50, qPrintable(QStringLiteral("p99 lateness %1 ms").arg(p99)));
}

QTEST_MAIN(DownloadRunStopTest)
#include "tst_DownloadRunStop.moc"
