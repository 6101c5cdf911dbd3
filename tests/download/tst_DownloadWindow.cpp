// Several slice requests of one file in flight, against stand-in services that
// hold every reply back by a round trip (--rtt-ms): the requests overlap, the file
// is still written in order and verified, a failed or cut slice keeps the bytes
// before it and nothing after it, the next run resumes from a slice boundary, and
// a cancel ends every request. Across the files of a product: the next file's
// first slice is asked for while the file before is still arriving, a failure
// then ends that request too and leaves nothing of the later file, and so does a
// stop.
#include "CardFolder.h"
#include "FileRun.h"
#include "StoreSession.h"
#include "WorkerRun.h"

#include "common/Sha1Digest.h"
#include "download/Downloader.h"
#include "net/Connections.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

constexpr qint64 MiB4 = 4 * 1024 * 1024;
constexpr int RoundTripMs = 100;
const QString Agent = QStringLiteral("QuillfinMapvaleWIN/2.430 test-agent");

struct Outcome
{
    bool succeeded = false;
    int signalCount = 0;
    QStringList errors;
    qint64 reported = 0;
    QString lastText;
    qint64 elapsedMs = 0;
};

// One chart-file request as the services logged it.
struct Request
{
    QString range;
    double arrivedMs = 0;
    double endedMs = -1; // -1: the reply is not over
    double connectionMs = 0; // how long its connection had been open when it arrived
};

} // namespace

class DownloadWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void slicesOverlap_data();
    void slicesOverlap();
    void failedSliceKeepsWhatCameBefore_data();
    void failedSliceKeepsWhatCameBefore();
    void cancelEndsEveryRequest();
    void nearlyDoneSlicesMakeRoom();

    void nextFileStartsBeforeThePreviousEnds();
    void failureWhileTheNextFileStarted();
    void stopWhileTheNextFileStarted();
    void firstSliceFindsItsConnectionOpen();
    void wrongBytesFetchTheFileAgain_data();
    void wrongBytesFetchTheFileAgain();
    void partialFileResumedWithTheWindowOpen_data();
    void partialFileResumedWithTheWindowOpen();

private:
    Outcome download(int window, const QString &folder, int stallMs = 60000,
                     std::function<void()> whileRunning = {});
    // The chart-file requests in the order of their offsets.
    QList<Request> fileRequests() const;
    // Whether the services' side of every chart-file request has ended.
    bool allEnded() const;
    // Product 101 (merrow_hd.shm in three slices, merrow_hd.idx, the lake list) onto
    // `card`; waits for its end when `wait` is set.
    std::unique_ptr<WorkerRun> runProduct(const CardFolder &card, bool wait = true);
    // Throttles the first and third slice of merrow_hd.shm to `rate`, the second
    // to `secondRate` (bytes per second).
    void slowChartFile(int rate, int secondRate);
    // The chart-file requests of one file, in the order of their offsets.
    QList<Request> requestsOf(const QString &fileName) const;

    StoreSession m_session;
    FileRun *m_run = nullptr; // the run of download() while it lasts
    FileDetails m_big; // 9,449,817 bytes: three slices
};

void DownloadWindowTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    ServiceFixture::Options options;
    options.extraArgs = QStringList {QStringLiteral("--rtt-ms"), QString::number(RoundTripMs)};
    QVERIFY(m_session.start(options));
    m_big = m_session.deliveredFile(101, QStringLiteral("merrow_hd.shm"));
    QCOMPARE(m_big.size, qint64(9449817));
}

void DownloadWindowTest::init()
{
    QVERIFY(m_session.reloadProducts());
    QVERIFY(m_session.services.clearFaults());
    QVERIFY(m_session.services.clearRequestLog());
}

Outcome DownloadWindowTest::download(int window, const QString &folder, int stallMs,
                                     std::function<void()> whileRunning)
{
    // The card is the temporary folder that `folder` lies in.
    const QString temp = QDir::tempPath() + '/';
    Q_ASSERT(folder.startsWith(temp));
    const QString cardFolder = temp + folder.mid(temp.size()).section('/', 0, 0);
    const QString below = folder.mid(cardFolder.size() + 1);
    FileRun run(cardFolder, {m_big}, {below + m_big.name}, window, stallMs);
    m_run = &run;
    if (whileRunning)
        QTimer::singleShot(0, this, whileRunning);
    run.run();
    m_run = nullptr;
    Outcome outcome;
    outcome.succeeded = run.succeeded;
    outcome.signalCount = run.signalCount;
    outcome.errors = run.errors;
    outcome.elapsedMs = run.elapsedMs;
    for (const auto &step : qAsConst(run.progress)) {
        if (step.second.startsWith(QLatin1String("Downloading: "))) {
            outcome.reported += step.first;
            outcome.lastText = step.second;
        }
    }
    return outcome;
}

