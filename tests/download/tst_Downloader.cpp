// The file downloader against the stand-in stamping server: slices and their
// headers, resume, verification, the whole-file retry and the network faults, one
// slice request at a time (a window of 1). Several slices in flight:
// tst_DownloadWindow.cpp.
#include "FileRun.h"
#include "StoreSession.h"

#include "common/Sha1Digest.h"
#include "download/Downloader.h"
#include "net/Connections.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

// Runs real downloads into temporary folders that play the card, and compares the files, progress
// steps and error names left behind with the server's request log. A single session is started in
// initTestCase, which also picks the two files used and keeps the large one's bytes; init clears
// faults and log before each test, so request counts concern that test alone. A test typically
// sets a fault, calls download() and reads the returned Outcome. Three tests build a FileRun
// themselves, because they need a stage hook, a device read count or a stop before the start.
constexpr qint64 MiB4 = 4 * 1024 * 1024;
// Compared exactly with the header of each slice request, so it has to match what the client under
// test sends, character for character.
const QString Agent = QStringLiteral("QuillfinMapvaleWIN/2.430 test-agent");

// What one downloadProduct() call reported.
struct Outcome
{
    // Both flags stay false when neither signal came, so a test has to check the one it expects.
    bool succeeded = false;
    bool failed = false;
    int signalCount = 0; // success and failure signals together
    QStringList errors; // "eWrite", "eSha1", "eOpenFile", "eNetwork: <reason>"
    // Each step is the number of bytes it adds and the text shown with it; the numbers are
    // increments, so a test sums them.
    QList<QPair<qint64, QString>> progress;
    qint64 elapsedMs = 0;
};

} // namespace

class DownloaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void freshDownloadInSlices();
    void resume_data();
    void resume();
    void completeFileMakesNoRequest();
    void fullSizeFileWithWrongContentIsFetchedAgain();
    void digestMismatchOnceIsFetchedAgain();
    void digestMismatchTwiceFails();
    void digestInAnyCase_data();
    void digestInAnyCase();
    void readBackFindsWhatTheCardChanged();
    void readBackComesFromTheCard();
    void emptyFile_data();
    void emptyFile();
    void errorStatus_data();
    void errorStatus();
    void emptyBodyFailsAtOnce();
    void stall_data();
    void stall();
    void serverGoingAwayKeepsPartialFile();
    void replyShorterThanItsLengthFails();
    void serverDownFails();
    void cancelledBeforeStartEmitsNothing();
    void cancelDuringTransferStopsSoon();
    void unopenableFile();
    void fullCard();
    void neverWritesThroughALink_data();
    void neverWritesThroughALink();
    void pipeInPlaceOfTheFile();

private:
    Outcome download(const FileDetails &file, const QString &folder, int stallMs = 60000,
                     std::function<void()> whileRunning = {});
    bool writePrefix(const QString &path, qint64 length) const;

    // Shared by all tests and started once, so faults and log entries would carry over from one
    // test to the next without init().
    StoreSession m_session;
    // Null outside download(). It lets a callback passed as whileRunning reach the run, which is a
    // local variable there.
    FileRun *m_run = nullptr; // the run of download() while it lasts
    FileDetails m_big; // 9,449,817 bytes: three slices
    FileDetails m_small; // one slice
    // The content of m_big as the server delivers it, checked against its digest, from which
    // writePrefix() cuts partial files.
    QByteArray m_bigBytes;
};

// A failed check here ends the whole test program's run before any test function, so a changed
// server file shows up at once and not as a series of puzzling range mismatches.
void DownloaderTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_session.start());
    const product_ptr merrow = m_session.product(101);
    QVERIFY(merrow);
    Connections connections(m_session.users);
    // Both calls must return 0 before the file list is read below.
    QCOMPARE(connections.activate(merrow), 0);
    QCOMPARE(connections.getPermit(merrow), 0);
    for (const FileDetails &file : qAsConst(merrow->productFiles)) {
        if (file.name == QLatin1String("merrow_hd.shm"))
            m_big = file;
        else if (file.name == QLatin1String("merrow_hd.idx"))
            m_small = file;
    }
    // The ranges and offsets written out in the tests are worked out from this exact size.
    QCOMPARE(m_big.size, qint64(9449817));
    // Below one slice, so that one fetch of the small file is exactly one request; tests count
    // requests on that basis.
    QVERIFY(m_small.size > 0 && m_small.size < MiB4);
    m_bigBytes = m_session.get(QUrl(m_big.url).path());
    QCOMPARE(m_bigBytes.size(), int(m_big.size));
    // toHex() gives lower case and the comparison is exact, so the server's digest has to be in
    // lower case too.
    QCOMPARE(
        QString::fromLatin1(QCryptographicHash::hash(m_bigBytes, QCryptographicHash::Sha1).toHex()),
        m_big.sha1);
}

