/*
 * Checks what a newly constructed UserDetails holds: the deployment configuration's addresses and
 * fixed values, or the addresses from access-point files when these exist. Each case gets an empty
 * current directory, and accessPoints writes its row's files there before constructing the object,
 * since the constructor is what reads them. The log lines of that construction are caught and
 * compared as well. The current directory and the message handler belong to the whole process, so
 * both are put back after use.
 */
#include "app/DeploymentConfig.h"
#include "model/UserDetails.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct LogLine
{
    QtMsgType type;
    QString category;
    QString text;
};

// Global because a Qt message handler is a plain function with no place for an object of its own.
// accessPoints empties it before each capture.
QList<LogLine> capturedLines;

// Messages are stored and not passed on, so they do not show in the test's output while this
// handler is installed.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    capturedLines.append({type, QString::fromLatin1(context.category), text});
}

// These labels are compared with the start of the logged lines, so their spelling has to follow
// the logged text exactly.
const QString storeLabel = QStringLiteral("Web Store server access point overrided:");
const QString stampLabel = QStringLiteral("Stamping server access point overrided:");

} // namespace

// UserDetails() reads the access-point files "store.accessPt" and "stamp.accessPt"
// from the current directory; every case runs in a fresh temporary one.
class TestUserDetails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void defaults();
    void accessPoints_data();
    void accessPoints();

private:
    QString m_originalDir;
    // A pointer, so that init can make a new folder for each case and cleanup can delete it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestUserDetails::initTestCase()
{
    // A setting inherited from the shell must not change the expected values, so it is removed
    // before any test asks for the configuration.
    qunsetenv(DeploymentConfig::EnvironmentVariable);
    // A disabled category never reaches the message handler. With info lines off, accessPoints
    // would capture nothing and the rows that expect labels would fail.
    QLoggingCategory::setFilterRules(QStringLiteral("mapvale.*.info=true"));
    m_originalDir = QDir::currentPath();
}

void TestUserDetails::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestUserDetails::cleanup()
{
    // The process leaves the folder before it is deleted, because some systems refuse to remove a
    // current directory.
    QDir::setCurrent(m_originalDir);
    m_dir.reset();
}

void TestUserDetails::defaults()
{
    const DeploymentConfig &config = DeploymentConfig::instance();
    const UserDetails user;
    QCOMPARE(user.storeApiUrl, config.storeApiUrl());
    QCOMPARE(user.apiKey, config.apiKeyHex());
    QCOMPARE(user.productKey, QStringLiteral("QuillfinMapvaleWIN"));
    QCOMPARE(user.mediaMarker, QStringLiteral("-----Brantor---media---001-----"));
    QCOMPARE(user.apiVersion, QStringLiteral("v004"));
    QCOMPARE(user.stampUrl, config.stampUrl());
    QCOMPARE(user.stampApiUrl, config.stampUrl() + QStringLiteral("/v004/"));
    QCOMPARE(user.uploadApiUrl, user.stampApiUrl);
    QCOMPARE(user.updateFeedUrl, config.updateFeedUrl());
    QCOMPARE(user.plotterId, -1);
    // isNull() is stricter than isEmpty(): a path set to an empty text would fail here.
    QVERIFY(user.downloadPath.isNull());
    QVERIFY(user.uploadPath.isNull());
    QCOMPARE(user.distributor, false);
    QVERIFY(user.sessionId.isEmpty());
    QVERIFY(user.credentials.isEmpty());
    QVERIFY(user.products.isEmpty());
}

