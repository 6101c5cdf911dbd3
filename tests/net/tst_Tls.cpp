// The client over HTTPS: a server whose certificate the system trusts works like
// the plain one; an untrusted certificate fails the request before anything is sent.

#include "MessageBoxAnswerer.h"
#include "NetTestSupport.h"
#include "ServiceFixture.h"

#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

// Signs in to servers started with TLS, once with their CA certificate added to Qt's default TLS
// configuration and once without it. That default holds for the whole process, so initTestCase()
// saves it before a test changes it and cleanup() puts it back after each test, failed ones
// included. The two tests can therefore run in either order, although they share the servers.
class TlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void trustedCertificate();
    void untrustedCertificate();

private:
    ServiceFixture m_services;
    QSslConfiguration m_systemTls;
};

void TlsTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    m_systemTls = QSslConfiguration::defaultConfiguration();
    ServiceFixture::Options options;
    options.tls = true;
    QVERIFY(m_services.start(options));
    QVERIFY(m_services.baseUrl().startsWith("https://"));
}

void TlsTest::cleanup()
{
    QSslConfiguration::setDefaultConfiguration(m_systemTls);
}

void TlsTest::trustedCertificate()
{
    QSslConfiguration trusting = m_systemTls;
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(m_services.caCertificatePath());
    // fromPath() returns an empty list when it finds no certificate, which would otherwise show up
    // only as a failed handshake.
    QCOMPARE(ca.size(), 1);
    trusting.addCaCertificates(ca);
    // Has to be in place before the client opens a connection.
    QSslConfiguration::setDefaultConfiguration(trusting);
    ServiceClient client(m_services);
    MessageBoxAnswerer boxes;

    QCOMPARE(client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword), 0);
    QCOMPARE(client.connections->getProducts(), 0);

    QCOMPARE(boxes.count(), 0);
    QVERIFY(!client.user->sessionId.isEmpty());
    QVERIFY(!client.user->products.isEmpty());
    QVERIFY(client.user->products.first()->diskSizeMB > 0); // layers from the stamping server
}

void TlsTest::untrustedCertificate()
{
    // The sign-in of trustedCertificate() may still be in the log and would spoil the count of
    // zero at the end.
    QVERIFY(m_services.clearRequestLog());
    ServiceClient client(m_services);
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    QCOMPARE(client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword), -99);

    QCOMPARE(boxes.count(), 1);
    // SslHandshakeFailedError is 6, so the box reads "Error 6: Error Logging In".
    QCOMPARE(
        boxes.last().text,
        QStringLiteral("Error %1: Error Logging In").arg(QNetworkReply::SslHandshakeFailedError));
    QVERIFY(client.user->sessionId.isEmpty());
    QVERIFY(!log.linesContaining("TLS error:").isEmpty());
    // The log names the certificate problem, the host and the certificate.
    QVERIFY(
        log.linesContaining("TLS error:")
            .constFirst()
            .contains(QLatin1String("(host localhost; certificate of \"localhost\" issued by ")));
    QVERIFY(log.contains("LoginRequest: Status does not seem to be Valid - QVariant(Invalid)"));
    // The credentials never reached the untrusted peer.
    QCOMPARE(requestsTo(m_services.requestLog(), "POST", "^/apis/Login$").size(), 0);
}

QTEST_MAIN(TlsTest)
#include "tst_Tls.moc"