QList<Request> DownloadWindowTest::fileRequests() const
{
    return requestsOf(QString());
}

QList<Request> DownloadWindowTest::requestsOf(const QString &fileName) const
{
    QList<Request> list;
    const QString pattern =
        QStringLiteral("^/v004/files/.*")
        + (fileName.isEmpty() ? QString() : QRegularExpression::escape(fileName) + '$');
    for (const QJsonValue &value : m_session.requests(pattern)) {
        const QJsonObject entry = value.toObject();
        Request request;
        request.range = entry.value("headers").toObject().value("x-Riridi-Range").toString();
        request.arrivedMs = entry.value("arrived_ms").toDouble();
        request.endedMs = entry.value("ended_ms").toDouble(-1);
        request.connectionMs = entry.value("connection_ms").toDouble();
        list.append(request);
    }
    std::sort(list.begin(), list.end(), [](const Request &a, const Request &b) {
        return a.range.mid(6).section('-', 0, 0).toLongLong()
               < b.range.mid(6).section('-', 0, 0).toLongLong();
    });
    return list;
}

bool DownloadWindowTest::allEnded() const
{
    const QList<Request> requests = fileRequests();
    return std::all_of(requests.cbegin(), requests.cend(),
                       [](const Request &request) { return request.endedMs >= 0; });
}

void DownloadWindowTest::slicesOverlap_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("inFlight"); // the most requests open at one time
    QTest::newRow("one at a time") << 1 << 1;
    QTest::newRow("two") << 2 << 2;
    QTest::newRow("three") << 3 << 3;
    QTest::newRow("four, for three slices") << 4 << 3;
}

void DownloadWindowTest::slicesOverlap()
{
    QFETCH(int, window);
    QFETCH(int, inFlight);
    // Each slice takes about 0.2 s to send, so a slice asked for while another is
    // on its way finds it still open.
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 20000000}, {"count", 3}}));
    QTemporaryDir card;
    const QString folder = card.path() + "/Shoalmap/merrow/";
    const Outcome outcome = download(window, folder);
    QVERIFY(outcome.succeeded);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(outcome.errors.isEmpty());
    QCOMPARE(Sha1Digest::fileHex(folder + m_big.name), m_big.sha1);
    // Every byte reported once, the last report at the end of the file.
    QCOMPARE(outcome.reported, m_big.size);
    QCOMPARE(outcome.lastText, QStringLiteral("Downloading:  merrow_hd.shm (100.00%)"));

    // The services count a reply as over once their side of it has ended, a moment
    // after the client has its last byte.
    QTRY_VERIFY(allEnded());
    const QList<Request> requests = fileRequests();
    QStringList ranges;
    for (const Request &request : requests)
        ranges.append(request.range);
    QCOMPARE(ranges,
             (QStringList {"bytes=0-4194303", "bytes=4194304-8388607", "bytes=8388608-9449816"}));
    // The most replies open at once: at the arrival of each request, those that
    // arrived before it and were not over yet.
    int most = 0;
    for (const Request &request : requests) {
        QVERIFY(request.endedMs >= request.arrivedMs);
        int open = 0;
        for (const Request &other : requests)
            open += other.arrivedMs <= request.arrivedMs && other.endedMs > request.arrivedMs;
        most = qMax(most, open);
    }
    QCOMPARE(most, inFlight);
    // The second slice was asked for before the first one was over, or not.
    QCOMPARE(requests.at(1).arrivedMs<requests.at(0).endedMs, window> 1);
}

