// What a distributor's upload run does when the network or the servers misbehave.
// Each row arms one fault in the stand-in services (or breaks the connection
// itself), runs an upload from the main window as the distributor would, and checks
// the messages shown, that the window is ready for another run, and what the
// servers hold: never a product activated or created with files missing, never a
// partly received file. Then the fault is cleared and a second run must upload,
// activate and create the product, every file matching the local one.
#include "UploadWindow.h"

#include "DistributorSession.h"
#include "MessageBoxAnswerer.h"
#include "UploadTree.h"

#include "app/AppSettings.h"
#include "common/Sha1Digest.h"
#include "net/ServiceRequest.h"
#include "net/Transfer.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QThread>

namespace {

const QString Completed = QStringLiteral("Upload successfully completed:\n");
const QString NotAllUploaded =
    QStringLiteral("Upload finished, but not every product could be uploaded:\n");
const int StallTimeoutMs = 3000;

// What the servers hold of the product after the first run.
enum class Outcome {
    Nothing, // neither activated nor created
    ActivatedOnly, // activated with every file, not created in the store
    Published, // activated with every file and created in the store
};

enum class Mode {
    Fault, // the faults of the row, armed in the services
    Refused, // the stamping server's port has nobody listening
    UntrustedCertificate, // HTTPS with a certificate the application does not trust
};

} // namespace

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Outcome)

class UploadFaultMatrixTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void faultMatrix_data();
    void faultMatrix();

private:
    QStringList shownTexts() const;
    // The SKUs the stamping server activated and the layers the store created.
    static QStringList activated(const DistributorSession &session, const QString &sku);
    static int created(const DistributorSession &session, const QString &sku);
    // Every local file of the product is on the server and listed with its SHA-1 in
    // the activation; empty when so, else what differs.
    QString verifyOnServer(const DistributorSession &session, const QString &layerId) const;
    void trust(bool trust);

    std::unique_ptr<DistributorSession> m_session;
    std::unique_ptr<DistributorSession> m_tlsSession;
    std::unique_ptr<UploadTree> m_tree;
    MessageBoxAnswerer *m_boxes = nullptr;
    QSslConfiguration m_systemTls;
    int m_rows = 0;
};

void UploadFaultMatrixTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
    m_systemTls = QSslConfiguration::defaultConfiguration();
    m_session = std::make_unique<DistributorSession>();
    QVERIFY(m_session->start());
}

void UploadFaultMatrixTest::cleanupTestCase()
{
    m_session.reset();
}

void UploadFaultMatrixTest::init()
{
    m_tree = std::make_unique<UploadTree>();
    QVERIFY(m_tree->isValid());
    m_session->services.configureUser(m_session->user());
    m_boxes = new MessageBoxAnswerer;
}

void UploadFaultMatrixTest::cleanup()
{
    delete m_boxes;
    m_boxes = nullptr;
    m_session->services.clearFaults();
    m_tlsSession.reset();
    QSslConfiguration::setDefaultConfiguration(m_systemTls);
    Transfer::setLimits(Transfer::Limits());
    m_tree.reset();
}

