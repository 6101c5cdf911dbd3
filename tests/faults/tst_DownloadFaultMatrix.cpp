// What a download run does when the network or the servers misbehave. Each row
// arms one fault in the stand-in services (or breaks the connection itself), runs a
// download from the main window as the user would, and checks three things: the
// messages the user saw, that the window is ready for another run, and that the
// card is whole (complete files intact, a partial file resumable, product.id and
// the lake list whole and valid). Then the fault is cleared and a second run must
// complete and verify every file.
#include "DownloadWindow.h"

#include "CardFolder.h"
#include "MessageBoxAnswerer.h"
#include "StoreSession.h"

#include "common/Sha1Digest.h"
#include "download/Message.h"
#include "net/Connections.h"
#include "net/ServiceRequest.h"
#include "net/Transfer.h"
#include "ui/ProductTableModel.h"
#include "ui/ProductTableView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <tuple>

namespace {

const QString L = QStringLiteral("lakes/lakelist.txt");
const QString T = QStringLiteral("lakes/lakelist_tmp.txt");
const int Merrow = 101; // three files: 9,449,817 bytes (three slices), 4,113 bytes, the lake list
const QString MerrowChart = QStringLiteral("Shoalmap/merrow/merrow_hd.shm");
const qint64 MerrowChartSize = 9449817;
const QString Completed = QStringLiteral("Download completed successfully!");
const int StallTimeoutMs = 3000;
const int LongSilenceMs = 30000;
const int RateWindowMs = 2000; // for the rows that trickle
const qint64 SliceSize = 4 * 1024 * 1024;

// How a row breaks the connection when a fault of the services is not enough.
enum class Mode {
    Fault, // the faults of the row, armed in the services
    Refused, // the stamping server's port has nobody listening
    UntrustedCertificate, // HTTPS with a certificate the application does not trust
};

// What the card may hold after the failed run.
enum class CardAfter {
    Untouched, // only what was there before the run
    ProductIdOnly, // product.id of the new layer, no chart bytes yet
    PartialChart, // product.id, and the big chart file partly written
    FirstSliceAtMost, // product.id, and nothing of the big chart past its first slice
    Complete, // the fault did no harm: every file verified
};

} // namespace

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(CardAfter)

class DownloadFaultMatrixTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void faultMatrix_data();
    void faultMatrix();
    void hostileReplies_data();
    void hostileReplies();
    void catalogueTextsShownAsWritten();

private:
    void trustTlsServices(bool trust);
    // The card as a complete run leaves it; empty when so, otherwise what is wrong.
    QString verifyComplete(const CardFolder &card) const;

    StoreSession m_session;
    ServiceFixture m_tlsServices;
    QSslConfiguration m_systemTls;
    MessageBoxAnswerer *m_boxes = nullptr;
};

void DownloadFaultMatrixTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    m_systemTls = QSslConfiguration::defaultConfiguration();
    QVERIFY(m_session.start());
}

void DownloadFaultMatrixTest::init()
{
    // Fresh product records: no file list left from an earlier row.
    m_session.services.configureUser(m_session.user());
    m_session.user().products.clear();
    QVERIFY(m_session.reloadProducts());
    m_session.user().downloadPath = QString();
    m_session.user().cardPath.clear();
    m_session.user().cardIdentity.clear();
    m_boxes = new MessageBoxAnswerer;
}

void DownloadFaultMatrixTest::cleanup()
{
    delete m_boxes;
    m_boxes = nullptr;
    m_session.services.clearFaults();
    m_tlsServices.stop();
    QSslConfiguration::setDefaultConfiguration(m_systemTls);
    Transfer::setLimits(Transfer::Limits());
}