// Also runs before each row of a data-driven test, so every row starts with an empty log and no
// fault left from the row before.
void DownloaderTest::init()
{
    QVERIFY(m_session.services.clearFaults());
    QVERIFY(m_session.services.clearRequestLog());
}

// Runs one file to its end and copies the results out before the FileRun is destroyed. The folder
// must lie below the system's temporary folder and end in a slash, because the file name is simply
// appended to it.
Outcome DownloaderTest::download(const FileDetails &file, const QString &folder, int stallMs,
                                 std::function<void()> whileRunning)
{
    // The card is the temporary folder that `folder` lies in.
    const QString temp = QDir::tempPath() + '/';
    Q_ASSERT(folder.startsWith(temp));
    // With a temporary path of /tmp, the folder "/tmp/abc/Shoalmap/merrow/" gives the card
    // "/tmp/abc" and the rest "Shoalmap/merrow/"; the folder "/tmp/abc/" gives an empty rest.
    const QString cardFolder = temp + folder.mid(temp.size()).section('/', 0, 0);
    const QString below = folder.mid(cardFolder.size() + 1);
    FileRun run(cardFolder, {file}, {below + file.name}, 1, stallMs);
    // A zero timer does not fire here but once events are processed during run(), when m_run is
    // already set.
    if (whileRunning)
        QTimer::singleShot(0, this, whileRunning);
    m_run = &run;
    run.run();
    m_run = nullptr;
    Outcome outcome;
    outcome.succeeded = run.succeeded;
    outcome.failed = run.failed;
    outcome.signalCount = run.signalCount;
    outcome.errors = run.errors;
    outcome.progress = run.progress;
    outcome.elapsedMs = run.elapsedMs;
    return outcome;
}

// The folder must exist already. A length beyond the size of m_big returns false, since fewer
// bytes are written than asked for.
bool DownloaderTest::writePrefix(const QString &path, qint64 length) const
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(m_bigBytes.left(int(length))) == length;
}

