// One file to the stamping server: the remote key, the size and SHA-1 check that
// skips a file the server holds, the streamed PUT, errors, cancel and TLS, a
// request sent again after another reply renewed the session, and a body the
// server has no room for at the moment. Every step returns at once; the tests
// follow the signals.
#include "DistributorSession.h"
#include "UploadTree.h"

#include "common/Sha1Digest.h"
#include "upload/Uploader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

namespace {

// What an uploader said, in the order it said it (queued when it runs elsewhere).
class Recorder : public QObject
{
public:
    // Each connection has the recorder as its context, so a recorder may be destroyed before its
    // uploader: the connections go with it and no lambda runs on a dead object.
    explicit Recorder(Uploader *uploader)
    {
        connect(uploader, &Uploader::statusChanged, this,
                [this](int index, QString status) { add(index, "status " + status); });
        connect(uploader, &Uploader::progressReport, this,
                [this](int index, qlonglong sent, qlonglong total) {
                    // Every report is counted here, but a run of them leaves one entry in the
                    // list. Ten reports for file 2 between two other events give progressCount 10
                    // and a single "2 progress", so tests can compare whole event lists although
                    // the number of reports varies.
                    ++progressCount;
                    lastProgress = {sent, total};
                    // Strictly between nothing and the whole: reports of 0 or of the full size do
                    // not count. Tests wait for this flag to know that a body is really under way.
                    if (sent > 0 && sent < total)
                        sawPartialProgress = true;
                    if (events.isEmpty()
                        || !events.last().startsWith(QString::number(index) + " progress"))
                        add(index, "progress");
                });
        connect(uploader, &Uploader::completed, this, [this](int index) {
            ended = true;
            add(index, QStringLiteral("completed"));
        });
        // An error does not set the end flag, because completed normally comes after it.
        // waitForEnd() looks at the error text as well, for the case where none comes.
        connect(uploader, &Uploader::error, this, [this](int index, QString error) {
            lastError = error;
            add(index, QStringLiteral("error"));
        });
        // Kept out of the event list; tests that call verify() alone wait for this flag instead.
        connect(uploader, &Uploader::verified, this, [this](int, bool onServer) {
            verified = true;
            this->onServer = onServer;
        });
        // Busy ends the step without completed or error. The HTTP status goes into the event, as
        // in "1 busy 429", so a test can tell which refusal it was.
        connect(uploader, &Uploader::busy, this, [this](int index, int status) {
            ended = true;
            add(index, QStringLiteral("busy %1").arg(status));
        });
    }

    // Waits until the uploader has ended its step: completed, busy, or an error
    // that no completed follows (a file that cannot be opened).
    bool waitForEnd(int timeoutMs = 30000)
    {
        // False means that the time ran out. Neither the end flag nor the error text is cleared
        // here, so a caller that starts a second step on the same recorder has to reset the flag
        // first, or this returns at once with the old result.
        const bool done =
            QTest::qWaitFor([this] { return ended || !lastError.isEmpty(); }, timeoutMs);
        // The event loop goes on for a moment: a completed that follows an error is still
        // recorded, and an unexpected late signal shows up in the event list.
        QTest::qWait(20); // nothing may follow
        return done;
    }

    void add(int index, const QString &event) { events << QString::number(index) + " " + event; }

    // Each entry starts with the file's index, which also checks that the uploader passes on the
    // index it was given.
    QStringList events;
    QString lastError;
    int progressCount = 0;
    QPair<qlonglong, qlonglong> lastProgress;
    bool sawPartialProgress = false;
    // Stays true until the test resets it before another step.
    bool ended = false;
    bool verified = false;
    // Has a meaning only once verified is true; before that, false is just the initial value.
    bool onServer = false;
};

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every test gets a fresh folder from init(), but the services are started only by the tests that
// need them; the key tests work on path text alone. A slot ending in _data supplies the rows for
// the test of the same name.
class UploaderTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void remoteKey_data();
    void remoteKey();
    void keyIsOneEncodedPathSegment();