void DownloadWindowTest::failedSliceKeepsWhatCameBefore_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("error"); // how the reason starts
    QTest::addColumn<qint64>("fewest"); // bytes kept on the card
    QTest::addColumn<qint64>("most");
    QTest::addColumn<QStringList>("resumed"); // the ranges of the next run

    const QStringList fromStart {"bytes=0-4194303", "bytes=4194304-8388607",
                                 "bytes=8388608-9449816"};
    // The next run keeps every whole slice on the card.
    const QStringList fromSecond {"bytes=4194304-8388607", "bytes=8388608-9449816"};
    const QStringList fromThird {"bytes=8388608-9449816"};
    QTest::newRow("second slice answers 503")
        << QJsonObject {{"kind", "status"}, {"status", 503}, {"range", "^bytes=4194304-"}}
        << "eNetwork: the server answered 503" << MiB4 << MiB4 << fromSecond;
    QTest::newRow("second slice silent")
        << QJsonObject {{"kind", "stall"}, {"seconds", 30}, {"range", "^bytes=4194304-"}}
        << "eNetwork: the server stopped sending data" << MiB4 << MiB4 << fromSecond;
    QTest::newRow("second slice cut")
        << QJsonObject {{"kind", "close"}, {"after_bytes", 1000000}, {"range", "^bytes=4194304-"}}
        << "eNetwork: " << MiB4 << MiB4 + 1000000 << fromSecond;
    QTest::newRow("last slice cut")
        << QJsonObject {{"kind", "close"}, {"after_bytes", 1000000}, {"range", "^bytes=8388608-"}}
        << "eNetwork: " << 2 * MiB4 << 2 * MiB4 + 1000000 << fromThird;
    QTest::newRow("second slice short")
        << QJsonObject {{"kind", "short"}, {"after_bytes", 1000000}, {"range", "^bytes=4194304-"}}
        << "eNetwork: the connection closed early" << MiB4 << MiB4 + 1000000 << fromSecond;
    QTest::newRow("first slice answers 500")
        << QJsonObject {{"kind", "status"}, {"status", 500}, {"range", "^bytes=0-"}}
        << "eNetwork: the server answered 500" << qint64(0) << qint64(0) << fromStart;
}

void DownloadWindowTest::failedSliceKeepsWhatCameBefore()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, error);
    QFETCH(qint64, fewest);
    QFETCH(qint64, most);
    QFETCH(QStringList, resumed);

    fault.insert("path", "^/v004/files/");
    QVERIFY(m_session.fault(fault));
    QTemporaryDir card;
    const QString folder = card.path() + '/';
    const Outcome broken = download(3, folder, 1000);
    QVERIFY(!broken.succeeded);
    QCOMPARE(broken.signalCount, 1);
    QCOMPARE(broken.errors.size(), 1);
    QVERIFY2(broken.errors.first().startsWith(error), qPrintable(broken.errors.first()));
    // The slices before the failed one are on the card; nothing after it is.
    const qint64 kept = QFileInfo(folder + m_big.name).size();
    QVERIFY2(kept >= fewest && kept <= most, qPrintable(QString::number(kept)));

    // The next run starts again at a slice boundary and ends with the whole file.
    QVERIFY(m_session.services.clearFaults());
    QVERIFY(m_session.services.clearRequestLog());
    const Outcome again = download(3, folder);
    QVERIFY(again.succeeded);
    QCOMPARE(Sha1Digest::fileHex(folder + m_big.name), m_big.sha1);
    QStringList ranges;
    for (const Request &request : fileRequests())
        ranges.append(request.range);
    QCOMPARE(ranges, resumed);
}

void DownloadWindowTest::cancelEndsEveryRequest()
{
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 500000}, {"count", 10}}));
    QTemporaryDir card;
    const QString folder = card.path() + '/';
    const Outcome outcome = download(3, folder, 60000, [this] {
        FileRun *run = m_run;
        QTimer::singleShot(1000, run, [run] { run->stop(); });
    });
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(outcome.errors.isEmpty()); // a cancel is no error
    // Stopped long before the throttled slices would have ended (about 8 s each).
    QVERIFY2(outcome.elapsedMs < 6000, qPrintable(QString::number(outcome.elapsedMs)));
    // Only the first slice reached the card.
    const qint64 kept = QFileInfo(folder + m_big.name).size();
    QVERIFY2(kept > 0 && kept < MiB4, qPrintable(QString::number(kept)));
    // All three were asked for, and the services see every one of them end soon.
    QCOMPARE(fileRequests().size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(), 5000);
    // And no request follows.
    QTest::qWait(300);
    QCOMPARE(fileRequests().size(), 3);
}