void DownloaderTest::freshDownloadInSlices()
{
    QTemporaryDir card;
    // Neither of these two folders exists yet, so success also shows that the downloader creates
    // them.
    const QString folder = card.path() + "/Shoalmap/merrow/";
    const Outcome outcome = download(m_big, folder);
    QVERIFY(outcome.succeeded);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(outcome.errors.isEmpty());
    QCOMPARE(Sha1Digest::fileHex(folder + m_big.name), m_big.sha1);

    const QJsonArray requests = m_session.requests("^/v004/files/");
    // The ends are inclusive: the last slice starts at 8,388,608 and holds the remaining 1,061,209
    // bytes, ending at 9,449,816. Comparing the order as well works because the window is 1.
    QCOMPARE(m_session.fileRanges(),
             (QStringList {"bytes=0-4194303", "bytes=4194304-8388607", "bytes=8388608-9449816"}));
    for (const QJsonValue &request : requests) {
        const QJsonObject headers = request.toObject().value("headers").toObject();
        QCOMPARE(request.toObject().value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(headers.value("User-Agent").toString(), Agent);
        // The range does not travel in the standard Range header; fileRanges() gives what was
        // asked for.
        QVERIFY(!headers.contains("Range"));
    }
    // Every received byte is reported once, with the offset reached.
    qint64 reported = 0;
    for (const auto &step : outcome.progress)
        reported += step.first;
    QCOMPARE(reported, m_big.size);
    QCOMPARE(outcome.progress.last().second,
             QStringLiteral("Downloading:  merrow_hd.shm (100.00%)"));
}

void DownloaderTest::resume_data()
{
    QTest::addColumn<qint64>("partial");
    QTest::addColumn<QString>("firstRange");
    // The sum of the bytes that progress must report as resumed, which equals the whole slices
    // kept.
    QTest::addColumn<qint64>("reread");

    // Every whole slice on the card is kept; the tail after it is fetched again.
    QTest::newRow("9,000,000 bytes") << qint64(9000000) << "bytes=8388608-9449816" << 2 * MiB4;
    // At an exact boundary nothing is dropped: 8,388,608 bytes are two full slices, and the next
    // request starts right at that offset.
    QTest::newRow("exactly two slices") << 2 * MiB4 << "bytes=8388608-9449816" << 2 * MiB4;
    // 5,000,000 bytes hold one full slice of 4,194,304; the 805,696 bytes after it are asked for
    // again with the second slice.
    QTest::newRow("one slice and a part") << qint64(5000000) << "bytes=4194304-8388607" << MiB4;
    QTest::newRow("exactly one slice") << MiB4 << "bytes=4194304-8388607" << MiB4;
    // Less than one slice keeps nothing, so the download starts at 0 and no byte is reported as
    // resumed.
    QTest::newRow("a few bytes") << qint64(10) << "bytes=0-4194303" << qint64(0);
}

void DownloaderTest::resume()
{
    QFETCH(qint64, partial);
    QFETCH(QString, firstRange);
    QFETCH(qint64, reread);

    QTemporaryDir card;
    const QString folder = card.path() + '/';
    QVERIFY(writePrefix(folder + m_big.name, partial));
    const Outcome outcome = download(m_big, folder);
    QVERIFY(outcome.succeeded);
    QCOMPARE(Sha1Digest::fileHex(folder + m_big.name), m_big.sha1);
    // value(0) gives an empty string when no request was made, so the test then fails on the
    // comparison and does not read past the list's end.
    QCOMPARE(m_session.fileRanges().value(0), firstRange);
    qint64 resumed = 0;
    for (const auto &step : outcome.progress) {
        // The text tells bytes already on the card from bytes received, which carry a different
        // one.
        if (step.second == QLatin1String("Resuming Download: merrow_hd.shm"))
            resumed += step.first;
    }
    QCOMPARE(resumed, reread);
}

void DownloaderTest::completeFileMakesNoRequest()
{
    QTemporaryDir card;
    const QString folder = card.path() + '/';
    QVERIFY(writePrefix(folder + m_big.name, m_big.size));
    const Outcome outcome = download(m_big, folder);
    QVERIFY(outcome.succeeded);
    QVERIFY(m_session.requests("^/v004/").isEmpty());
    // Three steps for a file of three slices, reported although nothing was received.
    QCOMPARE(outcome.progress.size(), 3);
    QCOMPARE(outcome.progress.first().second, QStringLiteral("Verifying: merrow_hd.shm"));
}

void DownloaderTest::fullSizeFileWithWrongContentIsFetchedAgain()
{
    QTemporaryDir card;
    const QString path = card.path() + '/' + m_small.name;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(int(m_small.size), 'z'));
    // Closing pushes the buffered bytes out, so the downloader finds the file at its full size.
    file.close();
    const Outcome outcome = download(m_small, card.path() + '/');
    QVERIFY(outcome.succeeded);
    QCOMPARE(Sha1Digest::fileHex(path), m_small.sha1);
    // A size check alone would have accepted the file with no request; one request shows that the
    // content was compared and then fetched once.
    QCOMPARE(m_session.fileRanges().size(), 1);
}

void DownloaderTest::digestMismatchOnceIsFetchedAgain()
{
    QTemporaryDir card;
    // The count limits the fault to the first reply, so the second fetch gets the right bytes.
    QVERIFY(m_session.fault({{"path", "^/v004/files/"}, {"kind", "wrong_bytes"}, {"count", 1}}));
    const Outcome outcome = download(m_small, card.path() + '/');
    QVERIFY(outcome.succeeded);
    QVERIFY(outcome.errors.isEmpty());
    QCOMPARE(Sha1Digest::fileHex(card.path() + '/' + m_small.name), m_small.sha1);
    const QString whole = QStringLiteral("bytes=0-%1").arg(m_small.size - 1);
    // The second request starts at 0 again: after a wrong digest no part of the file can be relied
    // on, so it is not resumed. A mismatch that the retry mends is not reported as an error
    // either.
    QCOMPARE(m_session.fileRanges(), (QStringList {whole, whole}));
}

