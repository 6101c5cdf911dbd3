// The upload run without a window: product folders sent to the stand-in services
// and created there, with the messages, the status line and the end the run tells
// its owner, and a stop in the middle of a file.
#include "DistributorSession.h"
#include "UploadTree.h"

#include "common/Sha1Digest.h"
#include "ui/UploadRun.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace {
const QString StatusTitle = QStringLiteral("Download Status");
const QString Completed = QStringLiteral("Upload successfully completed: ");
} // namespace

class UploadRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeRunOfTwoProducts();
    void invalidCollectionDoesNotStart();
    void skuUploadedEarlierIsSkipped();
    void transferErrorMidFile();
    void stopMidFileEndsWithoutSummary();

private:
    bool waitForEnd(int timeoutMs = 60000);
    QStringList texts() const;
    QString sku(const QString &layerId) const { return m_session->user().skuPrefix + layerId; }
    void verifyUploaded(const QString &layerId);

    std::unique_ptr<DistributorSession> m_session;
    std::unique_ptr<UploadTree> m_tree;
    UploadRun *m_run = nullptr;
    QList<QPair<QString, QString>> m_messages;
    QList<QPair<QString, QString>> m_problems;
    QStringList m_statuses;
    int m_productsStarted = 0;
    int m_finished = 0;
};

void UploadRunTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void UploadRunTest::init()
{
    m_tree = std::make_unique<UploadTree>();
    QVERIFY(m_tree->isValid());
    m_session = std::make_unique<DistributorSession>();
    QVERIFY(m_session->start());
    QVERIFY(m_session->authorise());
    m_messages.clear();
    m_problems.clear();
    m_statuses.clear();
    m_productsStarted = 0;
    m_finished = 0;
    m_run = new UploadRun(m_session->users, m_session->client.get());
    // What the client tells goes where the window shows it: the run's own messages.
    connect(m_session->client.get(), &Connections::displayMsg, this,
            [this](QString title, QString body) {
                m_messages.append({title, body});
            });
    connect(m_run, &UploadRun::message, this, [this](QString title, QString body) {
        m_messages.append({title, body});
    });
    connect(m_run, &UploadRun::problem, this, [this](QString title, QString text) {
        m_problems.append({title, text});
    });
    connect(m_run, &UploadRun::statusChanged, this,
            [this](QString text) { m_statuses.append(text); });
    connect(m_run, &UploadRun::productStarted, this, [this] { ++m_productsStarted; });
    connect(m_run, &UploadRun::finished, this, [this] { ++m_finished; });
}

void UploadRunTest::cleanup()
{
    delete m_run;
    m_run = nullptr;
    m_session.reset();
    m_tree.reset();
}

bool UploadRunTest::waitForEnd(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return m_finished > 0; }, timeoutMs))
        return false;
    QTest::qWait(50); // a second end would be a fault
    return m_finished == 1 && m_run->state() == UploadRun::State::Idle;
}

QStringList UploadRunTest::texts() const
{
    QStringList list;
    for (const auto &message : m_messages)
        list.append(message.second);
    return list;
}

void UploadRunTest::verifyUploaded(const QString &layerId)
{
    const QString folder = m_tree->path(layerId);
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString local = it.next();
        const QString remote =
            m_session->uploadedPath(sku(layerId) + "/" + local.mid(folder.size() + 1));
        QCOMPARE(Sha1Digest::fileHex(remote), Sha1Digest::fileHex(local));
        ++files;
    }
    QVERIFY(files > 0);
}

void UploadRunTest::wholeRunOfTwoProducts()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat", "P1/Shoalmap/sub/b.dat"}, 300 * 1024));
    QVERIFY(m_tree->add({"P2/maps/data.ss", "P2/maps/y.dat"}, 5000));
    QVERIFY(m_tree->writeCollection(
        "products.geojson", {UploadTree::feature("P1", -93.5, 47.25), UploadTree::feature("P2")}));
    QVERIFY(m_run->start(m_tree->path()));
    QCOMPARE(m_run->state(), UploadRun::State::Running);
    QVERIFY(!m_run->start(m_tree->path())); // one run at a time
    QVERIFY(waitForEnd());

    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().first, StatusTitle);
    QCOMPARE(m_messages.first().second, Completed + "\nTotal products uploaded: 2");
    QVERIFY(m_problems.isEmpty());
    QCOMPARE(m_productsStarted, 2);
    QCOMPARE(m_statuses, (QStringList {"Uploading product in P1", QString(),
                                       "Uploading product in P2", QString()}));
    verifyUploaded("P1");
    verifyUploaded("P2");
    QCOMPARE(m_session->requests("POST", "/v004/activate").size(), 2);
    QCOMPARE(m_session->requests("POST", "/apis/CreateDistributorProducts").size(), 2);
    QTRY_VERIFY(m_run->findChildren<QThread *>().isEmpty());
}

