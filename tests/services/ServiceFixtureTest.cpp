// The test fixture of the stand-in services and their start options: HTTPS with a
// throw-away CA, the helpers that point a client at them, and that no services
// process outlives its test, even one that crashes.

#include "ServiceFixture.h"
#include "HttpProbe.h"

#include "model/UserDetails.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// When this variable is set, main() plays the crashing test and writes the pid of its services to
// the file named here.
constexpr const char *crashVariable = "MAPVALE_FIXTURE_CRASH_PIDFILE";

// A process is gone when /proc no longer lists it, or lists it as a zombie.
bool processGone(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = status.readAll();
    // The leading newline ties the match to the start of a line, so the text cannot match in the
    // middle of another field.
    return text.contains("\nState:\tZ") || text.contains("\nState:\tX");
}

} // namespace

// Each test has a fixture of its own, because the start options and the life of the process are
// what is tested. The crash case starts its fixture in a child process.
class ServiceFixtureTest : public QObject
{
    Q_OBJECT

private slots:
    void servesHttpsWithTheTestCa();
    void httpsNeedsTheCa();
    void userAndAccessPointFilesPointAtTheServices();
    void stopEndsTheProcess();
    void crashedTestLeavesNoServicesBehind();
    void badDataIsReported();
};

void ServiceFixtureTest::servesHttpsWithTheTestCa()
{
    ServiceFixture services;
    ServiceFixture::Options options;
    options.tls = true;
    QVERIFY(services.start(options));
    QVERIFY(services.baseUrl().startsWith("https://localhost:"));
    QVERIFY(QFile::exists(services.caCertificatePath()));

    // The probe copies the base address and loads the CA when it is constructed, so the services
    // must be started first.
    HttpProbe http(services);
    QCOMPARE(http.get("/versions.xml").status, 200);
    QVERIFY(http.authoriseDistributor());
    // Over HTTPS the session cookie is for secure connections only.
    const QList<QNetworkCookie> cookies =
        http.manager().cookieJar()->cookiesForUrl(QUrl(http.url("/v004/check_sku")));
    QCOMPARE(cookies.size(), 1);
    QVERIFY(cookies.first().isSecure());
    // The control interface works over TLS too.
    QVERIFY(services.armFault({{"path", "^/versions"}, {"kind", "status"}, {"status", 500}}));
    // The same address gave 200 above, so the 500 comes from the armed fault.
    QCOMPARE(http.get("/versions.xml").status, 500);
    QVERIFY(!services.requestLog().isEmpty());
}

// Uses a bare access manager instead of HttpProbe, which would add the test CA. The handshake must
// then fail, before there is any HTTP status.
void ServiceFixtureTest::httpsNeedsTheCa()
{
    ServiceFixture services;
    ServiceFixture::Options options;
    options.tls = true;
    QVERIFY(services.start(options));
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(services.baseUrl() + "/versions.xml")));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(30000));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QVERIFY(!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    delete reply;
}

void ServiceFixtureTest::userAndAccessPointFilesPointAtTheServices()
{
    ServiceFixture services;
    QVERIFY(services.start());
    UserDetails user;
    services.configureUser(user);
    QCOMPARE(user.storeApiUrl, services.baseUrl() + "/apis/");
    QCOMPARE(user.stampUrl, services.baseUrl());
    QCOMPARE(user.stampApiUrl, services.baseUrl() + "/v004/");
    // Uploads go to the same address as the stamping API.
    QCOMPARE(user.uploadApiUrl, user.stampApiUrl);
    QCOMPARE(user.updateFeedUrl, services.baseUrl() + "/versions.xml");

    QTemporaryDir folder;
    QVERIFY(services.writeAccessPointFiles(folder.path()));
    QFile store(folder.filePath("store.accessPt"));
    QFile stamp(folder.filePath("stamp.accessPt"));
    QVERIFY(store.open(QIODevice::ReadOnly) && stamp.open(QIODevice::ReadOnly));
    // readLine() keeps a line's newline, so equality also shows that nothing follows the address
    // in the file, not even a line end.
    QCOMPARE(store.readLine(), (services.baseUrl() + "/apis/").toUtf8());
    QCOMPARE(stamp.readLine(), services.baseUrl().toUtf8());
}

void ServiceFixtureTest::stopEndsTheProcess()
{
    ServiceFixture services;
    QVERIFY(services.start());
    // Taken while the services run, since the check after stop() needs the pid of the process that
    // ended.
    const qint64 pid = services.processId();
    QVERIFY(pid > 0);
    QVERIFY(!processGone(pid));
    services.stop();
    QVERIFY(!services.isRunning());
    // Checked once without a retry: stop() has to return after the process is gone, not just ask
    // it to end.
    QVERIFY(processGone(pid));
    QVERIFY(services.baseUrl().isEmpty());
}

// Runs this same test program as a child that kills itself with its services still running, then
// checks through the pid file that they end too.
void ServiceFixtureTest::crashedTestLeavesNoServicesBehind()
{
    QTemporaryDir folder;
    const QString pidFile = folder.filePath("services.pid");
    QProcess crasher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(crashVariable, pidFile);
    // The crashed process cannot remove its temporary folders: keep them in ours.
    environment.insert("TMPDIR", folder.path());
    crasher.setProcessEnvironment(environment);
    crasher.setProcessChannelMode(QProcess::ForwardedChannels);
    // The variable in the environment sends the child into the crash branch of main(). Without it
    // the child would run the whole test class and start itself again.
    crasher.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(crasher.waitForFinished(120000));
    // Tells the SIGKILL from the child's early returns 3 and 4, which count as normal exits.
    QCOMPARE(crasher.exitStatus(), QProcess::CrashExit);

    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 pid = file.readAll().toLongLong();
    QVERIFY(pid > 0);
    // The services end some time after their parent, so this polls for up to 15 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 15000);
}

void ServiceFixtureTest::badDataIsReported()
{
    QTemporaryDir data;
    QFile catalogue(data.filePath("catalogue.json"));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    // The file entry points out of the data folder with "../", which must keep the services from
    // starting.
    catalogue.write(R"({"layers": [{"properties": {"LayerID": "X"},
                                    "files": [{"file": "../outside.dat", "size": 10}]}]})");
    catalogue.close();
    ServiceFixture services;
    ServiceFixture::Options options;
    options.dataDir = data.path();
    // Must come before start(), which logs the warning. Qt Test also fails the test if the
    // announced message does not appear.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("ServiceFixture: the services did not report"));
    QVERIFY(!services.start(options));
    QVERIFY(!services.isRunning());
}

// Written out instead of using a Qt Test macro, because the crash branch has to run before any
// test does.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString crashPidFile = qEnvironmentVariable(crashVariable);
    if (!crashPidFile.isEmpty()) {
        // Stand in for a test that dies without cleaning up.
        ServiceFixture services;
        // Distinct exit codes show which step failed: 3 for the services, 4 for the pid file.
        if (!services.start())
            return 3;
        QFile file(crashPidFile);
        if (!file.open(QIODevice::WriteOnly))
            return 4;
        file.write(QByteArray::number(services.processId()));
        // Closing flushes the pid to disk. SIGKILL runs no destructors, so a buffered number would
        // be lost, and the fixture gets no chance to stop its services either.
        file.close();
        ::raise(SIGKILL);
    }
    ServiceFixtureTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "ServiceFixtureTest.moc"