void DownloaderTest::digestMismatchTwiceFails()
{
    QTemporaryDir card;
    // Exactly two bad replies: a third fetch would get the right bytes and succeed, so the failure
    // shows that there is only one retry.
    QVERIFY(m_session.fault({{"path", "^/v004/files/"}, {"kind", "wrong_bytes"}, {"count", 2}}));
    const Outcome outcome = download(m_small, card.path() + '/');
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.errors, QStringList {"eSha1"});
    QCOMPARE(m_session.fileRanges().size(), 2);
    // The wrong file stays at full size; the next attempt starts it afresh.
    QCOMPARE(QFileInfo(card.path() + '/' + m_small.name).size(), m_small.size);
}

// Reads m_small, which initTestCase has filled by the time the rows are built.
void DownloaderTest::digestInAnyCase_data()
{
    QTest::addColumn<QString>("sha1");
    QTest::newRow("lower case") << m_small.sha1.toLower();
    QTest::newRow("upper case") << m_small.sha1.toUpper();
    QTest::newRow("mixed") << m_small.sha1.left(20).toUpper() + m_small.sha1.mid(20).toLower();
}

void DownloaderTest::digestInAnyCase()
{
    // Hexadecimal digits are the same in either case: a right file is right.
    QFETCH(QString, sha1);
    QTemporaryDir card;
    FileDetails file = m_small;
    file.sha1 = sha1;
    const Outcome outcome = download(file, card.path() + '/');
    QVERIFY(outcome.succeeded);
    QVERIFY(outcome.errors.isEmpty());
    QCOMPARE(m_session.fileRanges().size(), 1);
    // And a complete file on the card is taken as it is.
    QVERIFY(m_session.services.clearRequestLog());
    QVERIFY(download(file, card.path() + '/').succeeded);
    QVERIFY(m_session.requests("^/v004/").isEmpty());
}

void DownloaderTest::readBackFindsWhatTheCardChanged()
{
    // A card that keeps other bytes than it was given (a failing card, or one that
    // wraps writes beyond its real capacity): after the flush, one byte of the file
    // changes on the card, and the file is not done.
    QTemporaryDir card;
    // Built by hand because the hook has to be in place before the run starts.
    FileRun run(card.path(), {m_big}, {m_big.name});
    const QString path = card.path() + '/' + m_big.name;
    // The hook acts each time this stage is reached, not just once, so a repeated read-back would
    // meet a changed byte as well.
    run.setStageHook([](CardWriter::Stage stage, const QString &file) {
        if (stage != CardWriter::Stage::ReadBack)
            return;
        QFile changed(file);
        // Offset 5,000,000 lies in the second slice, well away from the start and end of the file.
        if (changed.open(QIODevice::ReadWrite) && changed.seek(5000000)) {
            char byte = 0;
            // peek() leaves the position where it is, so the write lands on the byte just read.
            // Flipping one bit always gives a different value, whatever the byte was, and leaves
            // the size alone.
            changed.peek(&byte, 1);
            byte = char(byte ^ 0x01);
            changed.write(&byte, 1);
        }
    });
    // run() returning true means that the run came to an end, not that the download succeeded; the
    // next line expects the opposite.
    QVERIFY(run.run());
    QVERIFY(!run.succeeded);
    QCOMPARE(run.errors, QStringList {"eSha1"});
    QCOMPARE(QFileInfo(path).size(), m_big.size);
}

void DownloaderTest::readBackComesFromTheCard()
{
    // The read-back is read from the card itself, not from the system's cache of
    // what was just written: the process reads the whole file from the device.
    QTemporaryDir card;
    // The word struct is needed because a function has the same name.
    struct statfs volume
    {
    };
    QVERIFY(::statfs(QFile::encodeName(card.path()).constData(), &volume) == 0);
    // Files on tmpfs live in memory, so the device counter would not move and the test would fail
    // for no fault of the downloader.
    if (volume.f_type == TMPFS_MAGIC)
        QSKIP("The temporary folder is in memory: there is no device to read from");
    // Gives the process's running total of bytes fetched from storage, which leaves out reads
    // served from the page cache, or -1 when the total cannot be read. The returns are all qint64
    // because a lambda without a stated return type needs them to agree.
    const auto deviceReads = [] {
        QFile io(QStringLiteral("/proc/self/io"));
        if (!io.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : io.readAll().split('\n')) {
            // The label is 11 characters long, so "read_bytes: 4096" gives 4096 once the space is
            // trimmed.
            if (line.startsWith("read_bytes:"))
                return line.mid(11).trimmed().toLongLong();
        }
        return qint64(-1);
    };
    const qint64 before = deviceReads();
    if (before < 0)
        QSKIP("The system does not count the bytes read from devices");
    FileRun run(card.path(), {m_big}, {m_big.name});
    QVERIFY(run.run());
    QVERIFY(run.succeeded);
    const qint64 read = deviceReads() - before;
    // At least the file's size, not exactly: anything else the process reads from a device in the
    // meantime is counted too.
    QVERIFY2(read >= m_big.size, qPrintable(QString::number(read)));
}