void DownloadWindowTest::nearlyDoneSlicesMakeRoom()
{
    // The first slice takes about a second; the second, asked for once the first has
    // answered, is over long before it. With a window of two, the two in flight then
    // have less than a slice left to come, and the third slice goes out at once
    // instead of after the first.
    QVERIFY(m_session.fault({{"path", "^/v004/files/"},
                             {"range", "^bytes=0-"},
                             {"kind", "throttle"},
                             {"rate", 4000000}}));
    QTemporaryDir card;
    const QString folder = card.path() + "/Shoalmap/merrow/";
    const Outcome outcome = download(2, folder);
    QVERIFY(outcome.succeeded);
    QVERIFY(outcome.errors.isEmpty());
    QCOMPARE(Sha1Digest::fileHex(folder + m_big.name), m_big.sha1);
    QCOMPARE(outcome.reported, m_big.size);

    QTRY_VERIFY(allEnded());
    const QList<Request> requests = fileRequests();
    QCOMPARE(requests.size(), 3);
    QVERIFY2(
        requests.at(2).arrivedMs < requests.at(0).endedMs,
        qPrintable(
            QStringLiteral("%1 / %2").arg(requests.at(2).arrivedMs).arg(requests.at(0).endedMs)));
}

std::unique_ptr<WorkerRun> DownloadWindowTest::runProduct(const CardFolder &card, bool wait)
{
    m_session.user().cardPath = card.cardPath();
    m_session.user().cardIdentity = card.identity();
    auto run = std::make_unique<WorkerRun>(100000, m_session.users, m_session.product(101), 1);
    run->start();
    if (wait)
        run->waitForEnd();
    return run;
}

void DownloadWindowTest::slowChartFile(int rate, int secondRate)
{
    const QString path = QStringLiteral("^/v004/files/.*merrow_hd\\.shm$");
    QVERIFY(m_session.fault({{"path", path},
                             {"range", "^bytes=4194304-"},
                             {"kind", "throttle"},
                             {"rate", secondRate}}));
    QVERIFY(m_session.fault({{"path", path}, {"kind", "throttle"}, {"rate", rate}, {"count", 2}}));
}

void DownloadWindowTest::nextFileStartsBeforeThePreviousEnds()
{
    // The first slice of merrow_hd.shm takes about 0.4 s to send, the second,
    // asked for with the third once the first has answered, about 1 s.
    slowChartFile(10000000, 4000000);
    CardFolder card;
    const std::unique_ptr<WorkerRun> run = runProduct(card);
    QCOMPARE(run->end, QStringLiteral("finished"));
    QCOMPARE(run->endSignals, 1);
    QVERIFY(run->errors.isEmpty());
    QCOMPARE(run->downloaded, (QList<int> {0, 1}));
    QCOMPARE(run->lastPercent, 100.0);
    for (const FileDetails &file : qAsConst(m_session.product(101)->productFiles))
        QCOMPARE(Sha1Digest::fileHex(card.path(file.folder + '/' + file.name)), file.sha1);

    QTRY_VERIFY(allEnded());
    const QList<Request> shm = requestsOf("merrow_hd.shm");
    const QList<Request> idx = requestsOf("merrow_hd.idx");
    const QList<Request> lakes = requestsOf("lakelist.txt");
    QCOMPARE(shm.size(), 3);
    // Each later file asked for once, from its start.
    QCOMPARE(idx.size(), 1);
    QCOMPARE(idx.first().range, QStringLiteral("bytes=0-4112"));
    QCOMPARE(lakes.size(), 1);
    // The index was asked for while the chart file was still arriving.
    const double shmEnded =
        std::max_element(shm.cbegin(), shm.cend(), [](const Request &a, const Request &b) {
            return a.endedMs < b.endedMs;
        })->endedMs;
    QVERIFY2(idx.first().arrivedMs < shmEnded,
             qPrintable(QStringLiteral("%1 / %2").arg(idx.first().arrivedMs).arg(shmEnded)));
}