    void sendsFileThenSkipsItWhenUnchanged();
    void sameSizeOtherContentIsSent();
    void sizeGivenAsTextNeverMatches();
    void transferErrorEndsWithErrorThenCompleted();
    void serverMessageOfARefusedBody();
    void missingFileReportsCannotOpen();
    void fileShortenedWhileSent();
    void cancelAbortsTransfer_data();
    void cancelAbortsTransfer();
    void untrustedCertificateAbortsTransfer();
    void askedAgainAfterTheSessionWasRenewed_data();
    void askedAgainAfterTheSessionWasRenewed();
    void bodyRefusedWhileAnotherIsComing();

private:
    // The services with the distributor signed in and uploads authorised.
    bool startSession();
    // The stamping requests of the log, in order, as "METHOD operation".
    QStringList requestSteps() const;
    // A product folder with one file `name` of `size` bytes, and its uploader.
    std::unique_ptr<Uploader> uploaderFor(const QString &name, int size, int index = 0);

    // Null until a test starts a session; uploaderFor() and requestSteps() need it.
    std::unique_ptr<DistributorSession> m_session;
    std::unique_ptr<UploadTree> m_tree;
    // The signed-in user's prefix followed by "L1": the first part of every remote key in the
    // tests with a server.
    QString m_sku;
};

void UploaderTest::init()
{
    m_tree = std::make_unique<UploadTree>();
    QVERIFY(m_tree->isValid());
}

// Returns a bool, because QVERIFY would leave only this helper and let the test run on. The
// callers wrap the call in QVERIFY, so a failed start ends the test itself. The SKU is set only
// after success.
bool UploaderTest::startSession()
{
    m_session = std::make_unique<DistributorSession>();
    if (!m_session->start() || !m_session->authorise())
        return false;
    m_sku = m_session->user().skuPrefix + "L1";
    return true;
}

// Runs after a failed test too, so services do not outlive their test.
void UploaderTest::cleanup()
{
    m_session.reset();
    m_tree.reset();
}

QStringList UploaderTest::requestSteps() const
{
    QStringList steps;
    for (const QJsonValue &entry : m_session->services.requestLog()) {
        const QJsonObject request = entry.toObject();
        const QString path = request.value("path").toString();
        // Sign-in and other requests outside the stamping API are left out. Split at the slashes,
        // "/v004/size/X" gives an empty part, "v004" and "size", so section 2 is the operation and
        // the step reads "GET size".
        if (path.startsWith("/v004/"))
            steps << request.value("method").toString() + " " + path.section('/', 2, 2);
    }
    return steps;
}

// Writes the file first, then describes it to the uploader. The name may hold subfolders:
// "Shoalmap/a.dat" lies below L1 on disk and gets the key SKU/Shoalmap/a.dat. Since each call adds
// a list of one file, files made by separate calls begin with the same bytes.
std::unique_ptr<Uploader> UploaderTest::uploaderFor(const QString &name, int size, int index)
{
    m_tree->add({"L1/" + name}, size);
    return std::make_unique<Uploader>(
        m_session->user().uploadApiUrl, m_session->client->cookieJar(), m_sku,
        m_tree->path("L1") + "/", QFileInfo(m_tree->path("L1/" + name)), index);
}

void UploaderTest::remoteKey_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::newRow("below the folder") << "C:/p/L1/"
                                      << "C:/p/L1/Shoalmap/a.dat"
                                      << "X-L1/Shoalmap/a.dat";
    // The separator must come out once, whether or not the folder ends in a slash.
    QTest::newRow("folder without slash") << "/data/L1"
                                          << "/data/L1/data.ss"
                                          << "X-L1/data.ss";
    // Only the leading folder may be cut off. Removing the text wherever it occurs would turn this
    // path into "xy.dat".
    QTest::newRow("path repeats the folder text") << "/d/L1/"
                                                  << "/d/L1/x/d/L1/y.dat"
                                                  << "X-L1/x/d/L1/y.dat";
    // The path is normalised before it is compared, so "a/.." disappears and no dot segments reach
    // the key.
    QTest::newRow("another spelling") << "/d/L1/"
                                      << "/d/L1/a/../b.dat"
                                      << "X-L1/b.dat";
    // A file that is not below the folder falls back to its bare name.
    QTest::newRow("outside the folder") << "/d/L1/"
                                        << "/elsewhere/c.dat"
                                        << "X-L1/c.dat";
    // As a relative path this would be "../c.dat"; the key must not climb out of the SKU, so the
    // bare name is used here too.
    QTest::newRow("parent of the folder") << "/d/L1/"
                                          << "/d/c.dat"
                                          << "X-L1/c.dat";
}

