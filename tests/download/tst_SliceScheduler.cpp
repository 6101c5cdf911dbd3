// The slice scheduler against a network whose every reply the test drives: which
// requests go out when, the order the bytes are handed on in, the memory bound,
// and what a failure, a resume or a second attempt does to the requests in flight.
// No timing: each step is an event the test causes.
#include "FakeNetwork.h"

#include "download/SliceScheduler.h"

#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr qint64 MiB4 = 4 * 1024 * 1024;
const QByteArray Range = "x-Riridi-Range";

// The bytes of file `file` from `offset`.
QByteArray bytesOf(int file, qint64 offset, qint64 length)
{
    QByteArray bytes(int(length), Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        bytes[int(i)] = char(((offset + i) * 7 + file * 13) & 0xff);
    return bytes;
}

// Answers a slice request with 200 and its bytes, in pieces, and ends it.
void serve(FakeReply *reply, int file, bool end = true)
{
    const QByteArray range = reply->requestHeader(Range).mid(6);
    const qint64 from = range.split('-').at(0).toLongLong();
    const qint64 to = range.split('-').at(1).toLongLong();
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        reply->answer(200, to - from + 1);
    for (qint64 offset = from; offset <= to; offset += 1000000)
        reply->feed(bytesOf(file, offset, qMin<qint64>(1000000, to - offset + 1)));
    if (end)
        reply->end();
}

} // namespace

class SliceSchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstSliceGoesAlone_data();
    void firstSliceGoesAlone();
    void bytesHandedOnInFileOrder();
    void nextFileAskedOnceThisFileIsOut();
    void cardAnswersBeforeTheReplyEnds();
    void failedSliceWaitsForItsTurn();
    void nextFileFailureWaitsForItsFile();
    void resumeDropsSlicesAskedAhead();
    void secondAttemptDropsTheNextFilesSlices();
    void heldStaysWithinWindowAndTwo_data();
    void heldStaysWithinWindowAndTwo();

private:
    // The scheduler for files of these sizes; the window opens at the first answer
    // when `opens`.
    void make(const QList<qint64> &sizes, int window, bool opens = true);
    QList<QByteArray> ranges() const { return m_network->headers(Range); }
    FakeReply *reply(int index) const { return m_network->replies.value(index); }
    // What was handed on of `file`.
    QByteArray handedOn(int file) const;

    std::unique_ptr<FakeNetwork> m_network;
    std::unique_ptr<SliceScheduler> m_scheduler;
    QList<QPair<int, QByteArray>> m_pieces;
    QList<int> m_arrived;
    QList<int> m_failed;
    QList<qint64> m_sizes;
    // Acknowledges every piece as the card would, at once.
    bool m_autoAcknowledge = true;
};

void SliceSchedulerTest::init()
{
    m_pieces.clear();
    m_arrived.clear();
    m_failed.clear();
    m_autoAcknowledge = true;
}

void SliceSchedulerTest::cleanup()
{
    m_scheduler.reset();
    m_network.reset();
}

void SliceSchedulerTest::make(const QList<qint64> &sizes, int window, bool opens)
{
    m_sizes = sizes;
    m_network = std::make_unique<FakeNetwork>();
    m_scheduler = std::make_unique<SliceScheduler>(*m_network);
    m_scheduler->setWindow(window);
    m_scheduler->setOpeningRoundTrip(opens ? 0 : 1000000);
    QVector<SliceScheduler::Source> files;
    for (int i = 0; i < sizes.size(); ++i)
        files.append({QStringLiteral("file%1").arg(i),
                      QStringLiteral("http://files.test/%1").arg(i), sizes.at(i)});
    m_scheduler->setFiles(files);
    connect(m_scheduler.get(), &SliceScheduler::piece, this,
            [this](int file, const QByteArray &bytes) {
                m_pieces.append({file, bytes});
                if (m_autoAcknowledge)
                    QMetaObject::invokeMethod(
                        this, [this, size = bytes.size()] { m_scheduler->acknowledge(size); },
                        Qt::QueuedConnection);
            });
    connect(m_scheduler.get(), &SliceScheduler::arrived, this,
            [this](int file) { m_arrived.append(file); });
    connect(m_scheduler.get(), &SliceScheduler::failed, this,
            [this](int file, const QString &) { m_failed.append(file); });
}

QByteArray SliceSchedulerTest::handedOn(int file) const
{
    QByteArray bytes;
    for (const auto &piece : m_pieces) {
        if (piece.first == file)
            bytes += piece.second;
    }
    return bytes;
}

void SliceSchedulerTest::firstSliceGoesAlone_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<bool>("opens"); // the first answer took a round trip
    QTest::addColumn<int>("asked"); // requests once the first is answered

    QTest::newRow("window of one") << 1 << true << 1;
    QTest::newRow("three, a round trip") << 3 << true << 3;
    QTest::newRow("two, a round trip") << 2 << true << 2;
    QTest::newRow("three, no round trip") << 3 << false << 1;
}