void DownloaderTest::emptyFile_data()
{
    QTest::addColumn<QString>("sha1");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("digest of nothing") << "da39a3ee5e6b4b0d3255bfef95601890afd80709" << true;
    QTest::newRow("another digest") << "0123456789012345678901234567890123456789" << false;
}

// With a size of 0 there is no range to ask for, yet the folder and the file must still be made
// and the digest compared. A wrong digest fails without any request.
void DownloaderTest::emptyFile()
{
    QFETCH(QString, sha1);
    QFETCH(bool, succeeds);
    QTemporaryDir card;
    FileDetails empty = m_small;
    empty.name = QStringLiteral("empty.bin");
    empty.size = 0;
    empty.sha1 = sha1;
    const Outcome outcome = download(empty, card.path() + "/new/");
    QCOMPARE(outcome.succeeded, succeeds);
    QVERIFY(QFileInfo::exists(card.path() + "/new/empty.bin"));
    QCOMPARE(outcome.errors, succeeds ? QStringList() : QStringList {"eSha1"});
    QVERIFY(m_session.requests("^/v004/").isEmpty());
}

void DownloaderTest::errorStatus_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("reason");
    // A 206 is refused like the error codes, although it is the usual answer to a request for part
    // of a file.
    QTest::newRow("206") << QJsonObject {{"kind", "partial"}} << "the server answered 206";
    QTest::newRow("500") << QJsonObject {{"kind", "status"}, {"status", 500}, {"message", "boom"}}
                         << "the server answered 500";
    QTest::newRow("404") << QJsonObject {{"kind", "status"}, {"status", 404}}
                         << "the server answered 404";
}

void DownloaderTest::errorStatus()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, reason);
    fault.insert("path", "^/v004/files/");
    QVERIFY(m_session.fault(fault));
    QTemporaryDir card;
    const Outcome outcome = download(m_big, card.path() + '/');
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.errors.size(), 1);
    // Only the start is compared, since more text may follow the status.
    QVERIFY2(outcome.errors.first().startsWith("eNetwork: " + reason),
             qPrintable(outcome.errors.first()));
    // Unlike a wrong digest, a refused request is not tried again.
    QCOMPARE(m_session.fileRanges().size(), 1);
    // Nothing of an error reply lands in the file.
    QCOMPARE(QFileInfo(card.path() + '/' + m_big.name).size(), qint64(0));
}

void DownloaderTest::emptyBodyFailsAtOnce()
{
    QVERIFY(m_session.fault({{"path", "^/v004/files/"}, {"kind", "empty"}}));
    QTemporaryDir card;
    const Outcome outcome = download(m_big, card.path() + '/');
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.errors, QStringList {"eNetwork: the server sent no data"});
    // An empty body does not move the offset on, so asking again would only repeat the same range.
    QCOMPARE(m_session.fileRanges().size(), 1);
}

void DownloaderTest::stall_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("before the reply") << "before";
    QTest::newRow("in the middle of the body") << "middle";
}

// The limit of 1000 ms is far below the server's pause of 30 s, and silence must end the download
// in the same way before the reply and within its body.
void DownloaderTest::stall()
{
    QFETCH(QString, where);
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "stall"}, {"seconds", 30}, {"where", where}}));
    QTemporaryDir card;
    const Outcome outcome = download(m_big, card.path() + '/', 1000);
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.errors, QStringList {"eNetwork: the server stopped sending data"});
    // Given up long before the server would have gone on (30 s).
    QVERIFY2(outcome.elapsedMs < 20000, qPrintable(QString::number(outcome.elapsedMs)));
}