void UploaderTest::remoteKey()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(QString, key);
    QCOMPARE(Uploader::remoteKeyFor("X-L1", folder, QFileInfo(file)), key);
}

// No request is made, so the uploader can do without a cookie jar and the file need not exist.
void UploaderTest::keyIsOneEncodedPathSegment()
{
    Uploader uploader("https://stamp.example/v004/", nullptr, "X-L1", "C:/p/L1/",
                      QFileInfo("C:/p/L1/Shoalmap/a b+ü.dat"), 3);
    // The key itself stays readable; escaping belongs to the URL.
    QCOMPARE(uploader.remoteKey(), QStringLiteral("X-L1/Shoalmap/a b+ü.dat"));
    // All three operations must name the same object. The slashes inside the key become %2F, so
    // the server sees one segment; the plus becomes %2B, as a bare one could be read as a space;
    // and ü is sent as its UTF-8 bytes C3 BC.
    for (const char *operation : {"put", "size", "sha1"}) {
        QCOMPARE(uploader.requestUrl(operation).toEncoded(),
                 "https://stamp.example/v004/" + QByteArray(operation)
                     + "/X-L1%2FShoalmap%2Fa%20b%2B%C3%BC.dat");
    }
}

void UploaderTest::sendsFileThenSkipsItWhenUnchanged()
{
    QVERIFY(startSession());
    // Leaves just this upload's requests in the log.
    QVERIFY(m_session->services.clearRequestLog());
    const int size = 300 * 1024;
    std::unique_ptr<Uploader> uploader = uploaderFor("Shoalmap/a.dat", size, 2);
    QCOMPARE(uploader->remoteKey(), m_sku + "/Shoalmap/a.dat");
    {
        Recorder recorder(uploader.get());
        uploader->upload();
        QVERIFY(recorder.waitForEnd());
        // The whole sequence is compared, so an extra status, a second completed or a wrong index
        // would fail.
        QCOMPARE(recorder.events, QStringList({"2 status Verifying", "2 status Uploading",
                                               "2 progress", "2 completed"}));
        QVERIFY(recorder.verified && !recorder.onServer);
        // However many reports came, the last one has to be 307200 of 307200.
        QCOMPARE(recorder.lastProgress, qMakePair(qlonglong(size), qlonglong(size)));
    }
    const QString local = m_tree->path("L1/Shoalmap/a.dat");
    const QString remote = m_session->uploadedPath(m_sku + "/Shoalmap/a.dat");
    QCOMPARE(fileContent(remote), fileContent(local));
    QCOMPARE(Sha1Digest::fileHex(remote), Sha1Digest::fileHex(local));

    // The size first; a size the server does not have needs no SHA-1.
    QCOMPARE(requestSteps(), QStringList({"GET size", "PUT put"}));
    const QJsonArray puts = m_session->requests("PUT", "/v004/put/");
    QCOMPARE(puts.size(), 1);
    const QJsonObject put = puts.first().toObject();
    QCOMPARE(put.value("status").toInt(), 200);
    QVERIFY(put.value("cookie").toBool());
    const QJsonObject headers = put.value("headers").toObject();
    QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("application/octet-stream"));
    // The length is announced up front although the body is streamed.
    QCOMPARE(headers.value("Content-Length").toString(), QString::number(size));
    QVERIFY(!headers.value("User-Agent").toString().isEmpty());

    // The same file again: the server has it, so nothing is sent.
    QVERIFY(m_session->services.clearRequestLog());
    // The folder is given without its trailing slash this time. It must lead to the same key, or
    // the server would not recognise the file.
    Uploader again(m_session->user().uploadApiUrl, m_session->client->cookieJar(), m_sku,
                   m_tree->path("L1"), QFileInfo(local), 5);
    Recorder recorder(&again);
    again.upload();
    QVERIFY(recorder.waitForEnd());
    // No Uploading status: the file is skipped. The one progress report with the full size lets an
    // overall progress count the skipped file as done.
    QCOMPARE(recorder.events, QStringList({"5 status Verifying", "5 progress", "5 completed"}));
    QVERIFY(recorder.verified && recorder.onServer);
    QCOMPARE(recorder.progressCount, 1);
    QCOMPARE(recorder.lastProgress, qMakePair(qlonglong(size), qlonglong(size)));
    // The SHA-1 only once the size matched.
    QCOMPARE(requestSteps(), QStringList({"GET size", "GET sha1"}));
}

