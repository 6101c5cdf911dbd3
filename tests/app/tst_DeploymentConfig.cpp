/*
 * Tests how a deployment configuration is read from an INI file and how the process-wide one is
 * chosen and replaced. The tests start from a map of valid values, change a few keys, write the
 * result into a shared temporary folder and load it, so a refusal can be put down to the changed
 * key. The built-in file is the exception: it is loaded as it stands and checked mostly by the
 * shape of its values. Qt Test runs the slots in the order declared, and that order counts,
 * because the process-wide configuration set by one slot is still in force in the next.
 */
#include "app/DeploymentConfig.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// A complete, valid configuration; rows replace or drop single keys of it.
QMap<QString, QString> validValues()
{
    // The limits keys are absent, so a file without them has to load; rows that test them add the
    // key. The site address has no closing slash, which lets replacementFileTakesEffect() see one
    // added.
    return {
        {QStringLiteral("store/api_url"), QStringLiteral("http://127.0.0.1:8080/apis/")},
        {QStringLiteral("store/site_url"), QStringLiteral("http://127.0.0.1:8080/site")},
        {QStringLiteral("store/api_key"), QString::fromLatin1(QByteArray(20, '\x5a').toBase64())},
        {QStringLiteral("store/password_salt"), QString(40, QLatin1Char('7'))},
        {QStringLiteral("stamp/url"), QStringLiteral("https://127.0.0.1:8443")},
        {QStringLiteral("update/feed_url"), QStringLiteral("http://127.0.0.1:8080/versions.xml")},
        {QStringLiteral("update/automatic_check"), QStringLiteral("false")},
        {QStringLiteral("organisation/domain"), QStringLiteral("test.example")},
    };
}

// Writes `values` as an INI file (a null value leaves the key out).
QString writeIni(const QString &path, const QMap<QString, QString> &values)
{
    // Keys are gathered by section first, so that a section header is written once: store/api_url
    // and store/api_key both end up under [store].
    QMap<QString, QStringList> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Null and empty differ here: an empty, non-null value is still written, as a key with
        // nothing after the equals sign.
        if (it.value().isNull())
            continue;
        // A key needs exactly one slash. Without one, parts[1] would be out of range; with two,
        // the last part would be dropped.
        const QStringList parts = it.key().split(QLatin1Char('/'));
        sections[parts[0]] << parts[1] + QLatin1Char('=') + it.value();
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The two-argument arg() fills both places in one pass, so a percent sign followed by a digit
    // in a value is left alone. The file is closed when it goes out of scope, before the caller
    // loads it.
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        file.write(QStringLiteral("[%1]\n%2\n\n").arg(it.key(), it.value().join('\n')).toUtf8());
    return path;
}

bool isLowerHex(const QString &text, int length)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]+$"));
    return text.size() == length && hex.match(text).hasMatch();
}

} // namespace

class TestDeploymentConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs first: only the first instance() reads the environment variable.
    void environmentFileReplacesBuiltIn();
    void builtInFileLoads();
    void replacementFileTakesEffect();
    void malformedFileRefused_data();
    void malformedFileRefused();

private:
    QTemporaryDir m_dir;
};

void TestDeploymentConfig::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestDeploymentConfig::environmentFileReplacesBuiltIn()
{
    QMap<QString, QString> values = validValues();
    values[QStringLiteral("organisation/domain")] = QStringLiteral("environment.example");
    const QString path = writeIni(m_dir.filePath(QStringLiteral("env.ini")), values);
    QVERIFY(!path.isEmpty());
    qputenv(DeploymentConfig::EnvironmentVariable, QFile::encodeName(path));

    const DeploymentConfig &config = DeploymentConfig::instance();
    // The file has been read by now. The checks run without the variable, and the last one shows
    // that a further instance() call returns the same object, not a newly loaded one.
    qunsetenv(DeploymentConfig::EnvironmentVariable);
    QCOMPARE(config.sourcePath(), path);
    QCOMPARE(config.organisationDomain(), QStringLiteral("environment.example"));
    QCOMPARE(config.storeApiUrl(), QStringLiteral("http://127.0.0.1:8080/apis/"));
    QCOMPARE(&DeploymentConfig::instance(), &config);
}