void DownloadFaultMatrixTest::trustTlsServices(bool trust)
{
    QSslConfiguration configuration = m_systemTls;
    if (trust)
        configuration.addCaCertificates(
            QSslCertificate::fromPath(m_tlsServices.caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QString DownloadFaultMatrixTest::verifyComplete(const CardFolder &card) const
{
    const product_ptr product = m_session.product(Merrow);
    for (const FileDetails &file : qAsConst(product->productFiles)) {
        const QString relative = file.folder.isEmpty() ? file.name : file.folder + '/' + file.name;
        if (relative == L)
            continue; // merged with the card's own list
        if (Sha1Digest::fileHex(card.path(relative)) != file.sha1)
            return relative + QStringLiteral(" is not the server's file");
    }
    if (card.readLines(L)
        != QStringList({QStringLiteral("Old Lake"), QStringLiteral("Lake Merrow")}))
        return QStringLiteral("lake list: ") + card.readLines(L).join(',');
    if (card.exists(T))
        return QStringLiteral("the temporary lake list is left");
    if (card.read(QStringLiteral("product.id")) != m_session.get("/v004/layer/QF-NA-MERROW-2D"))
        return QStringLiteral("product.id differs from the layer description");
    return QString();
}

void DownloadFaultMatrixTest::faultMatrix_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QJsonArray>("faults");
    QTest::addColumn<QStringList>("messages"); // regular expressions, whole texts, in order
    QTest::addColumn<CardAfter>("cardAfter");

    const QString files = QStringLiteral("^/v004/files/");
    const QString chart = QStringLiteral("^/v004/files/.*merrow_hd\\.shm$");
    const QString index = QStringLiteral("^/v004/files/.*merrow_hd\\.idx$");
    const QString networkFailure =
        QStringLiteral("File %1 could not be downloaded: %2\\.\n\nDownload has been terminated\\. "
                       "Start it again to continue where it stopped\\.");
    const QString noAnswer =
        QStringLiteral("The server could not be reached, or did not accept the request for "
                       "Lake Merrow\\.\n\nPlease check your Internet connection and try again\\.");
    const auto fault = [](const QString &path, const QString &kind, QJsonObject more = {}) {
        more.insert(QStringLiteral("path"), path);
        more.insert(QStringLiteral("kind"), kind);
        return more;
    };

    QTest::newRow("connection closed mid-slice")
        << Mode::Fault << QJsonArray {fault(chart, "close", {{"after_bytes", 1000000}})}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", ".+")} << CardAfter::PartialChart;
    QTest::newRow("stall before a file's first byte")
        << Mode::Fault << QJsonArray {fault(chart, "stall", {{"seconds", 20}, {"where", "before"}})}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", "the server stopped sending data")}
        << CardAfter::ProductIdOnly;
    QTest::newRow("stall in the middle of a file")
        << Mode::Fault << QJsonArray {fault(chart, "stall", {{"seconds", 20}, {"where", "middle"}})}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", "the server stopped sending data")}
        << CardAfter::PartialChart;
    QTest::newRow("stall on the layer description")
        << Mode::Fault
        << QJsonArray {fault("^/v004/layer/", "stall", {{"seconds", 20}, {"where", "before"}})}
        << QStringList {noAnswer} << CardAfter::Untouched;
    QTest::newRow("connection refused")
        << Mode::Refused << QJsonArray {} << QStringList {noAnswer} << CardAfter::Untouched;
    // The card is new to the store: the activation comes first, and a session that
    // cannot be renewed ends the run there.
    QTest::newRow("401 on every request")
        << Mode::Fault
        << QJsonArray {fault("^/(apis|v004)/", "status", {{"status", 401}, {"count", 1000}})}
        << QStringList {noAnswer} << CardAfter::Untouched;
    QTest::newRow("401 on every store request")
        << Mode::Fault
        << QJsonArray {fault("^/apis/", "status", {{"status", 401}, {"count", 1000}})}
        << QStringList {noAnswer} << CardAfter::Untouched;
    // The layer description is never renewed: its 401 is an error like another.
    QTest::newRow("401 on the layer description")
        << Mode::Fault << QJsonArray {fault("^/v004/layer/", "status", {{"status", 401}})}
        << QStringList {"Error 401: "} << CardAfter::Untouched;
    // A permit that cannot be had skips the product; the run goes on, and its end
    // tells why the product is not on the card instead of a success.
    QTest::newRow("401 on every permit request")
        << Mode::Fault
        << QJsonArray {fault("^/apis/(GetPermit\\.json|Login)$", "status",
                             {{"status", 401}, {"count", 1000}})}
        << QStringList {noAnswer} << CardAfter::Untouched;
    QTest::newRow("500 with a message on the permit")
        << Mode::Fault
        << QJsonArray {fault("^/apis/GetPermit\\.json$", "status",
                             {{"status", 500}, {"message", "Permit service down"}})}
        << QStringList {"Error 500: Permit service down"} << CardAfter::Untouched;
    QTest::newRow("500 without a message on a file")
        << Mode::Fault << QJsonArray {fault(chart, "status", {{"status", 500}})}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", "the server answered 500 .*")}
        << CardAfter::ProductIdOnly;
    QTest::newRow("500 with a non-JSON body on the file list")
        << Mode::Fault
        << QJsonArray {fault("^/v004/get_product$", "status",
                             {{"status", 500}, {"body", "<html>Bad gateway</html>"}})}
        << QStringList {"Error 500: Error requesting for product data"} << CardAfter::Untouched;
    QTest::newRow("404 on a file")
        << Mode::Fault << QJsonArray {fault(index, "status", {{"status", 404}})}
        << QStringList {networkFailure.arg("merrow_hd\\.idx", "the server answered 404 .*")}
        << CardAfter::Complete;
    QTest::newRow("206 instead of 200")
        << Mode::Fault << QJsonArray {fault(chart, "partial")}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", "the server answered 206 .*")}
        << CardAfter::ProductIdOnly;
    QTest::newRow("empty 200 body")
        << Mode::Fault << QJsonArray {fault(chart, "empty")}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", "the server sent no data")}
        << CardAfter::ProductIdOnly;
    QTest::newRow("wrong bytes once")
        << Mode::Fault << QJsonArray {fault(chart, "wrong_bytes", {{"count", 1}})}
        << QStringList {Completed} << CardAfter::Complete;
    QTest::newRow("wrong bytes twice")
        << Mode::Fault << QJsonArray {fault(index, "wrong_bytes", {{"count", 2}})}
        << QStringList {"File merrow_hd\\.idx has been corrupted during download process\\.\n\n"
                        "Download has been terminated\\."}
        << CardAfter::Complete;
    QTest::newRow("truncated JSON file list")
        << Mode::Fault << QJsonArray {fault("^/v004/get_product$", "close", {{"after_bytes", 60}})}
        << QStringList {noAnswer} << CardAfter::Untouched;
    QTest::newRow("non-JSON 200 body on the file list")
        << Mode::Fault
        << QJsonArray {fault(
               "^/v004/get_product$", "status",
               {{"status", 200}, {"body", "<html>Welcome to the hotel Wi-Fi</html>"}})}
        << QStringList {"Product does not seem to be available on the server"}
        << CardAfter::Untouched;
    const QString stopped = QStringLiteral("The request to 127\\.0\\.0\\.1 was stopped: %1\\.");
    const QString longerSlice = QStringLiteral("the server sent more than the 4 MiB asked for");
    QTest::newRow("slice longer than its range, announced")
        << Mode::Fault << QJsonArray {fault(chart, "oversize", {{"extra_bytes", 1048576}})}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", longerSlice)}
        << CardAfter::ProductIdOnly;
    QTest::newRow("slice longer than its range, chunked")
        << Mode::Fault
        << QJsonArray {fault(chart, "oversize", {{"extra_bytes", 1048576}, {"chunked", true}})}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", longerSlice)}
        << CardAfter::FirstSliceAtMost;
    QTest::newRow("endless slice")
        << Mode::Fault << QJsonArray {fault(chart, "endless")}
        << QStringList {networkFailure.arg("merrow_hd\\.shm", longerSlice)}
        << CardAfter::FirstSliceAtMost;
    QTest::newRow("slice trickling, a byte every 250 ms")
        << Mode::Fault << QJsonArray {fault(chart, "trickle", {{"seconds", 0.25}})}
        << QStringList {networkFailure.arg(
               "merrow_hd\\.shm",
               "the server sent data too slowly \\(less than 2 KiB in 2 seconds\\)")}
        << CardAfter::FirstSliceAtMost;
    QTest::newRow("layer description trickling, a byte every 250 ms")
        << Mode::Fault << QJsonArray {fault("^/v004/layer/", "trickle", {{"seconds", 0.25}})}
        << QStringList {stopped.arg(
               "the server sent data too slowly \\(less than 2 KiB in 2 seconds\\)")}
        << CardAfter::Untouched;
    QTest::newRow("endless JSON file list")
        << Mode::Fault << QJsonArray {fault("^/v004/get_product$", "endless")}
        << QStringList {stopped.arg("the server's reply is larger than 64 MiB")}
        << CardAfter::Untouched;
    QTest::newRow("1.5 GB JSON permit, announced")
        << Mode::Fault
        << QJsonArray {fault("^/apis/GetPermit\\.json$", "huge_json", {{"bytes", 1500000000.0}})}
        << QStringList {stopped.arg("the server's reply is larger than 64 MiB")}
        << CardAfter::Untouched;
    QTest::newRow("untrusted TLS certificate") << Mode::UntrustedCertificate << QJsonArray {}
                                               << QStringList {noAnswer} << CardAfter::Untouched;
}

void DownloadFaultMatrixTest::faultMatrix()
{
    QFETCH(Mode, mode);
    QFETCH(QJsonArray, faults);
    QFETCH(QStringList, messages);
    QFETCH(CardAfter, cardAfter);

    CardFolder card;
    QVERIFY(card.writeLines(L, {QStringLiteral("Old Lake")}));
    const QByteArray encryptFile = card.read(QStringLiteral("ENCRYPT.TXT"));
    DownloadWindow window(m_session, *m_boxes);
    // A stalled transfer gives up after this long, so that the stall rows are quick.
    window.window()->setDownloadStallTimeout(StallTimeoutMs);
    Transfer::Limits limits;
    limits.silenceMs = StallTimeoutMs;
    for (const QJsonValue &armed : faults) {
        const QString kind = armed.toObject().value("kind").toString();
        // A short window, so that a trickle is judged within seconds.
        if (kind == QLatin1String("trickle"))
            limits.rateWindowMs = RateWindowMs;
        // A body that keeps coming is judged by its size; a pause that a slow
        // (sanitizer) build makes while reading it must not end it first.
        if (kind == QLatin1String("endless") || kind == QLatin1String("huge_json")
            || kind == QLatin1String("oversize"))
            limits.silenceMs = LongSilenceMs;
    }
    Transfer::setLimits(limits);
    window.chooseCard(card.folder());
    QVERIFY(window.tick(Merrow));

    QTcpServer closedPort;
    if (mode == Mode::Refused) {
        // A port that was free a moment ago and has nobody listening now.
        QVERIFY(closedPort.listen(QHostAddress::LocalHost));
        const quint16 port = closedPort.serverPort();
        closedPort.close();
        UserDetails &user = m_session.user();
        user.stampUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        user.stampApiUrl = user.uploadApiUrl = user.stampUrl + QStringLiteral("/v004/");
    } else if (mode == Mode::UntrustedCertificate) {
        ServiceFixture::Options options;
        options.tls = true;
        QVERIFY(m_tlsServices.start(options));
        m_tlsServices.configureUser(m_session.user());
        // The session of the plain services is unknown there: sign in trusting the
        // certificate, then forget that trust.
        trustTlsServices(true);
        QVERIFY(Connections(m_session.users).login(m_session.user().credentials) == 0);
        trustTlsServices(false);
    }
    for (const QJsonValue &fault : faults)
        QVERIFY(m_session.services.armFault(fault.toObject()));
    m_session.services.clearRequestLog();

    QVERIFY2(window.run(), "the run did not end");

    // What the user was told, as it reads: a server's markup shows as written.
    QStringList shown;
    for (const MessageBoxAnswerer::Box &box : m_boxes->boxes()) {
        shown.append(box.shownText);
        QVERIFY2(!box.hasLink, qPrintable(box.text));
    }
    bool asExpected = shown.size() == messages.size();
    for (int i = 0; asExpected && i < messages.size(); ++i) {
        asExpected = QRegularExpression(QRegularExpression::anchoredPattern(messages.at(i)),
                                        QRegularExpression::DotMatchesEverythingOption)
                         .match(shown.at(i))
                         .hasMatch();
    }
    QVERIFY2(asExpected, qPrintable("shown: [" + shown.join("] [") + "]"));

    // Ready for another run.
    const QString unusable = window.unusableReason();
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable));
    if (QString(QTest::currentDataTag()).startsWith(QLatin1String("401 on every"))) {
        // Signing in again is bounded: a handful of requests, not a loop.
        const int requests = m_session.requests(QStringLiteral("^/(apis|v004)/")).size();
        QVERIFY2(requests <= 12, qPrintable(QString::number(requests) + " requests"));
    }

    // The card is whole, its own files untouched.
    const QByteArray productId = card.read(QStringLiteral("product.id"));
    QCOMPARE(card.exists(T), false);
    QCOMPARE(card.read(QStringLiteral("ENCRYPT.TXT")), encryptFile);
    switch (cardAfter) {
    case CardAfter::Untouched:
        QCOMPARE(card.files(), (QStringList {QStringLiteral("ENCRYPT.TXT"), L}));
        QCOMPARE(card.readLines(L), QStringList {QStringLiteral("Old Lake")});
        break;
    case CardAfter::FirstSliceAtMost: {
        QVERIFY(QJsonDocument::fromJson(productId).isObject());
        QCOMPARE(card.readLines(L), QStringList {QStringLiteral("Old Lake")});
        // Not a byte past the range asked for.
        const qint64 written = QFileInfo(card.path(MerrowChart)).size();
        QVERIFY2(written <= SliceSize, qPrintable(QString::number(written)));
        break;
    }
    case CardAfter::ProductIdOnly:
    case CardAfter::PartialChart: {
        QVERIFY(QJsonDocument::fromJson(productId).isObject());
        QCOMPARE(card.readLines(L), QStringList {QStringLiteral("Old Lake")});
        const qint64 written = QFileInfo(card.path(MerrowChart)).size();
        if (cardAfter == CardAfter::PartialChart)
            QVERIFY2(written > 0 && written < MerrowChartSize,
                     qPrintable(QString::number(written)));
        else
            QVERIFY2(written == 0, qPrintable(QString::number(written)));
        break;
    }
    case CardAfter::Complete:
        QVERIFY(QJsonDocument::fromJson(productId).isObject());
        // The files that did come are the server's; the lake list is the card's own
        // or the merged one.
        QCOMPARE(Sha1Digest::fileHex(card.path(MerrowChart)),
                 m_session.product(Merrow)->productFiles.first().sha1);
        QVERIFY(card.readLines(L).startsWith(QStringLiteral("Old Lake")));
        break;
    }

    // The fault gone, the next run completes and verifies.
    m_session.services.clearFaults();
    if (mode == Mode::Refused) {
        m_session.services.configureUser(m_session.user());
    } else if (mode == Mode::UntrustedCertificate) {
        trustTlsServices(true);
    }
    m_boxes->clear();
    QVERIFY2(window.run(), "the second run did not end");
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, Completed);
    const QString incomplete = verifyComplete(card);
    QVERIFY2(incomplete.isEmpty(), qPrintable(incomplete));
    QVERIFY(window.unusableReason().isEmpty());
}