void DownloaderTest::serverGoingAwayKeepsPartialFile()
{
    QVERIFY(
        m_session.fault({{"path", "^/v004/files/"}, {"kind", "close"}, {"after_bytes", 1000000}}));
    QTemporaryDir card;
    const QString folder = card.path() + '/';
    const Outcome broken = download(m_big, folder);
    QVERIFY(broken.failed);
    QCOMPARE(broken.errors.size(), 1);
    QVERIFY(broken.errors.first().startsWith("eNetwork: "));
    const qint64 kept = QFileInfo(folder + m_big.name).size();
    // The fault closes the connection after 1,000,000 bytes, so no more than that can be kept; the
    // exact number depends on how much had arrived.
    QVERIFY2(kept > 0 && kept <= 1000000, qPrintable(QString::number(kept)));

    // The fault is not cleared in between, so the first request has to have used it up. What was
    // kept is less than one slice, so this run starts at 0 again.
    const Outcome again = download(m_big, folder);
    QVERIFY(again.succeeded);
    QCOMPARE(Sha1Digest::fileHex(folder + m_big.name), m_big.sha1);
}

void DownloaderTest::replyShorterThanItsLengthFails()
{
    // A 200 reply that ends, without any error from the network layer, before the
    // length it declared: the transfer broke, even though the next slice could
    // carry on from where the bytes stopped.
    QVERIFY(m_session.fault({{"path", "^/v004/files/"}, {"kind", "short"}, {"after_bytes", 1000}}));
    QTemporaryDir card;
    const QString folder = card.path() + '/';
    const Outcome broken = download(m_big, folder);
    QVERIFY(broken.failed);
    QCOMPARE(broken.errors, QStringList {"eNetwork: the connection closed early"});
    // One request shows that the downloader stopped there and did not go on with a range from byte
    // 1000.
    QCOMPARE(m_session.fileRanges().size(), 1);
    QCOMPARE(QFileInfo(folder + m_big.name).size(), qint64(1000)); // kept for a resume

    const Outcome again = download(m_big, folder);
    QVERIFY(again.succeeded);
    QCOMPARE(Sha1Digest::fileHex(folder + m_big.name), m_big.sha1);
}

void DownloaderTest::serverDownFails()
{
    FileDetails unreachable = m_small;
    QUrl url(unreachable.url);
    url.setPort(1); // nothing listens there
    unreachable.url = url.toString();
    QTemporaryDir card;
    const Outcome outcome = download(unreachable, card.path() + '/');
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.errors.size(), 1);
    // The reason after the prefix is left open, as the wording of a refused connection is not the
    // downloader's own.
    QVERIFY(outcome.errors.first().startsWith("eNetwork: "));
}

// download() starts the run and waits for its end, so stopping first needs a FileRun of its own.
void DownloaderTest::cancelledBeforeStartEmitsNothing()
{
    QTemporaryDir card;
    FileRun run(card.path(), {m_small}, {m_small.name});
    run.stop();
    run.start();
    // False means that no end was signalled within 300 ms, which is what is wanted here.
    QVERIFY(!run.waitForEnd(300));
    QCOMPARE(run.signalCount, 0);
    QVERIFY(run.progress.isEmpty());
    QVERIFY(m_session.requests("^/v004/").isEmpty());
    QVERIFY(!QFileInfo::exists(card.path() + '/' + m_small.name));
}

void DownloaderTest::cancelDuringTransferStopsSoon()
{
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 500000}, {"count", 10}}));
    QTemporaryDir card;
    const QString folder = card.path() + '/';
    const Outcome outcome = download(m_big, folder, 60000, [this] {
        // Copies the pointer now, while m_run is set. The run is also the timer's context object,
        // so if it ended and was destroyed early, the timer would not fire on a dead object.
        FileRun *run = m_run;
        QTimer::singleShot(700, run, [run] { run->stop(); });
    });
    QVERIFY(outcome.failed);
    QVERIFY(outcome.errors.isEmpty()); // a cancel is no error
    // Stopped well before the throttled file would have ended (about 19 s).
    QVERIFY2(outcome.elapsedMs < 10000, qPrintable(QString::number(outcome.elapsedMs)));
    const qint64 kept = QFileInfo(folder + m_big.name).size();
    QVERIFY2(kept > 0 && kept < m_big.size, qPrintable(QString::number(kept)));
}