void TestDeploymentConfig::builtInFileLoads()
{
    // fromFile() gives a separate object, so the environment file loaded by the previous slot does
    // not stand in the way of checking the built-in one.
    QString error;
    const std::optional<DeploymentConfig> config =
        DeploymentConfig::fromFile(QString::fromLatin1(DeploymentConfig::BuiltInPath), &error);
    QVERIFY2(config, qPrintable(error));

    QCOMPARE(QUrl(config->storeApiUrl()).scheme(), QStringLiteral("https"));
    QVERIFY(config->storeApiUrl().endsWith(QLatin1String("/apis/")));
    QCOMPARE(QUrl(config->stampUrl()).scheme(), QStringLiteral("https"));
    QVERIFY(!config->stampUrl().endsWith(QLatin1Char('/')));
    QCOMPARE(QUrl(config->updateFeedUrl()).scheme(), QStringLiteral("http"));
    QVERIFY(config->updateFeedUrl().endsWith(QLatin1String("/versions.xml")));
    QVERIFY(!config->organisationDomain().isEmpty());

    QCOMPARE(config->apiKeyBytes().size(), 20);
    QCOMPARE(config->apiKeyHex(), QString::fromLatin1(config->apiKeyBytes().toHex()));
    QVERIFY(isLowerHex(config->apiKeyHex(), 40));
    QVERIFY(isLowerHex(config->passwordSalt(), 40));

    QVERIFY(config->storeSiteUrl().endsWith(QLatin1Char('/')));
    QCOMPARE(config->jsonReplyLimitBytes(), qint64(64) * 1024 * 1024);
    QCOMPARE(config->downloadWindow(), DeploymentConfig::DefaultDownloadWindow);
    // siteUrl() joins the two with nothing between them, which is why the base has to end in a
    // slash.
    QCOMPARE(config->siteUrl(QStringLiteral("users/sign_up/")),
             config->storeSiteUrl() + QStringLiteral("users/sign_up/"));
}

void TestDeploymentConfig::replacementFileTakesEffect()
{
    const DeploymentConfig &before = DeploymentConfig::instance();
    const QString domainBefore = before.organisationDomain();

    QMap<QString, QString> values = validValues();
    // Twenty different bytes, 00 to 13 in hexadecimal, would show up any change of order. The
    // first is zero, so a key treated as a C string would come out empty.
    values[QStringLiteral("store/api_key")] = QString::fromLatin1(
        QByteArray::fromHex("00a931afd018bc5aacdf8e103d710735bb01e4e0").toBase64());
    values[QStringLiteral("organisation/domain")] = QStringLiteral("replacement.example");
    // The reply limit is given in MiB and read back in bytes: 16 becomes 16 x 1024 x 1024 =
    // 16,777,216.
    values[QStringLiteral("limits/json_reply_mib")] = QStringLiteral("16");
    values[QStringLiteral("limits/download_window")] = QStringLiteral("1");
    const QString path = writeIni(m_dir.filePath(QStringLiteral("replacement.ini")), values);
    QString error;
    QVERIFY2(DeploymentConfig::useFile(path, &error), qPrintable(error));

    const DeploymentConfig &config = DeploymentConfig::instance();
    QCOMPARE(config.sourcePath(), path);
    QCOMPARE(config.storeApiUrl(), QStringLiteral("http://127.0.0.1:8080/apis/"));
    QCOMPARE(config.storeSiteUrl(), QStringLiteral("http://127.0.0.1:8080/site/"));
    QCOMPARE(config.stampUrl(), QStringLiteral("https://127.0.0.1:8443"));
    QCOMPARE(config.updateFeedUrl(), QStringLiteral("http://127.0.0.1:8080/versions.xml"));
    QCOMPARE(config.automaticUpdateCheck(), false);
    QCOMPARE(config.organisationDomain(), QStringLiteral("replacement.example"));
    QCOMPARE(config.apiKeyHex(), QStringLiteral("00a931afd018bc5aacdf8e103d710735bb01e4e0"));
    QCOMPARE(config.passwordSalt(), QString(40, QLatin1Char('7')));
    QCOMPARE(config.downloadWindow(), 1);
    QCOMPARE(config.jsonReplyLimitBytes(), qint64(16) * 1024 * 1024);

    // A reference taken before the replacement still reads the earlier values.
    QCOMPARE(before.organisationDomain(), domainBefore);

    // A malformed replacement is refused and the current configuration stays.
    values[QStringLiteral("store/password_salt")] = QStringLiteral("short");
    // The broken file gets its own name: had it overwritten replacement.ini, the last check of
    // sourcePath() could not tell the two configurations apart.
    const QString broken = writeIni(m_dir.filePath(QStringLiteral("broken.ini")), values);
    QVERIFY(!DeploymentConfig::useFile(broken, &error));
    QVERIFY(error.contains(QLatin1String("store/password_salt")));
    const QString missing = m_dir.filePath(QStringLiteral("missing.ini"));
    QVERIFY(!DeploymentConfig::useFile(missing, &error));
    QCOMPARE(error, missing + QStringLiteral(": no such file"));
    QCOMPARE(DeploymentConfig::instance().sourcePath(), path);
}