void DownloadFaultMatrixTest::hostileReplies_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("message"); // exactly as the user reads it
    QTest::addColumn<bool>("chartStarted"); // product.id written and the chart opened

    // Hostile file lists: refused before anything is written.
    const QString index = QStringLiteral("Shoalmap/merrow/merrow_hd.idx");
    const auto fileList = [](const QString &key, const QJsonValue &value, const QString &original) {
        return QJsonObject {{"path", "^/v004/get_product$"},
                            {"kind", "json_value"},
                            {"key", key},
                            {"value", value},
                            {"match", QJsonObject {{"file", original}}}};
    };
    const Message m;
    for (const QString &own : {QStringLiteral("ENCRYPT.TXT"), QStringLiteral("encrypt.txt"),
                               QStringLiteral("product.id"), QStringLiteral("hyidi3b3.a6t")}) {
        QTest::newRow(qPrintable("file list names " + own))
            << fileList("file", own, index) << m.E_CARD_OWN_FILE(own) << false;
    }
    QTest::newRow("file list names the previous lake list")
        << fileList("file", "lakes/lakelist_tmp.txt", L)
        << m.E_CARD_OWN_FILE("lakes/lakelist_tmp.txt") << false;
    QTest::newRow("file name with a NUL") << fileList(
        "file", QStringLiteral("Shoalmap/merrow/a") + QChar(0) + QStringLiteral(".shm"), index)
                                          << m.E_FILE_NAME("Shoalmap/merrow/a\\x00.shm") << false;
    QTest::newRow("file name with a control character")
        << fileList("file",
                    "Shoalmap/merrow/a\x1b"
                    "[2Jb.shm",
                    index)
        << m.E_FILE_NAME("Shoalmap/merrow/a\\x1B[2Jb.shm") << false;
    QTest::newRow("file name with backslashes") << fileList("file", "..\\..\\escaped.shm", index)
                                                << m.E_FILE_NAME("..\\..\\escaped.shm") << false;
    QTest::newRow("negative file size")
        << fileList("size", -4113, index) << m.E_FILE_SIZE(index) << false;
    QTest::newRow("file size not a number")
        << fileList("size", "4 KB", index) << m.E_FILE_SIZE(index) << false;

    // Markup in the servers' texts shows as written. (The error text on the layer
    // description, whose failure ends the run: its box is the only one.)
    const QString link = QStringLiteral("<a href=\"http://elsewhere.example/\">Renew here</a>");
    QTest::newRow("HTML in a server's error text")
        << QJsonObject {{"path", "^/v004/layer/"},
                        {"kind", "status"},
                        {"status", 500},
                        {"body", link + "<img src=\"x.png\">"}}
        << "Error 500: " + link + "<img src=\"x.png\">" << false;
    QTest::newRow("HTML in a reason phrase")
        << QJsonObject {{"path", "^/v004/files/.*merrow_hd\\.shm$"},
                        {"kind", "reason"},
                        {"status", 503},
                        {"reason", link}}
        << "File merrow_hd.shm could not be downloaded: the server answered 503 " + link
               + ".\n\nDownload has been terminated. Start it again to continue where it stopped."
        << true;
}