void UploaderTest::sameSizeOtherContentIsSent()
{
    QVERIFY(startSession());
    std::unique_ptr<Uploader> uploader = uploaderFor("data.ss", 4096);
    {
        Recorder recorder(uploader.get());
        uploader->upload();
        QVERIFY(recorder.waitForEnd());
    }
    QCOMPARE(m_session->requests("PUT", "/v004/put/").size(), 1);

    const QString local = m_tree->path("L1/data.ss");
    QByteArray changed = fileContent(local);
    // XOR with a value other than zero is sure to change the byte. The length stays 4096, so the
    // size matches and only the SHA-1 can show the difference.
    changed[100] = char(changed[100] ^ 0x5a);
    QVERIFY(m_tree->addFile("L1/data.ss", changed));

    Uploader again(m_session->user().uploadApiUrl, m_session->client->cookieJar(), m_sku,
                   m_tree->path("L1/"), QFileInfo(local), 0);
    Recorder recorder(&again);
    again.upload();
    QVERIFY(recorder.waitForEnd());
    QCOMPARE(recorder.events.last(), QStringLiteral("0 completed"));
    QVERIFY(recorder.events.contains("0 status Uploading"));
    // The log was not cleared, so this counts the first upload and the second.
    QCOMPARE(m_session->requests("PUT", "/v004/put/").size(), 2);
    QCOMPARE(fileContent(m_session->uploadedPath(m_sku + "/data.ss")), changed);
}

void UploaderTest::sizeGivenAsTextNeverMatches()
{
    QVERIFY(startSession());
    std::unique_ptr<Uploader> uploader = uploaderFor("data.ss", 2048);
    {
        Recorder recorder(uploader.get());
        uploader->upload();
        QVERIFY(recorder.waitForEnd());
    }
    // The server holds the file, but tells its size as text: that is no size.
    QVERIFY(m_session->services.armFault({{"path", "^/v004/size/"},
                                          {"kind", "status"},
                                          {"status", 200},
                                          {"body", "{\"result\": \"2048\"}"}}));
    // The armed answer serves the first round; the second round meets the server's own. The same
    // uploader settings then give a match, which shows that the text form alone made the
    // difference.
    for (const bool asText : {true, false}) {
        Uploader again(m_session->user().uploadApiUrl, m_session->client->cookieJar(), m_sku,
                       m_tree->path("L1/"), QFileInfo(m_tree->path("L1/data.ss")), 0);
        Recorder recorder(&again);
        // Asks without sending a body, so the test waits for the answer and not for an end event.
        again.verify();
        QTRY_VERIFY(recorder.verified);
        QCOMPARE(recorder.onServer, !asText); // the real answer is a number
    }
}