void SliceSchedulerTest::firstSliceGoesAlone()
{
    QFETCH(int, window);
    QFETCH(bool, opens);
    QFETCH(int, asked);

    make({3 * MiB4, MiB4}, window, opens);
    m_scheduler->fetch(0, 0);
    // A server that refuses the file gets one request.
    QCOMPARE(ranges(), (QList<QByteArray> {"bytes=0-4194303"}));
    reply(0)->answer(200, MiB4);
    QCOMPARE(ranges().size(), asked);
    if (asked > 1)
        QCOMPARE(ranges().at(1), QByteArray("bytes=4194304-8388607"));
    // Nothing of the next file while this one has slices to ask for.
    for (const QByteArray &range : ranges())
        QVERIFY(reply(ranges().indexOf(range))->url().path() == QLatin1String("/0"));
}

void SliceSchedulerTest::bytesHandedOnInFileOrder()
{
    make({2 * MiB4 + 1000}, 3);
    m_scheduler->fetch(0, 0);
    reply(0)->answer(200, MiB4);
    QCOMPARE(ranges().size(), 3);
    // The later slices come whole first: nothing is handed on before the first.
    serve(reply(2), 0);
    serve(reply(1), 0);
    QVERIFY(m_pieces.isEmpty());
    QVERIFY(m_arrived.isEmpty());
    serve(reply(0), 0);
    QCOMPARE(handedOn(0), bytesOf(0, 0, 2 * MiB4 + 1000));
    QCOMPARE(m_arrived, QList<int> {0});
    QVERIFY(m_failed.isEmpty());
}

void SliceSchedulerTest::nextFileAskedOnceThisFileIsOut()
{
    make({2 * MiB4, 2 * MiB4}, 3);
    m_scheduler->fetch(0, 0);
    QCOMPARE(ranges().size(), 1);
    reply(0)->answer(200, MiB4);
    // The whole file is out, and the free place goes to the next file's first
    // slice, alone.
    QCOMPARE(ranges().size(), 3);
    QCOMPARE(reply(2)->url().path(), QStringLiteral("/1"));
    QCOMPARE(ranges().at(2), QByteArray("bytes=0-4194303"));
    // Its bytes wait in memory; its second slice waits for a free place.
    serve(reply(2), 1, false);
    QVERIFY(handedOn(1).isEmpty());
    QCOMPARE(ranges().size(), 3);
    serve(reply(0), 0);
    QCoreApplication::processEvents(); // the card's answers
    QCOMPARE(ranges().size(), 4);
    QCOMPARE(reply(3)->url().path(), QStringLiteral("/1"));
    reply(2)->end();
    serve(reply(1), 0);
    QCOMPARE(m_arrived, QList<int> {0});
    QCoreApplication::processEvents();

    // Its turn: the slices asked for ahead are taken, not asked for again.
    m_scheduler->fetch(1, 0);
    serve(reply(3), 1);
    QCOMPARE(ranges().size(), 4);
    QCOMPARE(handedOn(1), bytesOf(1, 0, 2 * MiB4));
    QCOMPARE(m_arrived, (QList<int> {0, 1}));
}

void SliceSchedulerTest::cardAnswersBeforeTheReplyEnds()
{
    // The card may say a slice is written before the end of its reply is seen:
    // the next slice still goes out.
    make({2 * MiB4}, 1);
    m_autoAcknowledge = false;
    m_scheduler->fetch(0, 0);
    serve(reply(0), 0, false);
    QCOMPARE(handedOn(0).size(), int(MiB4));
    m_scheduler->acknowledge(MiB4);
    QCOMPARE(ranges().size(), 1); // one at a time: the first is still in flight
    reply(0)->end();
    QCOMPARE(ranges(), (QList<QByteArray> {"bytes=0-4194303", "bytes=4194304-8388607"}));
    QCOMPARE(m_scheduler->slicesHeld(), 1);
}

void SliceSchedulerTest::failedSliceWaitsForItsTurn()
{
    make({3 * MiB4, MiB4}, 3);
    m_scheduler->fetch(0, 0);
    reply(0)->answer(200, MiB4);
    QCOMPARE(ranges().size(), 3);
    reply(1)->fail();
    // The slice before it goes on; nothing fails yet.
    QVERIFY(m_failed.isEmpty());
    QVERIFY(!reply(0)->wasAborted() && !reply(2)->wasAborted());
    serve(reply(0), 0);
    // Its turn: the file fails with the bytes before it handed on, nothing after.
    QCOMPARE(m_failed, QList<int> {0});
    QCOMPARE(handedOn(0), bytesOf(0, 0, MiB4));
    QVERIFY(reply(2)->wasAborted());
    QVERIFY(m_network->open().isEmpty());
    QVERIFY(m_arrived.isEmpty());
}