// Replies a hostile or broken server may send: the product ends with a message
// that shows the server's values as written (printable, no link), nothing is
// written but what the run had reached, the card's own files stay as they were,
// and the window is ready for the next run.
void DownloadFaultMatrixTest::hostileReplies()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, message);
    QFETCH(bool, chartStarted);

    CardFolder card;
    QVERIFY(card.writeLines(L, {QStringLiteral("Old Lake")}));
    const QByteArray encryptFile = card.read(QStringLiteral("ENCRYPT.TXT"));
    DownloadWindow window(m_session, *m_boxes);
    window.chooseCard(card.folder());
    QVERIFY(window.tick(Merrow));
    QVERIFY(m_session.services.armFault(fault));
    QVERIFY2(window.run(), "the run did not end");

    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().shownText, message);
    QVERIFY(!m_boxes->last().hasLink);
    const QString unusable = window.unusableReason();
    QVERIFY2(unusable.isEmpty(), qPrintable(unusable));

    QCOMPARE(card.read(QStringLiteral("ENCRYPT.TXT")), encryptFile);
    QCOMPARE(card.readLines(L), QStringList {QStringLiteral("Old Lake")});
    if (chartStarted) {
        QStringList expected {QStringLiteral("ENCRYPT.TXT"), L, MerrowChart, "product.id"};
        expected.sort();
        QCOMPARE(card.files(), expected);
        QCOMPARE(QFileInfo(card.path(MerrowChart)).size(), qint64(0));
        QVERIFY(QJsonDocument::fromJson(card.read(QStringLiteral("product.id"))).isObject());
    } else {
        QCOMPARE(card.files(), (QStringList {QStringLiteral("ENCRYPT.TXT"), L}));
    }
}