void UploaderTest::transferErrorEndsWithErrorThenCompleted()
{
    QVERIFY(startSession());
    std::unique_ptr<Uploader> uploader = uploaderFor("Shoalmap/big.dat", 4 * 1024 * 1024, 1);
    // Every attempt is cut: the network layer repeats a request once or twice itself.
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "close"}, {"after_bytes", 65536}, {"count", 10}}));
    Recorder recorder(uploader.get());
    uploader->upload();
    QVERIFY(recorder.waitForEnd());
    // The network layer's own repetition of a cut body can reach the server before
    // the server has let go of the cut one: refused for the moment (409), and sent
    // again a moment later, as the product's worker does.
    for (int again = 0; again < 3 && recorder.events.last() == QLatin1String("1 busy 409");
         ++again) {
        QTest::qWait(500);
        // Without this reset the wait below would return at once on the earlier busy.
        recorder.ended = false;
        uploader->send();
        QVERIFY(recorder.waitForEnd());
    }
    // Only the tail is compared, because the number of busy rounds before it may vary.
    QCOMPARE(recorder.events.mid(recorder.events.size() - 3).join(", "),
             QStringLiteral("1 status Error, 1 error, 1 completed"));
    // The wording comes from the network layer, so the test asks only that there is some.
    QVERIFY(!recorder.lastError.isEmpty());
    QVERIFY(!QFile::exists(m_session->uploadedPath(m_sku + "/Shoalmap/big.dat")));
}

void UploaderTest::serverMessageOfARefusedBody()
{
    QVERIFY(startSession());
    std::unique_ptr<Uploader> uploader = uploaderFor("Shoalmap/a.dat", 5000);
    // The server's own words say why; without any, the network layer's.
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "status"}, {"status", 507}, {"message", "Disk full"}}));
    Recorder recorder(uploader.get());
    uploader->upload();
    QVERIFY(recorder.waitForEnd());
    // The text is put together from the HTTP status and the message in the reply.
    QCOMPARE(recorder.lastError, QStringLiteral("Error 507: Disk full"));
    QCOMPARE(recorder.events.last(), QStringLiteral("0 completed"));
}

void UploaderTest::missingFileReportsCannotOpen()
{
    QVERIFY(startSession());
    std::unique_ptr<Uploader> uploader = uploaderFor("gone.dat", 10);
    const QString path = QFileInfo(m_tree->path("L1/gone.dat")).absoluteFilePath();
    // The file goes away after the uploader was made, so the size question still runs and opening
    // the file is what fails.
    QVERIFY(QFile::remove(path));
    Recorder recorder(uploader.get());
    uploader->upload();
    QVERIFY(recorder.waitForEnd());
    // No completed comes after this error, unlike after a failed transfer: no body was ever
    // started.
    QCOMPARE(recorder.events, QStringList({"0 status Verifying", "0 status Uploading",
                                           "0 status Error", "0 error"}));
    QCOMPARE(recorder.lastError, "Cannot open file.\n" + path);
}

void UploaderTest::fileShortenedWhileSent()
{
    QVERIFY(startSession());
    std::unique_ptr<Uploader> uploader = uploaderFor("Shoalmap/shrinks.dat", 8 * 1024 * 1024);
    // At 1 MiB per second the 8 MiB take about 8 s, which leaves time to shorten the file halfway.
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 1024 * 1024}}));
    Recorder recorder(uploader.get());
    uploader->upload();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.sawPartialProgress, 20000);
    // Cut short behind the body's back: the request announced the whole length, so it
    // fails at once, saying why (it must not wait for bytes that never come).
    QVERIFY(QFile::resize(m_tree->path("L1/Shoalmap/shrinks.dat"), 1024));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(recorder.waitForEnd(10000));
    // The limit lies below the 8 s of a full transfer, so neither sending on to the end nor
    // waiting for a timeout would pass.
    QVERIFY2(clock.elapsed() < 5000, "the body waited for the missing bytes");
    QCOMPARE(recorder.events.mid(recorder.events.size() - 3).join(", "),
             QStringLiteral("0 status Error, 0 error, 0 completed"));
    QCOMPARE(recorder.lastError, QStringLiteral("The file became shorter while it was sent."));
    QVERIFY(!QFile::exists(m_session->uploadedPath(m_sku + "/Shoalmap/shrinks.dat")));
}