void UploadRunTest::invalidCollectionDoesNotStart()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat", "Empty/"}));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("P1")}));
    QVERIFY(!m_run->start(m_tree->path()));
    QCOMPARE(m_run->state(), UploadRun::State::Idle);
    QCOMPARE(m_problems.size(), 1);
    QCOMPARE(m_problems.first().first, QStringLiteral("Quillfin Distributor\u2122"));
    QCOMPARE(m_problems.first().second,
             QStringLiteral("Found problems:\nEmpty: Empty product folder!"));
    QCOMPARE(m_finished, 0);
}

void UploadRunTest::skuUploadedEarlierIsSkipped()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat"}));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("P1")}));
    QVERIFY(m_run->start(m_tree->path()));
    QVERIFY(waitForEnd());
    QCOMPARE(texts(), QStringList {Completed + "\nTotal products uploaded: 1"});

    m_messages.clear();
    m_statuses.clear();
    m_finished = 0;
    QVERIFY(m_session->services.clearRequestLog());
    QVERIFY(m_run->start(m_tree->path()));
    QVERIFY(waitForEnd());
    QCOMPARE(texts(), QStringList {Completed});
    QCOMPARE(m_statuses, QStringList {"P1: uploaded earlier."});
    QCOMPARE(m_session->requests("PUT", "/v004/put/").size(), 0);
}

void UploadRunTest::transferErrorMidFile()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/big.dat"}, 4 * 1024 * 1024));
    QVERIFY(m_tree->add({"P2/Shoalmap/b.dat"}));
    QVERIFY(m_tree->writeCollection("c.geojson",
                                    {UploadTree::feature("P1"), UploadTree::feature("P2")}));
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/.*P1"}, {"kind", "close"}, {"after_bytes", 200000}, {"count", 10}}));
    QVERIFY(m_run->start(m_tree->path()));
    QVERIFY(waitForEnd());
    QCOMPARE(m_messages.size(), 2);
    QCOMPARE(m_messages.at(0).first, QStringLiteral("Uploading: big.dat"));
    QCOMPARE(m_messages.at(1).second, Completed + "\nTotal products uploaded: 1\nFailed - P1");
    QCOMPARE(m_session->requests("POST", "/v004/activate").size(), 1);
}

void UploadRunTest::stopMidFileEndsWithoutSummary()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat"}, 32 * 1024 * 1024));
    QVERIFY(m_tree->add({"P2/Shoalmap/b.dat"}));
    QVERIFY(m_tree->writeCollection("c.geojson",
                                    {UploadTree::feature("P1"), UploadTree::feature("P2")}));
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 2 * 1024 * 1024}}));
    QVERIFY(m_session->services.clearRequestLog());
    double progress = 0;
    connect(m_run, &UploadRun::progressChanged, this, [&](double value) { progress = value; });
    QVERIFY(m_run->start(m_tree->path()));
    QTRY_VERIFY_WITH_TIMEOUT(progress > 0, 30000);

    m_run->stop();
    QCOMPARE(m_run->state(), UploadRun::State::Stopping);
    QVERIFY(waitForEnd(10000));
    QVERIFY(m_messages.isEmpty()); // no summary, no error
    QTRY_VERIFY_WITH_TIMEOUT(
        m_session->requests("PUT", "/v004/put/").size() == 1
            && m_session->requests("PUT", "/v004/put/").first().toObject().value("status").toInt()
                   != 0,
        10000);
    QCOMPARE(m_session->requests("PUT", "/v004/put/").first().toObject().value("status").toInt(),
             400);
    QCOMPARE(m_session->requests("POST", "/v004/activate").size(), 0);
    QVERIFY(!QFile::exists(m_session->uploadedPath(sku("P1") + "/Shoalmap/a.dat")));
    QTRY_VERIFY(m_run->findChildren<QThread *>().isEmpty());
}

QTEST_MAIN(UploadRunTest)
#include "tst_UploadRun.moc"