// A product's name, description, county and state with markup in them: the
// table's labels show them as written (plain text), so does a message that
// names the product; nothing in the window becomes a link or an image.
void DownloadFaultMatrixTest::catalogueTextsShownAsWritten()
{
    const QString name = QStringLiteral("<a href=\"http://elsewhere.example/\">Lake</a> Merrow");
    const QString description =
        QStringLiteral("<font size=\"7\" color=\"red\">HUGE</font> <img src=\"x.png\"> map");
    const QString county = QStringLiteral("<b>Itasca</b>");
    const QString state = QStringLiteral("<i>MN</i>");
    m_session.user().products.clear();
    QVERIFY(m_session.services.armFault(
        {{"path", "^/apis/GetProducts\\.json$"},
         {"kind", "json_value"},
         {"values", QJsonObject {{"product_name", name}, {"product_description", description}}},
         {"match", QJsonObject {{"product_id", Merrow}}}}));
    QVERIFY(
        m_session.services.armFault({{"path", "^/v004/layers?/"},
                                     {"kind", "json_value"},
                                     {"values", QJsonObject {{"COUNTY", county}, {"STATE", state}}},
                                     {"match", QJsonObject {{"LayerID", "QF-NA-MERROW-2D"}}}}));
    QVERIFY(m_session.reloadProducts());
    QCOMPARE(m_session.product(Merrow)->product_name, name);
    QCOMPARE(m_session.product(Merrow)->COUNTY, county);

    CardFolder card;
    DownloadWindow window(m_session, *m_boxes);
    // The table draws each cell with a cell form showing that row.
    auto *table = window.window()->findChild<ProductTableView *>(QStringLiteral("productTable"));
    QVERIFY(table);
    int row = -1;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->productModel()->productOfRow(r) == m_session.product(Merrow))
            row = r;
    }
    QVERIFY(row >= 0);
    const auto label = [&](int column, const char *objectName) -> QLabel * {
        QWidget *form = table->cellForm(row, column);
        return form ? form->findChild<QLabel *>(QLatin1String(objectName)) : nullptr;
    };
    for (const auto &[column, objectName, text] :
         {std::tuple<int, const char *, QString> {0, "productName", name},
          {0, "productID", description},
          {1, "countyLabel", county},
          {2, "stateLabel", state}}) {
        QLabel *shown = label(column, objectName);
        QVERIFY2(shown, objectName);
        QCOMPARE(shown->text(), text);
        QCOMPARE(shown->textFormat(), Qt::PlainText);
    }
    // (The description's tool tip is shown escaped: ProductTableTest.)

    // A message that names the product.
    window.window()->setDownloadStallTimeout(StallTimeoutMs);
    Transfer::Limits limits;
    limits.silenceMs = StallTimeoutMs;
    Transfer::setLimits(limits);
    window.chooseCard(card.folder());
    QVERIFY(window.tick(Merrow));
    QVERIFY(m_session.services.armFault(
        {{"path", "^/v004/layer/"}, {"kind", "stall"}, {"seconds", 20}}));
    QVERIFY(window.run());
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().shownText,
             "The server could not be reached, or did not accept the request for " + name
                 + ".\n\nPlease check your Internet connection and try again.");
    QVERIFY(!m_boxes->last().hasLink);
    QVERIFY2(window.unusableReason().isEmpty(), qPrintable(window.unusableReason()));
}

QTEST_MAIN(DownloadFaultMatrixTest)
#include "tst_DownloadFaultMatrix.moc"