void DownloaderTest::unopenableFile()
{
    QTemporaryDir card;
    // A folder where the file should go cannot be opened as a file.
    QVERIFY(QDir(card.path()).mkpath(m_small.name));
    const Outcome outcome = download(m_small, card.path() + '/');
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.errors, QStringList {"eOpenFile"});
    // The file is opened before anything is asked of the server, so a path that cannot be used
    // costs no request.
    QVERIFY(m_session.requests("^/v004/").isEmpty());
}

void DownloaderTest::fullCard()
{
    // A card with room for 1000 bytes: every file this process writes is limited
    // to that (writes past it fail with EFBIG instead of raising SIGXFSZ).
    QTemporaryDir card;
    rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // By default this signal ends the process, which would take the whole test program down.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. Keeping the hard limit allows the old value to be set again
    // without special rights.
    const rlimit limit {1000, previous.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The small file has to be larger than 1000 bytes for the limit to be met.
    const Outcome outcome = download(m_small, card.path() + '/');
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Limit and handler are put back before the checks, because a failed check returns at once and
    // would leave the later tests unable to write.
    std::signal(SIGXFSZ, handler);
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.errors, QStringList {"eWrite"});
}

void DownloaderTest::neverWritesThroughALink_data()
{
    QTest::addColumn<QString>("link"); // below the card, pointing outside
    // Matters only when the link stands in for the file itself: false aims it at the existing
    // file, true at a name that does not exist. For the two folder rows the link's path alone
    // decides the target.
    QTest::addColumn<bool>("toFolder");

    QTest::newRow("the file itself") << "Shoalmap/merrow/merrow_hd.idx" << false;
    QTest::newRow("the file, dangling") << "Shoalmap/merrow/merrow_hd.idx" << true;
    QTest::newRow("its folder") << "Shoalmap/merrow" << true;
    QTest::newRow("the top folder") << "Shoalmap" << true;
}

void DownloaderTest::neverWritesThroughALink()
{
    QFETCH(QString, link);
    QFETCH(bool, toFolder);

    QTemporaryDir card;
    QTemporaryDir outside;
    // What the link leads to holds a file of that name, which must stay as it is;
    // a dangling link leads to a name that must not appear.
    const QString reached = outside.path() + QStringLiteral("/merrow/merrow_hd.idx");
    QVERIFY(QDir().mkpath(outside.path() + QStringLiteral("/merrow")));
    QFile victim(reached);
    QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("outside") == 7);
    victim.close();
    QString target = reached;
    if (link == QLatin1String("Shoalmap"))
        target = outside.path();
    else if (link == QLatin1String("Shoalmap/merrow"))
        target = outside.path() + QStringLiteral("/merrow");
    else if (toFolder)
        target = outside.path() + QStringLiteral("/created.idx");
    // Makes only the folders above the link; the link's own place must stay free, or creating it
    // would fail.
    QVERIFY(QDir().mkpath(QFileInfo(card.path() + '/' + link).absolutePath()));
    QVERIFY(QFile::link(target, card.path() + '/' + link));

    const Outcome outcome = download(m_small, card.path() + QStringLiteral("/Shoalmap/merrow/"));
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.errors, QStringList {"eOpenFile"});
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("outside"));
    QVERIFY(!QFileInfo::exists(outside.path() + QStringLiteral("/created.idx")));
    // The link is noticed before any request, so refusing it does not depend on what the server
    // sends.
    QVERIFY(m_session.requests("^/v004/").isEmpty());
}

// The pipe bears the exact name of the file and nobody reads from it, so a downloader that opened
// it in the ordinary blocking way would hang here and never reach the checks.
void DownloaderTest::pipeInPlaceOfTheFile()
{
    QTemporaryDir card;
    QCOMPARE(::mkfifo(QFile::encodeName(card.path() + '/' + m_small.name).constData(), 0600), 0);
    // Opening the pipe would wait for a reader for ever.
    const Outcome outcome = download(m_small, card.path() + '/');
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.errors, QStringList {"eOpenFile"});
    QVERIFY(m_session.requests("^/v004/").isEmpty());
}

// Gives the tests an application object with an event loop, which the timers need, but without a
// display.
QTEST_GUILESS_MAIN(DownloaderTest)
#include "tst_Downloader.moc"