void DownloadWindowTest::failureWhileTheNextFileStarted()
{
    // The last slice of merrow_hd.shm breaks off; the two before it are slow, so the
    // index is asked for before its turn comes.
    QVERIFY(m_session.fault({{"path", "^/v004/files/.*merrow_hd\\.shm$"},
                             {"range", "^bytes=8388608-"},
                             {"kind", "close"},
                             {"after_bytes", 500000}}));
    slowChartFile(10000000, 4000000);
    CardFolder card;
    const std::unique_ptr<WorkerRun> broken = runProduct(card);
    QCOMPARE(broken->end, QStringLiteral("cancelled"));
    QCOMPARE(broken->endSignals, 1);
    QVERIFY(broken->downloaded.isEmpty());
    // The failed file's message, as without the request ahead of it.
    QCOMPARE(broken->errors.size(), 1);
    QVERIFY2(
        broken->errors.first().second.startsWith("File merrow_hd.shm could not be downloaded: "),
        qPrintable(broken->errors.first().second));
    // The index was asked for, its request ended with the file, and nothing of it
    // reached the card or the progress.
    QCOMPARE(requestsOf("merrow_hd.idx").size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(), 5000);
    QVERIFY(!card.exists("Shoalmap/merrow/merrow_hd.idx"));
    for (const QString &text : qAsConst(broken->progressTexts))
        QVERIFY2(!text.contains("merrow_hd.idx"), qPrintable(text));
    // The chart file keeps its first two slices and what came of the third.
    const qint64 kept = QFileInfo(card.path("Shoalmap/merrow/merrow_hd.shm")).size();
    QVERIFY2(kept >= 2 * MiB4 && kept <= 2 * MiB4 + 500000, qPrintable(QString::number(kept)));

    // The next run resumes the chart file and fetches the index from its start.
    QVERIFY(m_session.services.clearFaults());
    QVERIFY(m_session.services.clearRequestLog());
    const std::unique_ptr<WorkerRun> again = runProduct(card);
    QCOMPARE(again->end, QStringLiteral("finished"));
    QVERIFY(again->errors.isEmpty());
    for (const FileDetails &file : qAsConst(m_session.product(101)->productFiles))
        QCOMPARE(Sha1Digest::fileHex(card.path(file.folder + '/' + file.name)), file.sha1);
    QCOMPARE(m_session.fileRanges("merrow_hd.shm"), QStringList {"bytes=8388608-9449816"});
    QCOMPARE(m_session.fileRanges("merrow_hd.idx"), QStringList {"bytes=0-4112"});
}

void DownloadWindowTest::stopWhileTheNextFileStarted()
{
    // The second slice of the chart file and the index both crawl.
    slowChartFile(4000000, 500000);
    QVERIFY(m_session.fault({{"path", "^/v004/files/.*merrow_hd\\.idx$"},
                             {"kind", "throttle"},
                             {"rate", 200},
                             {"count", 1}}));
    CardFolder card;
    const std::unique_ptr<WorkerRun> run = runProduct(card, false);
    QTRY_VERIFY_WITH_TIMEOUT(!requestsOf("merrow_hd.idx").isEmpty(), 20000);
    run->worker->downloadCanceled();
    QVERIFY(run->waitForEnd(5000));
    QCOMPARE(run->end, QStringLiteral("cancelled"));
    QVERIFY(run->errors.isEmpty()); // stopping is no error
    QVERIFY(run->downloaded.isEmpty());
    QVERIFY(!card.exists("Shoalmap/merrow/merrow_hd.idx"));
    // Every request ends soon, and none follows.
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(), 5000);
    const int requests = fileRequests().size();
    QTest::qWait(300);
    QCOMPARE(fileRequests().size(), requests);
}

void DownloadWindowTest::firstSliceFindsItsConnectionOpen()
{
    CardFolder card;
    const std::unique_ptr<WorkerRun> run = runProduct(card);
    QCOMPARE(run->end, QStringLiteral("finished"));
    QVERIFY(run->errors.isEmpty());
    // The file connection was opened while the store and the stamping server
    // answered (a round trip each): the first slice does not wait for a handshake.
    const QList<Request> shm = requestsOf("merrow_hd.shm");
    QVERIFY(!shm.isEmpty());
    QCOMPARE(shm.first().range, QStringLiteral("bytes=0-4194303"));
    QVERIFY2(shm.first().connectionMs >= RoundTripMs,
             qPrintable(QString::number(shm.first().connectionMs)));
}