void UploadFaultMatrixTest::trust(bool trust)
{
    QSslConfiguration configuration = m_systemTls;
    if (trust)
        configuration.addCaCertificates(
            QSslCertificate::fromPath(m_tlsSession->services.caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QStringList UploadFaultMatrixTest::shownTexts() const
{
    QStringList texts;
    for (const MessageBoxAnswerer::Box &box : m_boxes->boxes())
        texts.append(box.text);
    return texts;
}

QStringList UploadFaultMatrixTest::activated(const DistributorSession &session, const QString &sku)
{
    QStringList files;
    for (const QJsonValue &entry :
         session.services.catalogueState().value(QStringLiteral("skus_activated")).toArray()) {
        const QJsonObject activation = entry.toObject();
        if (activation.value(QStringLiteral("sku")).toString() != sku)
            continue;
        for (const QJsonValue &file : activation.value(QStringLiteral("files")).toArray())
            files.append(file.toObject().value(QStringLiteral("file")).toString() + ' '
                         + file.toObject().value(QStringLiteral("sha1")).toString());
        files.append(QStringLiteral("activation"));
    }
    return files;
}

int UploadFaultMatrixTest::created(const DistributorSession &session, const QString &sku)
{
    int count = 0;
    for (const QJsonValue &entry :
         session.services.catalogueState().value(QStringLiteral("products_created")).toArray()) {
        if (entry.toObject().value(QStringLiteral("product_layer_id")).toString() == sku)
            ++count;
    }
    return count;
}

QString UploadFaultMatrixTest::verifyOnServer(const DistributorSession &session,
                                              const QString &layerId) const
{
    const QString sku = session.user().skuPrefix + layerId;
    const QString folder = m_tree->path(layerId);
    QStringList expected;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString local = it.next();
        const QString relative = local.mid(folder.size() + 1);
        const QString remote = session.uploadedPath(sku + '/' + relative);
        if (Sha1Digest::fileHex(remote) != Sha1Digest::fileHex(local))
            return relative + QStringLiteral(" differs on the server");
        expected.append(relative + ' ' + Sha1Digest::fileHex(local));
    }
    QStringList listed = activated(session, sku);
    if (listed.count(QStringLiteral("activation")) != 1)
        return QStringLiteral("activated %1 times").arg(listed.count("activation"));
    listed.removeAll(QStringLiteral("activation"));
    for (QString &entry : listed) {
        if (entry.startsWith(sku + '/'))
            entry = entry.mid(sku.size() + 1);
    }
    listed.sort();
    expected.sort();
    if (listed != expected)
        return QStringLiteral("activation lists ") + listed.join(',');
    if (created(session, sku) != 1)
        return QStringLiteral("created %1 times in the store").arg(created(session, sku));
    return QString();
}

void UploadFaultMatrixTest::faultMatrix_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QJsonArray>("faults");
    QTest::addColumn<QStringList>("messages"); // regular expressions, whole texts, in order
    QTest::addColumn<Outcome>("outcome"); // of the first run, on the servers
    // Outside text in the boxes that must read exactly as the server wrote it (no
    // markup at work); empty: nothing to check.
    QTest::addColumn<QString>("asWritten");

    const QString big = QStringLiteral("^/v004/put/.*big\\.dat$");
    const QString uploaded = QRegularExpression::escape(Completed) + "P\\d+: uploaded\n"
                             + QRegularExpression::escape("Total products uploaded: 1");
    const QString failed = QRegularExpression::escape(NotAllUploaded) + "P\\d+: failed - .+\n"
                           + QRegularExpression::escape("Total products uploaded: 0");
    const QString noAnswer =
        QStringLiteral("The server could not be reached, or did not accept the request for "
                       "P\\d+\\.\n\nPlease check your Internet connection and try again\\.");
    const QString transfer = QStringLiteral(".+"); // the network layer's own words
    const auto fault = [](const QString &path, const QString &kind, QJsonObject more = {}) {
        more.insert(QStringLiteral("path"), path);
        more.insert(QStringLiteral("kind"), kind);
        return more;
    };

    QTest::newRow("connection closed mid-file, every time")
        << Mode::Fault
        << QJsonArray {fault(big, "close", {{"after_bytes", 1000000}, {"count", 10}})}
        << QStringList {transfer, failed} << Outcome::Nothing << QString();
    QTest::newRow("stall before the reply to a file")
        << Mode::Fault << QJsonArray {fault(big, "stall", {{"seconds", 20}, {"where", "before"}})}
        << QStringList {transfer, failed} << Outcome::Nothing << QString();
    QTest::newRow("stall on the authorisation")
        << Mode::Fault
        << QJsonArray {fault("^/v004/auth$", "stall", {{"seconds", 20}, {"where", "before"}})}
        << QStringList {noAnswer} << Outcome::Nothing << QString();
    QTest::newRow("connection refused") << Mode::Refused << QJsonArray {} << QStringList {noAnswer}
                                        << Outcome::Nothing << QString();
    QTest::newRow("401 on every request")
        << Mode::Fault
        << QJsonArray {fault("^/(apis|v004)/", "status", {{"status", 401}, {"count", 1000}})}
        << QStringList {noAnswer} << Outcome::Nothing << QString();
    QTest::newRow("500 with a message on the authorisation")
        << Mode::Fault
        << QJsonArray {fault("^/v004/auth$", "status",
                             {{"status", 500}, {"message", "Stamping is closed"}})}
        << QStringList {"Error 500: Stamping is closed"} << Outcome::Nothing << QString();
    QTest::newRow("500 on the SKU check")
        << Mode::Fault
        << QJsonArray {fault("^/v004/check_sku$", "status",
                             {{"status", 500}, {"message", "SKU service down"}})}
        << QStringList {"Error 500: SKU service down", failed} << Outcome::Nothing << QString();
    QTest::newRow("500 without a message on a file")
        << Mode::Fault << QJsonArray {fault(big, "status", {{"status", 500}})}
        << QStringList {".*server replied: Internal Server Error", failed} << Outcome::Nothing
        << QString();
    QTest::newRow("500 on the activation")
        << Mode::Fault
        << QJsonArray {fault("^/v004/activate$", "status",
                             {{"status", 500}, {"message", "Activation failed"}})}
        << QStringList {"Error 500: Activation failed", failed} << Outcome::Nothing << QString();
    QTest::newRow("500 on the store creation")
        << Mode::Fault
        << QJsonArray {fault("^/apis/CreateDistributorProducts$", "status",
                             {{"status", 500}, {"message", "Store is read-only"}})}
        << QStringList {"Error 500: Store is read-only", failed} << Outcome::ActivatedOnly
        << QString();
    const QString markup = QStringLiteral("<b>Disk</b> <a href=\"http://example.org/\">full</a>");
    QTest::newRow("markup in the server's message on a file")
        << Mode::Fault << QJsonArray {fault(big, "status", {{"status", 507}, {"message", markup}})}
        << QStringList {".+", ".+"} << Outcome::Nothing << markup;
    // The requests' own boxes (the client's words) and the summary quoting them.
    QTest::newRow("markup in the server's message on the authorisation")
        << Mode::Fault
        << QJsonArray {fault("^/v004/auth$", "status", {{"status", 500}, {"message", markup}})}
        << QStringList {".+"} << Outcome::Nothing << markup;
    QTest::newRow("markup in the server's message on the activation")
        << Mode::Fault
        << QJsonArray {fault("^/v004/activate$", "status", {{"status", 500}, {"message", markup}})}
        << QStringList {".+", ".+"} << Outcome::Nothing << markup;
    QTest::newRow("markup in the store's message on the product creation")
        << Mode::Fault
        << QJsonArray {fault("^/apis/CreateDistributorProducts$", "status",
                             {{"status", 500}, {"message", markup}})}
        << QStringList {".+", ".+"} << Outcome::ActivatedOnly << markup;
    // The answer to a request that took effect is lost: it is not sent again (the
    // server counts one activation, the store one product), and the run says it
    // failed rather than guess.
    const QString noStatus = QStringLiteral("Status does not seem to be Valid");
    QTest::newRow("activation carried out, its answer lost")
        << Mode::Fault << QJsonArray {fault("^/v004/activate$", "hang_up")}
        << QStringList {noStatus, failed} << Outcome::ActivatedOnly << QString();
    QTest::newRow("store creation carried out, its answer lost")
        << Mode::Fault << QJsonArray {fault("^/apis/CreateDistributorProducts$", "hang_up")}
        << QStringList {noStatus, failed} << Outcome::Published << QString();
    QTest::newRow("404 on the size check")
        << Mode::Fault
        << QJsonArray {fault("^/v004/size/", "status", {{"status", 404}, {"count", 10}})}
        << QStringList {uploaded} << Outcome::Published << QString();
    QTest::newRow("206 on a file") << Mode::Fault << QJsonArray {fault(big, "partial")}
                                   << QStringList {uploaded} << Outcome::Published << QString();
    QTest::newRow("empty 200 body on the SKU check")
        << Mode::Fault << QJsonArray {fault("^/v004/check_sku$", "empty")} << QStringList {uploaded}
        << Outcome::Published << QString();
    QTest::newRow("wrong SHA-1 from the server")
        << Mode::Fault << QJsonArray {fault("^/v004/sha1/", "wrong_bytes", {{"count", 10}})}
        << QStringList {uploaded} << Outcome::Published << QString();
    QTest::newRow("truncated JSON authorisation")
        << Mode::Fault << QJsonArray {fault("^/v004/auth$", "close", {{"after_bytes", 10}})}
        << QStringList {noAnswer} << Outcome::Nothing << QString();
    QTest::newRow("non-JSON body on the authorisation")
        << Mode::Fault
        << QJsonArray {fault("^/v004/auth$", "status",
                             {{"status", 200}, {"body", "<html>Captive portal</html>"}})}
        << QStringList {noAnswer} << Outcome::Nothing << QString();
    QTest::newRow("untrusted TLS certificate")
        << Mode::UntrustedCertificate << QJsonArray {} << QStringList {noAnswer} << Outcome::Nothing
        << QString();
}

void UploadFaultMatrixTest::faultMatrix()
{
    QFETCH(Mode, mode);
    QFETCH(QJsonArray, faults);
    QFETCH(QStringList, messages);
    QFETCH(Outcome, outcome);
    QFETCH(QString, asWritten);

    DistributorSession *session = m_session.get();
    if (mode == Mode::UntrustedCertificate) {
        m_tlsSession = std::make_unique<DistributorSession>();
        ServiceFixture::Options options;
        options.tls = true;
        QVERIFY(m_tlsSession->services.start(options));
        trust(true);
        QVERIFY(m_tlsSession->signIn());
        trust(false);
        session = m_tlsSession.get();
    }

    // One product per row, under a layer id of its own, so that no row finds the
    // SKU of another on the server.
    const QString layerId = QStringLiteral("P%1").arg(++m_rows);
    QVERIFY(m_tree->add({layerId + "/Shoalmap/big.dat"}, 3 * 1024 * 1024));
    QVERIFY(m_tree->add({layerId + "/Shoalmap/small.idx"}, 4096));
    QVERIFY(m_tree->writeCollection("products.geojson", {UploadTree::feature(layerId)}));
    UploadWindow window(*session, *m_boxes, m_tree->path());
    QVERIFY(window.isReady());
    Transfer::Limits limits;
    limits.silenceMs = StallTimeoutMs;
    Transfer::setLimits(limits);

    QTcpServer closedPort;
    if (mode == Mode::Refused) {
        QVERIFY(closedPort.listen(QHostAddress::LocalHost));
        const quint16 port = closedPort.serverPort();
        closedPort.close();
        UserDetails &user = session->user();
        user.stampUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        user.stampApiUrl = user.uploadApiUrl = user.stampUrl + QStringLiteral("/v004/");
    }
    for (const QJsonValue &fault : faults)
        QVERIFY(session->services.armFault(fault.toObject()));

    QVERIFY2(window.run(), "the run did not end");

    const QStringList shown = shownTexts();
    bool asExpected = shown.size() == messages.size();
    for (int i = 0; asExpected && i < messages.size(); ++i) {
        asExpected = QRegularExpression(QRegularExpression::anchoredPattern(messages.at(i)),
                                        QRegularExpression::DotMatchesEverythingOption)
                         .match(shown.at(i))
                         .hasMatch();
    }
    QVERIFY2(asExpected, qPrintable("shown: [" + shown.join("] [") + "]"));
    if (!asWritten.isEmpty()) {
        // The error box and the summary quote the server: the user reads its very
        // characters, and no link or formatting comes to life.
        for (const MessageBoxAnswerer::Box &box : m_boxes->boxes()) {
            QVERIFY2(box.shownText.contains(asWritten), qPrintable(box.shownText));
            QVERIFY(!box.hasLink);
        }
    }
    const QString unusable = window.unusableReason();
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable));

    // Never half a product: activated with every file, or not at all; and no file
    // on the server that is not whole.
    const QString sku = session->user().skuPrefix + layerId;
    QString onServer = verifyOnServer(*session, layerId);
    switch (outcome) {
    case Outcome::Nothing:
        QVERIFY(activated(*session, sku).isEmpty());
        QCOMPARE(created(*session, sku), 0);
        break;
    case Outcome::ActivatedOnly:
        QCOMPARE(onServer, QStringLiteral("created 0 times in the store"));
        break;
    case Outcome::Published:
        QVERIFY2(onServer.isEmpty(), qPrintable(onServer));
        break;
    }
    QDirIterator stored(session->services.stateDir() + "/uploads", QDir::Files,
                        QDirIterator::Subdirectories);
    while (stored.hasNext()) {
        const QString remote = stored.next();
        if (!remote.contains(sku + '/'))
            continue;
        const QString local = m_tree->path(layerId) + '/' + remote.section(sku + '/', 1);
        QCOMPARE(Sha1Digest::fileHex(remote), Sha1Digest::fileHex(local));
    }

    // The fault gone, the next run completes the product; one already on the
    // server is recognised and not sent again.
    session->services.clearFaults();
    if (mode == Mode::Refused)
        session->services.configureUser(session->user());
    else if (mode == Mode::UntrustedCertificate)
        trust(true);
    m_boxes->clear();
    QVERIFY2(window.run(), "the second run did not end");
    QCOMPARE(
        shownTexts(),
        QStringList {outcome == Outcome::Nothing
                         ? Completed + layerId + ": uploaded\nTotal products uploaded: 1"
                         : Completed + layerId + ": uploaded earlier\nTotal products uploaded: 0"});
    onServer = verifyOnServer(*session, layerId);
    if (outcome == Outcome::ActivatedOnly) {
        // The stamping server holds the SKU, so the run passes over it: the store
        // product is not made again (see docs/reliability.md).
        QCOMPARE(onServer, QStringLiteral("created 0 times in the store"));
    } else {
        QVERIFY2(onServer.isEmpty(), qPrintable(onServer));
    }
    QVERIFY(window.unusableReason().isEmpty());
}

QTEST_MAIN(UploadFaultMatrixTest)
#include "tst_UploadFaultMatrix.moc"
