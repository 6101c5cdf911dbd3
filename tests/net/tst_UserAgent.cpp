// The User-Agent header before anyone signed in in this process, and after.
// A process of its own: the identity behind the header lives as long as the process.

#include "MessageBoxAnswerer.h"
#include "NetTestSupport.h"
#include "ServiceFixture.h"
#include "app/ApplicationInfo.h"
#include "net/UserIdentity.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QtTest>

class UserAgentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void agentAloneBeforeSignIn();
    void agentWithEmailHashAfterSignIn();

private:
    QString lastUserAgent() const;
    QStringList userAgents() const;
    static QString sha1Hex(const QString &text);

    ServiceFixture m_services;
};

void UserAgentTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_services.start());
}

QString UserAgentTest::lastUserAgent() const
{
    const QJsonArray log = m_services.requestLog();
    if (log.isEmpty())
        return QStringLiteral("<no request>");
    return log.last().toObject().value("headers").toObject().value("User-Agent").toString();
}

QStringList UserAgentTest::userAgents() const
{
    QStringList agents;
    for (const QJsonValue &request : m_services.requestLog())
        agents.append(
            request.toObject().value("headers").toObject().value("User-Agent").toString());
    return agents;
}

QString UserAgentTest::sha1Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

void UserAgentTest::agentAloneBeforeSignIn()
{
    QVERIFY(UserIdentity::instance().emailHash().isEmpty());
    QVERIFY(m_services.clearRequestLog());
    ServiceClient client(m_services);
    MessageBoxAnswerer boxes;

    PlotterList models;
    // Not signed in: the store refuses, and with no credentials stored there is no
    // automatic sign-in either.
    QCOMPARE(client.connections->getPlotterModels(models),
             int(QNetworkReply::AuthenticationRequiredError));

    QCOMPARE(userAgents(), QStringList {"QuillfinMapvaleWIN/2.430"});
    QCOMPARE(lastUserAgent(), ApplicationInfo::instance().agent());
    QVERIFY(UserIdentity::instance().emailHash().isEmpty());
}

void UserAgentTest::agentWithEmailHashAfterSignIn()
{
    ServiceClient client(m_services);
    MessageBoxAnswerer boxes;
    const QString agent = ApplicationInfo::instance().agent();

    // A failed sign-in already names the address, and its own request carries it.
    QVERIFY(m_services.armFault({{"path", "^/apis/Login$"}, {"kind", "status"}, {"status", 403}}));
    QVERIFY(client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword) != 0);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(lastUserAgent(), agent + ' ' + sha1Hex(ServiceFixture::ownerEmail));

    // Every later request carries it, the stamping server's included.
    QCOMPARE(client.signIn(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword),
             0);
    QCOMPARE(client.connections->getLayers(), 0);
    const QString expected = agent + ' ' + sha1Hex(ServiceFixture::distributorEmail);
    QCOMPARE(lastUserAgent(), expected);
    QCOMPARE(expected.size(), agent.size() + 41);
}

QTEST_MAIN(UserAgentTest)
#include "tst_UserAgent.moc"