void UploaderTest::cancelAbortsTransfer_data()
{
    QTest::addColumn<QString>("step"); // what is under way when the stop comes
    QTest::newRow("size question") << "size";
    QTest::newRow("local SHA-1") << "sha1";
    QTest::newRow("body") << "put";
}

// The same stop is tried at each step, and each time it has to end quickly, with the same error
// text and with completed as the last event.
void UploaderTest::cancelAbortsTransfer()
{
    QFETCH(QString, step);
    QVERIFY(startSession());
    // Hashing has to last long enough to be caught by the stop, hence the larger file. For the
    // body, 32 MiB at 1 MiB per second would take about 32 s.
    const int size = step == QLatin1String("sha1") ? 256 * 1024 * 1024 : 32 * 1024 * 1024;
    std::unique_ptr<Uploader> uploader = uploaderFor("Shoalmap/slow.dat", size);
    if (step == QLatin1String("size")) {
        // The stall of 20 s is far longer than the 3 s allowed below, so a stop that waited for
        // the reply would be noticed.
        QVERIFY(m_session->services.armFault(
            {{"path", "^/v004/size/"}, {"kind", "stall"}, {"seconds", 20}, {"where", "before"}}));
    } else if (step == QLatin1String("sha1")) {
        // The server has a file of that size: the local SHA-1 of 256 MiB follows.
        QVERIFY(m_session->services.armFault({{"path", "^/v004/size/"},
                                              {"kind", "status"},
                                              {"status", 200},
                                              {"body", QString("{\"result\": %1}").arg(size)}}));
        // The server's SHA-1 is held back too, so the check cannot finish before the stop.
        QVERIFY(m_session->services.armFault(
            {{"path", "^/v004/sha1/"}, {"kind", "stall"}, {"seconds", 20}, {"where", "before"}}));
    } else {
        QVERIFY(m_session->services.armFault(
            {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 1024 * 1024}}));
    }
    Recorder recorder(uploader.get());
    uploader->upload();
    // upload() has returned with the work still to come, and the uploader already counts as
    // running.
    QVERIFY(uploader->isRunning());
    if (step == QLatin1String("put")) {
        QTRY_VERIFY_WITH_TIMEOUT(recorder.sawPartialProgress, 20000);
    } else {
        // The request must have reached the server; a stop before that would test less than the
        // row says.
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->requests("GET", "/v004/" + step + "/").isEmpty(),
                                 10000);
    }
    QElapsedTimer clock;
    clock.start();
    uploader->cancel();
    QVERIFY(recorder.waitForEnd(5000));
    QVERIFY2(clock.elapsed() < 3000, "the stop waited for the step");
    // The statuses before these differ from step to step, so they are left out.
    QCOMPARE(recorder.events.mid(recorder.events.size() - 2).join(", "),
             QStringLiteral("0 error, 0 completed"));
    QCOMPARE(recorder.lastError, QStringLiteral("Operation canceled"));
    QVERIFY(!uploader->isRunning());
    // A stop during the check must not lead on to the body: no PUT for the first two rows, exactly
    // one for the last.
    QVERIFY(m_session->requests("PUT", "/v004/put/").size() == (step == "put" ? 1 : 0));
    QVERIFY(!QFile::exists(m_session->uploadedPath(m_sku + "/Shoalmap/slow.dat")));
}