void TestUserDetails::accessPoints_data()
{
    QTest::addColumn<QByteArray>("storeFile"); // null: no file
    QTest::addColumn<QByteArray>("stampFile");
    QTest::addColumn<QString>("storeApiUrl"); // null: the built-in address
    QTest::addColumn<QString>("stampUrl");
    QTest::addColumn<QStringList>("logLabels");

    // Null and empty differ in this table. A null QByteArray means that no file is written, while
    // QByteArray("") means a file of zero bytes.
    const QByteArray noFile;
    const QString builtIn;
    QTest::newRow("no files") << noFile << noFile << builtIn << builtIn << QStringList();
    // The expected store address ends in one slash however many the file has. The stamping address
    // ends in none, because "/v004/" is appended to it.
    QTest::newRow("store: three trailing slashes")
        << QByteArray("https://a.example/apis///") << noFile
        << QStringLiteral("https://a.example/apis/") << builtIn << QStringList {storeLabel};
    QTest::newRow("store: no trailing slash")
        << QByteArray("https://a.example/apis") << noFile
        << QStringLiteral("https://a.example/apis/") << builtIn << QStringList {storeLabel};
    // The line break belongs to the value, so the address does not end in a slash and gets one
    // after the break: "apis/" and a break become "apis/", the break and "/".
    QTest::newRow("store: line break kept, later lines ignored")
        << QByteArray("https://a.example/apis/\nhttps://b.example/apis/\n") << noFile
        << QStringLiteral("https://a.example/apis/\n/") << builtIn << QStringList {storeLabel};
    // An empty file still counts as an override: the empty text gains its slash and becomes "/",
    // and the line is logged.
    QTest::newRow("store: empty file")
        << QByteArray("") << noFile << QStringLiteral("/") << builtIn << QStringList {storeLabel};
    // The single byte E4 is not valid UTF-8 here. The expected letter shows that each byte is read
    // as one Latin-1 character.
    QTest::newRow("store: Latin-1 bytes")
        << QByteArray("https://a.example/l\xe4ke") << noFile
        << QStringLiteral("https://a.example/l\u00e4ke/") << builtIn << QStringList {storeLabel};
    QTest::newRow("stamp: trailing slashes removed")
        << noFile << QByteArray("https://s.example//") << builtIn
        << QStringLiteral("https://s.example") << QStringList {stampLabel};
    // The slash stands before the line break, not at the end, so it is not removed.
    QTest::newRow("stamp: line break kept")
        << noFile << QByteArray("https://s.example/\nignored") << builtIn
        << QStringLiteral("https://s.example/\n") << QStringList {stampLabel};
    // "%2F" would change if the address were decoded, and "%1" if it were used as a pattern for
    // QString::arg().
    QTest::newRow("stamp: percent escapes kept")
        << noFile << QByteArray("https://s.example/a%2Fb%1") << builtIn
        << QStringLiteral("https://s.example/a%2Fb%1") << QStringList {stampLabel};
    QTest::newRow("both files") << QByteArray("http://127.0.0.1:9000/apis/")
                                << QByteArray("http://127.0.0.1:9000/")
                                << QStringLiteral("http://127.0.0.1:9000/apis/")
                                << QStringLiteral("http://127.0.0.1:9000")
                                << QStringList {storeLabel, stampLabel};
}

void TestUserDetails::accessPoints()
{
    QFETCH(QByteArray, storeFile);
    QFETCH(QByteArray, stampFile);
    QFETCH(QString, storeApiUrl);
    QFETCH(QString, stampUrl);
    QFETCH(QStringList, logLabels);

    // A null content counts as success without creating a file. An empty one creates the file, and
    // writing 0 bytes matches its size of 0. The relative names resolve in the folder that init
    // made current.
    auto write = [](const QString &name, const QByteArray &content) {
        if (content.isNull())
            return true;
        QFile file(name);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    QVERIFY(write(QStringLiteral("store.accessPt"), storeFile));
    QVERIFY(write(QStringLiteral("stamp.accessPt"), stampFile));

    const DeploymentConfig &config = DeploymentConfig::instance();
    if (storeApiUrl.isNull())
        storeApiUrl = config.storeApiUrl();
    if (stampUrl.isNull())
        stampUrl = config.stampUrl();

    capturedLines.clear();
    // The handler is replaced only around the constructor, so only its lines are counted. It is
    // restored before the comparisons because a failing QCOMPARE returns from the function at
    // once.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const UserDetails user;
    qInstallMessageHandler(previous);

    QCOMPARE(user.storeApiUrl, storeApiUrl);
    QCOMPARE(user.stampUrl, stampUrl);
    QCOMPARE(user.stampApiUrl, stampUrl + QStringLiteral("/v004/"));
    QCOMPARE(user.uploadApiUrl, user.stampApiUrl);

    // The counts must agree before the loop, which reads a captured line for each label. It also
    // checks the order: store first, then stamp.
    QCOMPARE(capturedLines.size(), logLabels.size());
    for (int i = 0; i < logLabels.size(); ++i) {
        const LogLine &line = capturedLines.at(i);
        QCOMPARE(line.type, QtInfoMsg);
        QCOMPARE(line.category, QStringLiteral("mapvale.app"));
        QVERIFY2(line.text.startsWith(logLabels.at(i) + QLatin1Char(' ')), qPrintable(line.text));
    }
}

QTEST_GUILESS_MAIN(TestUserDetails)
#include "tst_UserDetails.moc"
