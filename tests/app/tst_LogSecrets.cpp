// A whole session logged with every debug line on, as `mapvale --verbose` logs it:
// the owner signs in and downloads a product onto a card from the main window
// (its session ends on the way, so the client signs in again); the distributor
// signs in, has the upload authorised and uploads a product folder (signing in
// again as well). The log file must tell what happened and hold none of the
// secrets that passed by: password digests, session ids, the distributor token,
// the API key, the salt, the stamping server's session cookie.

#include "CardFolder.h"
#include "DistributorSession.h"
#include "DownloadWindow.h"
#include "MessageBoxAnswerer.h"
#include "StoreSession.h"
#include "UploadTree.h"
#include "UploadWindow.h"

#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "app/LogFile.h"

#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const int Merrow = 101; // three files, the chart in three slices

QJsonObject expireSessionOn(const QString &path)
{
    return {{"path", path}, {"kind", "expire_session"}, {"count", 1}};
}

} // namespace

class LogSecretsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionLeavesNoSecretInTheLog();

private:
    void addSecret(const QString &name, const QString &value);

    QTemporaryDir m_dir;
    std::unique_ptr<LogFile> m_log;
    QList<QPair<QString, QString>> m_secrets; // name, value
};

void LogSecretsTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
    QVERIFY(m_dir.isValid());
    LogFile::Options options;
    options.path = m_dir.filePath(QStringLiteral("mapvale.log"));
    options.maxFileBytes = 64 * 1024 * 1024; // the whole session in one file
    m_log = std::make_unique<LogFile>(options);
    QString error;
    QVERIFY2(m_log->open(&error), qPrintable(error));
    m_log->install();
    LogFile::enableDebugLines();
}

void LogSecretsTest::cleanupTestCase()
{
    m_log.reset();
    QLoggingCategory::setFilterRules(QString());
}

void LogSecretsTest::addSecret(const QString &name, const QString &value)
{
    QVERIFY2(value.size() >= 8, qPrintable(name + " is not known"));
    m_secrets.append({name, value});
}

void LogSecretsTest::sessionLeavesNoSecretInTheLog()
{
    const DeploymentConfig &config = DeploymentConfig::instance();
    addSecret(QStringLiteral("API key"), config.apiKeyHex());
    addSecret(QStringLiteral("API key bytes"),
              QString::fromLatin1(config.apiKeyBytes().toBase64()));
    addSecret(QStringLiteral("password salt"), config.passwordSalt());
    addSecret(QStringLiteral("owner's password"), ServiceFixture::ownerPassword);
    addSecret(QStringLiteral("distributor's password"), ServiceFixture::distributorPassword);

    // The owner's download, with a session that ends on the way.
    MessageBoxAnswerer boxes;
    {
        StoreSession store;
        QVERIFY(store.start());
        addSecret(QStringLiteral("owner's password digest"),
                  store.user().credentials.value(QStringLiteral("password")));
        addSecret(QStringLiteral("owner's first session id"), store.user().sessionId);
        CardFolder card;
        DownloadWindow window(store, boxes);
        window.pretendFreeSpace(16000000000ull);
        window.chooseCard(card.folder());
        QVERIFY(window.tick(Merrow));
        QVERIFY(store.fault(expireSessionOn(QStringLiteral("^/apis/GetPermit\\.json$"))));
        QVERIFY(window.run());
        QCOMPARE(boxes.last().text, QStringLiteral("Download completed successfully!"));
        addSecret(QStringLiteral("owner's second session id"), store.user().sessionId);
        QVERIFY(m_secrets.last().second != m_secrets.at(m_secrets.size() - 2).second);
    }

    // The distributor's upload, signing in again before the store creates the product.
    {
        DistributorSession distributor;
        QVERIFY(distributor.start());
        QVERIFY(distributor.authorise());
        const UserDetails &user = distributor.user();
        addSecret(QStringLiteral("distributor's password digest"),
                  user.credentials.value(QStringLiteral("password")));
        addSecret(QStringLiteral("distributor's first session id"), user.sessionId);
        addSecret(QStringLiteral("distributor token data"), user.tokenData);
        addSecret(QStringLiteral("distributor token signature"), user.tokenSignature);
        for (const QNetworkCookie &cookie :
             distributor.client->cookieJar()->cookiesForUrl(QUrl(user.uploadApiUrl)))
            addSecret(QStringLiteral("stamping session cookie"),
                      QString::fromLatin1(cookie.value()));

        UploadTree tree;
        QVERIFY(tree.add({"LOG1/Shoalmap/chart.dat", "LOG1/Shoalmap/chart.idx"}, 300000));
        QVERIFY(tree.writeCollection("products.geojson", {UploadTree::feature("LOG1")}));
        UploadWindow window(distributor, boxes, tree.path());
        QVERIFY(window.isReady());
        QVERIFY(distributor.services.armFault(
            expireSessionOn(QStringLiteral("^/apis/CreateDistributorProducts$"))));
        QVERIFY(window.run());
        QVERIFY2(boxes.last().text.startsWith(QStringLiteral("Upload successfully completed")),
                 qPrintable(boxes.last().text));
        addSecret(QStringLiteral("distributor's later session id"), user.sessionId);
        addSecret(QStringLiteral("distributor token data, later"), user.tokenData);
        addSecret(QStringLiteral("distributor token signature, later"), user.tokenSignature);
    }

    QVERIFY(m_log->flush());
    QFile file(m_log->path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();

    // The log tells what happened, debug lines included.
    for (const char *expected :
         {" debug mapvale.download: Byte Range: \"bytes=0-4194303\"",
          " info mapvale.net: RequestCertificate: Invalid Session! Trying to login automatically",
          " info mapvale.net: CreateDistributorProducts: Invalid Session! Trying to login "
          "automatically",
          " debug mapvale.net: requestUploadAuthentication: Date: ",
          " debug mapvale.upload: Enter: ", " debug mapvale.upload: Uploaded: "}) {
        QVERIFY2(log.contains(expected), expected);
    }

    for (const auto &secret : qAsConst(m_secrets)) {
        QVERIFY2(!log.contains(secret.second.toUtf8()),
                 qPrintable(QStringLiteral("the log holds the %1").arg(secret.first)));
    }
    // The window's own stamping session cookie never passes through the test:
    // neither its name nor any session id of the services (48 hexadecimal digits).
    QVERIFY(!log.contains("riridi_session"));
    // A chart's address is a signed ticket: the log names the file instead.
    QVERIFY(log.contains(" debug mapvale.download: File: "));
    QVERIFY(!log.contains("/v004/files/"));
    const QRegularExpressionMatch sessionLike =
        QRegularExpression(QStringLiteral("(?<![0-9a-fA-F])[0-9a-fA-F]{48}(?![0-9a-fA-F])"))
            .match(QString::fromUtf8(log));
    QVERIFY2(!sessionLike.hasMatch(), qPrintable(sessionLike.captured()));
}

QTEST_MAIN(LogSecretsTest)
#include "tst_LogSecrets.moc"