void UploaderTest::untrustedCertificateAbortsTransfer()
{
    // The default configuration is shared by the whole process, so it is kept here to be put back.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    m_session = std::make_unique<DistributorSession>();
    ServiceFixture::Options options;
    options.tls = true;
    // Only the services are started here. Signing in has to wait until their CA is trusted, so it
    // is a step of its own below.
    QVERIFY(m_session->services.start(options));
    // Signing in and the first upload trust the services' own CA ...
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(QSslCertificate::fromPath(m_session->services.caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(trusting);
    QVERIFY(m_session->signIn());
    QVERIFY(m_session->authorise());
    m_sku = m_session->user().skuPrefix + "L1";
    std::unique_ptr<Uploader> uploader = uploaderFor("a.dat", 1000);
    {
        Recorder recorder(uploader.get());
        uploader->upload();
        QVERIFY(recorder.waitForEnd());
        QCOMPARE(recorder.events.last(), QStringLiteral("0 completed"));
        QVERIFY(!recorder.events.contains("0 error"));
    }

    // ... a certificate that nobody vouches for is never accepted.
    QSslConfiguration::setDefaultConfiguration(original);
    // Same server, same session and same folder as before: the trusted CA is the one thing that is
    // gone.
    std::unique_ptr<Uploader> untrusted = uploaderFor("b.dat", 1000, 1);
    Recorder recorder(untrusted.get());
    untrusted->upload();
    QVERIFY(recorder.waitForEnd());
    // Certificate trouble has its own status, apart from the plain Error of other failures, but it
    // ends like them.
    QVERIFY(recorder.events.contains("1 status SSL Error"));
    QCOMPARE(recorder.events.mid(recorder.events.size() - 2).join(", "),
             QStringLiteral("1 error, 1 completed"));
    QVERIFY(!QFile::exists(m_session->uploadedPath(m_sku + "/b.dat")));
}

void UploaderTest::askedAgainAfterTheSessionWasRenewed_data()
{
    QTest::addColumn<QString>("operation"); // of the request that carries the old cookie
    QTest::newRow("size question") << "size";
    QTest::newRow("body") << "put";
}

void UploaderTest::askedAgainAfterTheSessionWasRenewed()
{
    QFETCH(QString, operation);
    QVERIFY(startSession());
    // Two files' requests in flight on one manager with the session's cookie store.
    QNetworkAccessManager manager;
    QNetworkCookieJar *jar = m_session->client->cookieJar();
    manager.setCookieJar(jar);
    // setCookieJar() made the manager the jar's parent. Without this line the local manager would
    // delete the jar at the end of the test while the session's client still uses it.
    jar->setParent(nullptr);
    // Sent completely first, so that the later question about it finds size and SHA-1 matching and
    // is answered with success.
    std::unique_ptr<Uploader> first = uploaderFor("a.dat", 1000, 0);
    first->setNetworkAccessManager(&manager);
    {
        Recorder recorder(first.get());
        first->upload();
        QVERIFY(recorder.waitForEnd());
    }
    // a is on the server: asking about it again is answered 200, and that answer
    // renews the session. b's request left before with the old cookie; the server
    // looks at it only after the renewal, so it refuses it with 401.
    Uploader renewing(m_session->user().uploadApiUrl, nullptr, m_sku, m_tree->path("L1") + "/",
                      QFileInfo(m_tree->path("L1/a.dat")), 0);
    // Not on the server yet. Its size question can therefore only end in 404, which is a valid
    // answer and not an error.
    std::unique_ptr<Uploader> late = uploaderFor("b.dat", 50000, 1);
    renewing.setNetworkAccessManager(&manager);
    late->setNetworkAccessManager(&manager);
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/size/.*a\\.dat$"}, {"kind", "renew_session"}}));
    // The second of delay is the window in which the other reply renews the session.
    QVERIFY(m_session->services.armFault({{"path", "^/v004/" + operation + "/.*b\\.dat$"},
                                          {"kind", "stall"},
                                          {"seconds", 1},
                                          {"where", "before"}}));
    QVERIFY(m_session->services.clearRequestLog());
    Recorder lateRecorder(late.get());
    // send() starts with the body and asks no size question, so the body is the request that
    // carries the old cookie.
    if (operation == QLatin1String("put"))
        late->send();
    else
        late->verify();
    // The late request must be at the server before the renewal is asked for. Otherwise it could
    // leave with the new cookie and would not be refused at all.
    QTRY_VERIFY(!m_session->requests("GET", "/v004/" + operation).isEmpty()
                || !m_session->requests("PUT", "/v004/" + operation).isEmpty());
    Recorder renewingRecorder(&renewing);
    renewing.verify();
    QTRY_VERIFY(renewingRecorder.verified);
    QVERIFY(renewingRecorder.onServer);

    // Refused once, then asked again with the new cookie, and answered.
    if (operation == QLatin1String("put"))
        QVERIFY(lateRecorder.waitForEnd());
    else
        QTRY_VERIFY(lateRecorder.verified);
    // The refusal is handled inside the uploader; its listeners do not hear of it.
    QVERIFY2(!lateRecorder.events.contains("1 error"), qPrintable(lateRecorder.lastError));
    QStringList statuses;
    for (const QJsonValue &entry : m_session->services.requestLog()) {
        const QString path = entry.toObject().value("path").toString();
        if (path.startsWith("/v004/" + operation + "/") && path.endsWith("b.dat"))
            statuses << QString::number(entry.toObject().value("status").toInt());
    }
    // Exactly two requests in this order: one refusal, one repetition. A loop of repetitions or a
    // missing one would both fail here.
    QCOMPARE(statuses, (QStringList {"401", operation == QLatin1String("put") ? "200" : "404"}));
    if (operation == QLatin1String("put")) {
        // The repeated body has to start at the file's beginning again, or the stored file would
        // lack what the refused attempt had read.
        QCOMPARE(fileContent(m_session->uploadedPath(m_sku + "/b.dat")),
                 fileContent(m_tree->path("L1/b.dat")));
    }
}

void UploaderTest::bodyRefusedWhileAnotherIsComing()
{
    // A stamping server that takes one body of an account at a time.
    m_session = std::make_unique<DistributorSession>();
    // startSession() passes no options, so the same steps are done here by hand.
    ServiceFixture::Options options;
    options.extraArgs = QStringList {"--uploads-at-once", "1"};
    QVERIFY(m_session->start(options));
    QVERIFY(m_session->authorise());
    m_sku = m_session->user().skuPrefix + "L1";
    // 2 MiB at 512 KiB per second take about 4 s: long enough for the second body to arrive
    // meanwhile.
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/.*first"}, {"kind", "throttle"}, {"rate", 512 * 1024}}));
    std::unique_ptr<Uploader> first = uploaderFor("first.dat", 2 * 1024 * 1024, 0);
    std::unique_ptr<Uploader> second = uploaderFor("second.dat", 100000, 1);
    Recorder firstRecorder(first.get());
    Recorder secondRecorder(second.get());
    first->send();
    // The first body has to be under way, or the server might accept the second one instead.
    QTRY_VERIFY_WITH_TIMEOUT(firstRecorder.sawPartialProgress, 10000);

    // Refused before its body is read: nothing stored, no error, it may go again.
    second->send();
    QVERIFY(secondRecorder.waitForEnd());
    QCOMPARE(secondRecorder.events.last(), QStringLiteral("1 busy 429"));
    QVERIFY(!secondRecorder.events.contains("1 error"));
    QVERIFY(!QFile::exists(m_session->uploadedPath(m_sku + "/second.dat")));
    const QJsonArray refused = m_session->requests("PUT", "/v004/put/" + m_sku + "/second");
    // The uploader does not repeat a refused body on its own; when to send again is left to the
    // caller.
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().toObject().value("status").toInt(), 429);

    // The refusal must leave the transfer beside it untouched.
    QVERIFY(firstRecorder.waitForEnd());
    QCOMPARE(firstRecorder.events.last(), QStringLiteral("0 completed"));
    // Clears the end set by busy, so that the next wait is for the second attempt.
    secondRecorder.ended = false;
    // The same object is used again: after busy an uploader can send once more without being
    // rebuilt.
    second->send();
    QVERIFY(secondRecorder.waitForEnd());
    QCOMPARE(secondRecorder.events.last(), QStringLiteral("1 completed"));
    QCOMPARE(fileContent(m_session->uploadedPath(m_sku + "/second.dat")),
             fileContent(m_tree->path("L1/second.dat")));
}

QTEST_MAIN(UploaderTest)
#include "UploaderTest.moc"