void TestDeploymentConfig::malformedFileRefused_data()
{
    // Each row changes one key of validValues(). The reason column is text the error message has
    // to contain, here the name of that key.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // null: the key is left out
    QTest::addColumn<QString>("reason");

    const QString none;
    QTest::newRow("store address not a URL") << "store/api_url"
                                             << "store.example/apis/"
                                             << "store/api_url";
    QTest::newRow("store address of another scheme") << "store/api_url"
                                                     << "ftp://store.example/apis/"
                                                     << "store/api_url";
    QTest::newRow("store address missing") << "store/api_url" << none << "store/api_url";
    QTest::newRow("web site without host") << "store/site_url"
                                           << "https://"
                                           << "store/site_url";
    QTest::newRow("stamping address not a URL") << "stamp/url"
                                                << "stamp server"
                                                << "stamp/url";
    QTest::newRow("feed address missing") << "update/feed_url" << none << "update/feed_url";
    // 19, 20 and 21 bytes all take 28 Base64 characters with padding, so the length of the text
    // would not show the difference; the decoded bytes have to be counted.
    QTest::newRow("key of 19 bytes")
        << "store/api_key" << QString::fromLatin1(QByteArray(19, 'k').toBase64())
        << "store/api_key";
    QTest::newRow("key of 21 bytes")
        << "store/api_key" << QString::fromLatin1(QByteArray(21, 'k').toBase64())
        << "store/api_key";
    QTest::newRow("key not Base64") << "store/api_key"
                                    << "not*base64!"
                                    << "store/api_key";
    QTest::newRow("key missing") << "store/api_key" << none << "store/api_key";
    // A is a hexadecimal digit and the length is right, so this row fails for its case alone.
    QTest::newRow("salt in capitals")
        << "store/password_salt" << QString(40, QLatin1Char('A')) << "store/password_salt";
    QTest::newRow("salt of 39 digits")
        << "store/password_salt" << QString(39, QLatin1Char('1')) << "store/password_salt";
    QTest::newRow("salt of 41 digits")
        << "store/password_salt" << QString(41, QLatin1Char('1')) << "store/password_salt";
    QTest::newRow("salt not hexadecimal")
        << "store/password_salt" << QString(40, QLatin1Char('g')) << "store/password_salt";
    QTest::newRow("salt missing") << "store/password_salt" << none << "store/password_salt";
    QTest::newRow("JSON reply limit of 0") << "limits/json_reply_mib"
                                           << "0"
                                           << "limits/json_reply_mib";
    QTest::newRow("JSON reply limit past 1 GiB") << "limits/json_reply_mib"
                                                 << "1025"
                                                 << "limits/json_reply_mib";
    QTest::newRow("JSON reply limit not a number") << "limits/json_reply_mib"
                                                   << "64 MB"
                                                   << "limits/json_reply_mib";
    QTest::newRow("download window of 0") << "limits/download_window"
                                          << "0"
                                          << "limits/download_window";
    QTest::newRow("download window of 5") << "limits/download_window"
                                          << "5"
                                          << "limits/download_window";
}

void TestDeploymentConfig::malformedFileRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, reason);

    QMap<QString, QString> values = validValues();
    values[key] = value;
    // The row's name becomes the file name, so a name needs to be unique and free of slashes; a
    // slash would point into a folder that does not exist.
    const QString path = writeIni(
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".ini")),
        values);
    QVERIFY(!path.isEmpty());

    QString error;
    QVERIFY(!DeploymentConfig::fromFile(path, &error));
    QVERIFY2(error.startsWith(path + QStringLiteral(": ")), qPrintable(error));
    // No row name contains a slash, so a key such as store/api_key found in the message comes from
    // the reason and not from the file name in the path.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestDeploymentConfig)
#include "tst_DeploymentConfig.moc"