void DownloadWindowTest::wrongBytesFetchTheFileAgain_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("range"); // of the slice that arrives wrong once
    QTest::addColumn<QStringList>("ranges"); // what the file is asked for, sorted

    const QStringList shm {"bytes=0-4194303", "bytes=4194304-8388607", "bytes=8388608-9449816"};
    // The chart file's window is open and the index is asked for while its last
    // slices arrive: the wrong slice is found out with the next file's request out.
    QTest::newRow("first file, first slice") << "merrow_hd.shm"
                                             << "^bytes=0-" << (shm + shm);
    QTest::newRow("first file, last slice") << "merrow_hd.shm"
                                            << "^bytes=8388608-" << (shm + shm);
    QTest::newRow("middle file") << "merrow_hd.idx"
                                 << "^bytes=0-" << QStringList {"bytes=0-4112", "bytes=0-4112"};
    QTest::newRow("last file") << "lakelist.txt"
                               << "^bytes=0-" << QStringList {"bytes=0-12", "bytes=0-12"};
}

void DownloadWindowTest::wrongBytesFetchTheFileAgain()
{
    QFETCH(QString, file);
    QFETCH(QString, range);
    QFETCH(QStringList, ranges);

    QVERIFY(m_session.fault({{"path", "^/v004/files/.*" + QRegularExpression::escape(file) + '$'},
                             {"range", range},
                             {"kind", "wrong_bytes"},
                             {"count", 1}}));
    slowChartFile(10000000, 4000000);
    CardFolder card;
    const std::unique_ptr<WorkerRun> run = runProduct(card);
    QCOMPARE(run->end, QStringLiteral("finished"));
    QCOMPARE(run->endSignals, 1);
    QVERIFY(run->errors.isEmpty());
    for (const FileDetails &delivered : qAsConst(m_session.product(101)->productFiles))
        QCOMPARE(Sha1Digest::fileHex(card.path(delivered.folder + '/' + delivered.name)),
                 delivered.sha1);
    // Every slice of the file once more, from its start.
    QStringList asked = m_session.fileRanges(file);
    asked.sort();
    ranges.sort();
    QCOMPARE(asked, ranges);
}

void DownloadWindowTest::partialFileResumedWithTheWindowOpen_data()
{
    QTest::addColumn<qint64>("partial");
    QTest::addColumn<QStringList>("ranges");
    QTest::newRow("a part of the first slice")
        << qint64(1000000)
        << QStringList {"bytes=0-4194303", "bytes=4194304-8388607", "bytes=8388608-9449816"};
    QTest::newRow("one slice and a part")
        << qint64(5000000) << QStringList {"bytes=4194304-8388607", "bytes=8388608-9449816"};
    QTest::newRow("two slices") << 2 * MiB4 << QStringList {"bytes=8388608-9449816"};
}

void DownloadWindowTest::partialFileResumedWithTheWindowOpen()
{
    // A product whose chart file is partly on the card: the whole slices are kept,
    // the rest comes with several slices in flight, and the next file's first slice
    // was asked for from its start meanwhile.
    QFETCH(qint64, partial);
    QFETCH(QStringList, ranges);
    CardFolder card;
    const QByteArray bytes = m_session.get(QUrl(m_big.url).path());
    QVERIFY(card.write("Shoalmap/merrow/merrow_hd.shm", bytes.left(int(partial))));
    QVERIFY(m_session.services.clearRequestLog());
    slowChartFile(10000000, 4000000);
    const std::unique_ptr<WorkerRun> run = runProduct(card);
    QCOMPARE(run->end, QStringLiteral("finished"));
    QVERIFY(run->errors.isEmpty());
    for (const FileDetails &file : qAsConst(m_session.product(101)->productFiles))
        QCOMPARE(Sha1Digest::fileHex(card.path(file.folder + '/' + file.name)), file.sha1);
    QStringList asked = m_session.fileRanges("merrow_hd.shm");
    asked.sort();
    QCOMPARE(asked, ranges);
    QCOMPARE(m_session.fileRanges("merrow_hd.idx"), QStringList {"bytes=0-4112"});
}

QTEST_GUILESS_MAIN(DownloadWindowTest)
#include "tst_DownloadWindow.moc"