void SliceSchedulerTest::nextFileFailureWaitsForItsFile()
{
    make({MiB4 + 10, MiB4}, 3);
    m_scheduler->fetch(0, 0);
    reply(0)->answer(200, MiB4);
    // The whole file is out: the next file's first slice follows.
    QCOMPARE(ranges().size(), 3);
    QCOMPARE(reply(2)->url().path(), QStringLiteral("/1"));
    reply(2)->answer(500, 0);
    reply(2)->end();
    // Not this file's failure: it goes on.
    QVERIFY(m_failed.isEmpty());
    serve(reply(1), 0);
    serve(reply(0), 0);
    QCOMPARE(m_arrived, QList<int> {0});
    QVERIFY(m_failed.isEmpty());
    QCoreApplication::processEvents();
    // Its turn: refused, and asked for once only.
    m_scheduler->fetch(1, 0);
    QCOMPARE(m_failed, QList<int> {1});
    QCOMPARE(ranges().size(), 3);
}

void SliceSchedulerTest::resumeDropsSlicesAskedAhead()
{
    make({MiB4, 2 * MiB4}, 3);
    m_scheduler->fetch(0, 0);
    reply(0)->answer(200, MiB4);
    serve(reply(0), 0);
    QCoreApplication::processEvents();
    QCOMPARE(reply(1)->url().path(), QStringLiteral("/1"));
    QCOMPARE(ranges().at(1), QByteArray("bytes=0-4194303"));
    // The card already has the next file's first slice: what was asked for ahead
    // goes, and the file goes on from there.
    m_scheduler->fetch(1, MiB4);
    QVERIFY(reply(1)->wasAborted());
    QCOMPARE(ranges().size(), 3);
    QCOMPARE(ranges().at(2), QByteArray("bytes=4194304-8388607"));
    serve(reply(2), 1);
    QCOMPARE(handedOn(1), bytesOf(1, MiB4, MiB4));
    QCOMPARE(m_arrived, (QList<int> {0, 1}));
}

void SliceSchedulerTest::secondAttemptDropsTheNextFilesSlices()
{
    make({MiB4, MiB4}, 3);
    m_scheduler->fetch(0, 0);
    reply(0)->answer(200, MiB4);
    QCOMPARE(ranges().size(), 2); // the next file's first slice is out
    serve(reply(0), 0);
    QCoreApplication::processEvents();
    QCOMPARE(m_arrived, QList<int> {0});
    // The file's digest was wrong: it is fetched again from its start, the next
    // file's request ahead of it dropped.
    m_scheduler->dropAfter(0);
    QVERIFY(reply(1)->wasAborted());
    m_scheduler->fetch(0, 0);
    // The file again, and the next file's first slice behind it once more.
    QCOMPARE(ranges().size(), 4);
    QCOMPARE(reply(2)->url().path(), QStringLiteral("/0"));
    QCOMPARE(reply(3)->url().path(), QStringLiteral("/1"));
    serve(reply(2), 0);
    QCOMPARE(m_arrived, (QList<int> {0, 0}));
    QCOMPARE(handedOn(0), bytesOf(0, 0, MiB4) + bytesOf(0, 0, MiB4));
}

void SliceSchedulerTest::heldStaysWithinWindowAndTwo_data()
{
    QTest::addColumn<int>("window");
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
    QTest::newRow("four") << 4;
}

void SliceSchedulerTest::heldStaysWithinWindowAndTwo()
{
    QFETCH(int, window);
    const QList<qint64> sizes {3 * MiB4 + 5, MiB4, 10, 2 * MiB4};
    make(sizes, window);
    int file = 0;
    m_scheduler->fetch(0, 0);
    int served = 0;
    // Every open reply is answered, the latest first; a file's turn comes when the
    // one before it arrived.
    for (int round = 0; round < 100 && file < sizes.size(); ++round) {
        const QList<FakeReply *> open = m_network->open();
        for (auto it = open.crbegin(); it != open.crend(); ++it) {
            serve(*it, (*it)->url().path().mid(1).toInt());
            ++served;
        }
        QCoreApplication::processEvents();
        if (m_arrived.size() > file) {
            ++file;
            if (file < sizes.size())
                m_scheduler->fetch(file, 0);
        }
    }
    QCOMPARE(file, int(sizes.size()));
    for (int i = 0; i < sizes.size(); ++i)
        QCOMPARE(handedOn(i), bytesOf(i, 0, sizes.at(i)));
    QVERIFY2(m_scheduler->mostHeld() <= window + 2,
             qPrintable(QString::number(m_scheduler->mostHeld())));
    // Every slice asked for once: nothing asked ahead was wasted.
    QCOMPARE(served, 4 + 1 + 1 + 2);
}

QTEST_GUILESS_MAIN(SliceSchedulerTest)
#include "tst_SliceScheduler.moc"
