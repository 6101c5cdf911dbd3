// The transfer policy every request goes through, against the stand-in services:
// reply bodies stay within their limits (announced or not, compressed or not), a
// compressed reply is decoded and one in an encoding not asked for refused, a reply that crawls or
// falls silent ends, a request with credentials never follows a redirect to another
// origin (a second services instance must never hear of it), TLS errors are logged
// the same way for every kind of request, and the catalogue's layer request keeps
// its addresses short however many products the account has.

#include "MessageBoxAnswerer.h"
#include "NetTestSupport.h"
#include "ServiceFixture.h"

#include "FileRun.h"
#include "net/ServiceRequest.h"
#include "net/Transfer.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <boost/make_shared.hpp>

namespace {

using Stop = Transfer::Stop;
// The type matters as much as the value: a figure passed to a test row must have exactly the
// column's type, so 64 * MiB has to stay a qint64 and not turn into an int.
constexpr qint64 MiB = 1024 * 1024;

// Builds the description that armFault() takes. The path is a regular expression, so callers
// escape dots and anchor it. Both keys are inserted last and therefore replace entries of the same
// name in more.
QJsonObject fault(const QString &path, const QString &kind, QJsonObject more = {})
{
    more.insert(QStringLiteral("path"), path);
    more.insert(QStringLiteral("kind"), kind);
    return more;
}

// The request a row makes with the real classes.
enum class Request {
    Login,
    Products,
    Permit,
    Activation,
    ProductFiles,
    // The order is significant from here on: credentialsStayWithTheirOrigin() compares with >=
    // against this value, so everything from here down signs in as the distributor and everything
    // above as the owner. Put a new request on the side whose account it needs.
    UploadAuthorisation,
    SkuCheck,
    StampActivation,
    StoreCreation,
    FileUpload,
};

} // namespace

// QFETCH and addColumn carry these types through QVariant. The macro specialises a Qt template, so
// it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Stop)
Q_DECLARE_METATYPE(Request)
Q_DECLARE_METATYPE(Transfer::Redirects)

class TransferPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around every data row, not just once per function, so no
    // row inherits faults, limits or log entries from the one before.
    void init();
    void cleanup();

    void replyLimits_data();
    void replyLimits();
    void encodingsAsked();
    void compressedSlice();
    void updateFeedIsSmall();
    void slowAndSilent_data();
    void slowAndSilent();
    void redirects_data();
    void redirects();
    void httpsNeverRedirectsToHttp_data();
    void httpsNeverRedirectsToHttp();
    void credentialsStayWithTheirOrigin_data();
    void credentialsStayWithTheirOrigin();
    void tlsErrorsLoggedForEveryRequest_data();
    void tlsErrorsLoggedForEveryRequest();
    void layerRequestsStayShort();

private:
    QString layerPath() const { return QStringLiteral("/v004/layer/QF-NA-MERROW-2D"); }
    // Returns a null pointer when the account has no product with that id.
    product_ptr product(const ServiceClient &client, int id) const;

    // One instance serves all tests, so its faults and request log are shared state that init()
    // resets. Tests that inspect the whole log rely on that.
    ServiceFixture m_services;
    ServiceFixture m_other; // another origin, which must never see a credential
    ServiceFixture m_tls; // HTTPS with a certificate nobody trusts
    // The process-wide default as it was before any test changed it; cleanup() puts it back.
    QSslConfiguration m_systemTls;
    // The layer description as sent without a fault. Other tests compare against it as a prefix
    // and derive their expected sizes from its length.
    QByteArray m_layerBody;
    QString m_chartPath; // a chart file of 9,449,817 bytes, as its address path
};

// A failure here ends the whole run before the first test, which is intended: the other tests need
// the layer body and the chart path collected here.
void TransferPolicyTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    m_systemTls = QSslConfiguration::defaultConfiguration();
    QVERIFY(m_services.start());
    QVERIFY(m_other.start());
    ServiceFixture::Options tls;
    tls.tls = true;
    QVERIFY(m_tls.start(tls));

    // Sent while no fault is armed and default limits apply, so this is the reference body.
    const ServiceRequest::Reply layer = ServiceRequest::send(
        ServiceRequest::Method::Get, ServiceRequest::build(m_services.baseUrl() + layerPath()));
    QCOMPARE(layer.status, 200);
    m_layerBody = layer.body;
    // Every byte array starts with an empty one, so with an empty reference the startsWith()
    // checks further down would pass for any reply.
    QVERIFY(m_layerBody.size() > 100);

    ServiceClient client(m_services);
    QCOMPARE(client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword), 0);
    QCOMPARE(client.connections->getProducts(), 0);
    const product_ptr merrow = product(client, 101);
    QVERIFY(merrow);
    // The order counts: the product comes from the list that getProducts() filled, activation
    // needs the card identity, and a permit is given only for an activated card. The file list
    // read below is there once the permit has been fetched.
    client.user->cardIdentity = QStringLiteral("TRANSFER-POLICY-CARD");
    QCOMPARE(client.connections->activate(merrow), 0);
    QCOMPARE(client.connections->getPermit(merrow), 0);
    for (const FileDetails &file : qAsConst(merrow->productFiles)) {
        // Only the path is kept, so that it can be appended to the base URL of either m_services
        // or m_tls.
        if (file.name == QLatin1String("merrow_hd.shm"))
            m_chartPath = QUrl(file.url).path();
    }
    QVERIFY(!m_chartPath.isEmpty());
}

void TransferPolicyTest::init()
{
    // A row that failed early may have left its fault armed. m_tls is not reset here; the tests
    // using it clear what they depend on.
    QVERIFY(m_services.clearFaults());
    QVERIFY(m_services.clearRequestLog());
    QVERIFY(m_other.clearRequestLog());
    Transfer::setLimits(Transfer::Limits());
}

// QVERIFY and QCOMPARE leave the test function at the first failure, so restoring at the end of a
// test would be skipped. This runs in either case.
void TransferPolicyTest::cleanup()
{
    Transfer::setLimits(Transfer::Limits());
    QSslConfiguration::setDefaultConfiguration(m_systemTls);
}

// The pointer returned shares the entry in the account's own list, so whatever activate() or
// getPermit() stores in it is seen there too.
product_ptr TransferPolicyTest::product(const ServiceClient &client, int id) const
{
    for (const product_ptr &candidate : qAsConst(client.user->products)) {
        if (candidate->product_id == id)
            return candidate;
    }
    return product_ptr();
}

void TransferPolicyTest::replyLimits_data()
{
    QTest::addColumn<QJsonObject>("armed");
    // Three kinds of value: 0 keeps the default limit, a positive figure is a limit in bytes, and
    // a negative one is worked out in replyLimits() from the length of the usual body.
    QTest::addColumn<qint64>("jsonLimit"); // 0: the deployment's
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<qint64>("kept"); // body bytes; -1: the reply's own body
    const QString layer = QStringLiteral("^/v004/layer/");

    // The announced 1,500,000,000 bytes exceed the default 64 MiB (67,108,864 bytes), so the
    // length alone decides and no body is kept.
    QTest::newRow("1.5 GB announced: refused before a byte is read")
        << fault(layer, "huge_json", {{"bytes", 1500000000.0}}) << qint64(0) << Stop::TooLarge
        << "the server's reply is larger than 64 MiB" << qint64(0);
    // Without an announced length only counting can end this. The bytes up to the limit are kept,
    // exactly 1,048,576 of them, and none beyond.
    QTest::newRow("endless chunked body: cut at the limit")
        << fault(layer, "endless") << MiB << Stop::TooLarge
        << "the server's reply is larger than 1 MiB" << MiB;
    QTest::newRow("chunked body past the limit")
        << fault(layer, "oversize", {{"extra_bytes", 3 * MiB}, {"chunked", true}}) << MiB
        << Stop::TooLarge << "the server's reply is larger than 1 MiB" << MiB;
    // The same surplus as in the row above, but with its length announced: the refusal comes
    // first, so 0 bytes are kept instead of 1 MiB.
    QTest::newRow("announced past the limit")
        << fault(layer, "oversize", {{"extra_bytes", 3 * MiB}}) << MiB << Stop::TooLarge
        << "the server's reply is larger than 1 MiB" << qint64(0);
    QTest::newRow("longer than usual, within the limit")
        << fault(layer, "oversize", {{"extra_bytes", 1000}}) << qint64(0) << Stop::None << QString()
        << qint64(-1000);
    // Limit and expected size are the same figure, which pins the limit as inclusive: a reply is
    // refused only when it goes beyond it.
    QTest::newRow("exactly the limit") << fault(layer, "oversize", {{"extra_bytes", 1000}})
                                       << qint64(-1000) << Stop::None << QString() << qint64(-1000);

    // Compressed bodies: the limit counts what they decode to.
    QTest::newRow("gzip, decoded") << fault(
        layer, "oversize", {{"extra_bytes", 1000}, {"chunked", true}, {"encoding", "gzip"}})
                                   << qint64(0) << Stop::None << QString() << qint64(-1000);
    // The limit equals the decoded length, so this row would fail if compressed and decoded bytes
    // were added together.
    QTest::newRow("gzip, exactly the limit")
        << fault(layer, "oversize",
                 {{"extra_bytes", 1000}, {"chunked", true}, {"encoding", "gzip"}})
        << qint64(-1000) << Stop::None << QString() << qint64(-1000);
    QTest::newRow("gzip, decoding past the limit")
        << fault(layer, "oversize",
                 {{"extra_bytes", 3 * MiB}, {"chunked", true}, {"encoding", "gzip"}})
        << MiB << Stop::TooLarge << "the server's reply is larger than 1 MiB" << MiB;
    // A few compressed bytes can decode to very many, so the count has to run during decoding.
    // Exactly 67,108,864 decoded bytes are kept.
    QTest::newRow("gzip bomb, endless")
        << fault(layer, "endless", {{"encoding", "gzip"}}) << qint64(0) << Stop::TooLarge
        << "the server's reply is larger than 64 MiB" << 64 * MiB;
    // An encoding header that names identity means an unchanged body, so it must not be refused
    // along with the unknown encodings.
    QTest::newRow("identity named") << fault(
        layer, "oversize", {{"extra_bytes", 1000}, {"chunked", true}, {"encoding", "identity"}})
                                    << qint64(0) << Stop::None << QString() << qint64(-1000);
    const QString unread =
        QStringLiteral("the server sent its reply in an encoding this application does not read");
    QTest::newRow("br, not asked for")
        << fault(layer, "oversize", {{"extra_bytes", 1000}, {"chunked", true}, {"encoding", "br"}})
        << qint64(0) << Stop::BadEncoding << unread << qint64(0);
    QTest::newRow("deflate, not asked for")
        << fault(layer, "oversize",
                 {{"extra_bytes", 1000}, {"chunked", true}, {"encoding", "deflate"}})
        << qint64(0) << Stop::BadEncoding << unread << qint64(0);
    // The plain body {} is no gzip data, yet the expected reason is the unread encoding and not a
    // damaged reply: the header is judged before anything is decoded.
    QTest::newRow("gzip twice, not asked for")
        << fault(layer, "status", {{"status", 200}, {"body", "{}"}, {"encoding", "gzip, gzip"}})
        << qint64(0) << Stop::BadEncoding << unread << qint64(0);
    // Here the header is acceptable and the body is not, so the failure shows only in decoding.
    // The reason differs from the rows above, though the stop is the same.
    QTest::newRow("gzip named, the body plain")
        << fault(layer, "status",
                 {{"status", 200}, {"body", "{\"products\": []}"}, {"encoding", "gzip"}})
        << qint64(0) << Stop::BadEncoding << "the server's compressed reply is damaged"
        << qint64(0);
}

void TransferPolicyTest::replyLimits()
{
    QFETCH(QJsonObject, armed);
    QFETCH(qint64, jsonLimit);
    QFETCH(Stop, stop);
    QFETCH(QString, reason);
    QFETCH(qint64, kept);
    // Negative figures count from the usual body plus that many bytes.
    if (jsonLimit < 0)
        jsonLimit = m_layerBody.size() - jsonLimit;
    // With a usual body of 600 bytes, for example, -1000 becomes 600 + 1000 = 1600, the length of
    // the body with its 1000 extra bytes. A figure of 0 stays 0 and means that nothing is kept.
    if (kept < 0)
        kept = m_layerBody.size() - kept;
    // Limits start from their defaults and only this one is replaced. They must be set before the
    // request is sent.
    Transfer::Limits limits;
    limits.jsonReplyBytes = jsonLimit;
    Transfer::setLimits(limits);
    QVERIFY(m_services.armFault(armed));

    const ServiceRequest::Reply reply = ServiceRequest::send(
        ServiceRequest::Method::Get, ServiceRequest::build(m_services.baseUrl() + layerPath()));

    QCOMPARE(reply.stop, stop);
    QCOMPARE(reply.stopReason, reason);
    QCOMPARE(qint64(reply.body.size()), kept);
    // Holds for the stopped rows as well: the status arrives ahead of the body, so cutting or
    // refusing the body does not lose it.
    QCOMPARE(reply.status, 200);
    // The extra bytes follow the usual body, so prefix and total length together show that nothing
    // was lost or reordered. Stopped rows may hold other content and are checked by length only.
    if (stop == Stop::None)
        QVERIFY(reply.body.startsWith(m_layerBody));
}

void TransferPolicyTest::encodingsAsked()
{
    // JSON replies may come compressed; the bytes for a receiver (a chart file's
    // slices) come as they are.
    const ServiceRequest::Reply reply = ServiceRequest::send(
        ServiceRequest::Method::Get, ServiceRequest::build(m_services.baseUrl() + layerPath()));
    QCOMPARE(reply.status, 200);
    QNetworkAccessManager manager;
    {
        Transfer slice(manager);
        // The range below includes both ends, so bytes 0 to 99 are 100 bytes. The two figures have
        // to change together.
        slice.expectExactly(100);
        // The content is of no interest here; returning true lets the transfer go on.
        slice.setReceiver([](const char *, qint64) { return true; });
        QNetworkRequest request = Transfer::request(QUrl(m_services.baseUrl() + m_chartPath),
                                                    Transfer::Redirects::SameOrigin);
        request.setRawHeader("x-Riridi-Range", "bytes=0-99");
        slice.start(Transfer::Method::Get, request);
        slice.wait();
        QCOMPARE(slice.stopped(), Stop::None);
    }
    const QJsonArray log = m_services.requestLog();
    // init() emptied the log, so entry 0 is the layer request and entry 1 the slice.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0).toObject().value("headers").toObject().value("Accept-Encoding").toString(),
             QStringLiteral("gzip"));
    QCOMPARE(log.at(1).toObject().value("headers").toObject().value("Accept-Encoding").toString(),
             QStringLiteral("identity"));
}

void TransferPolicyTest::compressedSlice()
{
    // A slice compressed although it was asked for as it is: decoded, and held to
    // its exact length like any other.
    QNetworkAccessManager manager;
    // Makes the same ranged request on each call and returns how it ended. What the receiver got
    // is appended to the caller's array, also when the transfer is stopped, so each call needs an
    // empty one.
    const auto fetch = [&](QByteArray *bytes) {
        Transfer slice(manager);
        slice.expectExactly(4096);
        slice.setReceiver([bytes](const char *data, qint64 length) {
            bytes->append(data, int(length));
            return true;
        });
        QNetworkRequest request = Transfer::request(QUrl(m_services.baseUrl() + m_chartPath),
                                                    Transfer::Redirects::SameOrigin);
        request.setRawHeader("x-Riridi-Range", "bytes=0-4095");
        slice.start(Transfer::Method::Get, request);
        slice.wait();
        return slice.stopped();
    };
    QByteArray plain;
    // Fetched before any fault is armed, this is the reference for both compressed replies.
    QCOMPARE(fetch(&plain), Stop::None);
    QCOMPARE(plain.size(), 4096);

    // One byte more than the range: the range decoded whole, then the cut.
    QVERIFY(
        m_services.armFault(fault("^/v004/files/", "oversize",
                                  {{"extra_bytes", 1}, {"chunked", true}, {"encoding", "gzip"}})));
    QByteArray decoded;
    // The reply decodes to 4096 + 1 = 4097 bytes. The receiver gets the first 4096 and the
    // transfer still counts as failed, so a full byte count does not prove success; callers have
    // to look at stopped().
    QCOMPARE(fetch(&decoded), Stop::TooLarge);
    QCOMPARE(decoded, plain);

    // The fault before this one was used up by its single request, so it does not get in the way
    // here.
    QVERIFY(m_services.armFault(fault("^/v004/files/", "endless", {{"encoding", "gzip"}})));
    QByteArray cut;
    QCOMPARE(fetch(&cut), Stop::TooLarge);
    QCOMPARE(cut, plain);
}

void TransferPolicyTest::updateFeedIsSmall()
{
    ServiceClient client(m_services);
    NetLogRecorder log;
    // The 2 MiB of surplus would pass under the default limit of 64 MiB for JSON replies. The feed
    // is held to a lower one of 1 MiB, as the logged reason shows.
    QVERIFY(
        m_services.armFault(fault("^/versions\\.xml$", "oversize", {{"extra_bytes", 2 * MiB}})));
    QVERIFY(client.connections->fetchUpdateFeed() != 0);
    QVERIFY(log.contains("Stopped: the server's reply is larger than 1 MiB"));

    // A feed of the usual size is read.
    QCOMPARE(client.connections->fetchUpdateFeed(), 0);
}

void TransferPolicyTest::slowAndSilent_data()
{
    QTest::addColumn<QJsonObject>("armed");
    QTest::addColumn<bool>("chart"); // a 16 KiB range of the chart, else the layer description
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("status"); // whether the status came before the end

    // One byte every 0.2 s makes about 10 bytes in the 2 s window, far below the 2048 required.
    // The gaps of 200 ms stay well under the silence limit of 2500 ms, so the stop is TooSlow and
    // not Silent.
    QTest::newRow("one byte every 200 ms")
        << fault("^/v004/layer/", "trickle", {{"seconds", 0.2}}) << false << Stop::TooSlow
        << "the server sent data too slowly (less than 2 KiB in 2 seconds)" << true;
    // 16 KiB at 8 KiB/s takes about 2 s, roughly eight times the minimum rate, so a slow
    // connection that keeps moving must be left to finish.
    QTest::newRow("a slow but steady 8 KiB/s")
        << fault("^/v004/files/", "throttle", {{"rate", 8192}}) << true << Stop::None << QString()
        << true;
    // The pause of 30 s is far longer than the 2500 ms allowed. The rate window is shorter still,
    // at 2000 ms, but a server that sends nothing has to be reported as silent and not as slow.
    QTest::newRow("silent after the status")
        << fault("^/v004/files/", "stall", {{"seconds", 30}, {"where", "middle"}}) << true
        << Stop::Silent << "the server stopped sending data" << true;
    // The same stop and reason as above; only hasStatus() tells that no answer had begun.
    QTest::newRow("silent before the status")
        << fault("^/v004/layer/", "stall", {{"seconds", 30}}) << false << Stop::Silent
        << "the server stopped sending data" << false;
}

void TransferPolicyTest::slowAndSilent()
{
    QFETCH(QJsonObject, armed);
    QFETCH(bool, chart);
    QFETCH(Stop, stop);
    QFETCH(QString, reason);
    QFETCH(bool, status);
    // Short windows: the row takes seconds, not minutes.
    Transfer::Limits limits;
    // The expected texts depend on these figures: 1024 bytes per second over a window of 2000 ms
    // gives the "less than 2 KiB in 2 seconds" of the data row. Change one and the text changes
    // too.
    limits.silenceMs = 2500;
    limits.rateWindowMs = 2000;
    limits.minimumBytesPerSecond = 1024;
    Transfer::setLimits(limits);
    QVERIFY(m_services.armFault(armed));

    QNetworkRequest request =
        ServiceRequest::build(m_services.baseUrl() + (chart ? m_chartPath : layerPath()));
    // Both ends are included, so this asks for 16384 bytes, the size checked at the end.
    if (chart)
        request.setRawHeader("x-Riridi-Range", "bytes=0-16383");
    const ServiceRequest::Reply reply = ServiceRequest::send(ServiceRequest::Method::Get, request);

    QCOMPARE(reply.stop, stop);
    QCOMPARE(reply.stopReason, reason);
    QCOMPARE(reply.hasStatus(), status);
    if (stop == Stop::None)
        QCOMPARE(reply.body.size(), 16384);
}

void TransferPolicyTest::redirects_data()
{
    QTest::addColumn<Transfer::Redirects>("redirects");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("post");
    QTest::addColumn<bool>("toOther"); // else to its own origin
    QTest::addColumn<bool>("followed");

    using R = Transfer::Redirects;
    // 307 and 308 keep the method and the body, so a client that followed would hand the session
    // in the body to the other origin. That is why these rows post.
    QTest::newRow("credentials, 307 to another origin")
        << R::SameOrigin << 307 << true << true << false;
    QTest::newRow("credentials, 308 to another origin")
        << R::SameOrigin << 308 << true << true << false;
    QTest::newRow("credentials, 302 to another origin")
        << R::SameOrigin << 302 << false << true << false;
    // The rows that are followed use GET on the layer path, because their reply is compared with
    // the usual layer body.
    QTest::newRow("credentials, 307 within the origin")
        << R::SameOrigin << 307 << false << false << true;
    QTest::newRow("no credentials, 307 to another origin")
        << R::NoLessSafe << 307 << false << true << true;
}

void TransferPolicyTest::redirects()
{
    QFETCH(Transfer::Redirects, redirects);
    QFETCH(int, status);
    QFETCH(bool, post);
    QFETCH(bool, toOther);
    QFETCH(bool, followed);
    const ServiceFixture &target = toOther ? m_other : m_services;
    const QString path = post ? QStringLiteral("/apis/GetPlotterModels.json") : layerPath();
    // The path is escaped and anchored so that the dot in ".json" matches only a dot and no other
    // address is redirected. The target is given as an origin alone; the redirect keeps the
    // requested path, which is why a followed request still gets the layer body.
    QVERIFY(m_services.armFault(fault("^" + QRegularExpression::escape(path) + "$", "redirect",
                                      {{"status", status}, {"to", target.baseUrl()}})));

    const ServiceRequest::Reply reply = ServiceRequest::send(
        post ? ServiceRequest::Method::Post : ServiceRequest::Method::Get,
        ServiceRequest::build(m_services.baseUrl() + path, "application/json", redirects),
        post ? QByteArray("{\"session_id\": \"a secret session\"}") : QByteArray());

    const QJsonArray otherLog = m_other.requestLog();
    if (followed) {
        QCOMPARE(reply.stop, Stop::None);
        QCOMPARE(reply.status, 200);
        // Qt 5.15 now and then sends the first request once more after a redirect on
        // a kept-alive connection, and hands on both bodies.
        QVERIFY(reply.body.startsWith(m_layerBody));
        // Within one origin the log holds the redirected request and the one that followed it, so
        // at least 2. Another origin sees only the second, so at least 1.
        const QJsonArray log = toOther ? otherLog : m_services.requestLog();
        QVERIFY2(log.size() >= (toOther ? 1 : 2), qPrintable(requestLines(log).join(", ")));
        if (!toOther)
            QVERIFY(otherLog.isEmpty());
    } else {
        // The empty log of the other services is the real proof: it shows what arrived there,
        // whatever the client reports about itself.
        QCOMPARE(reply.stop, Stop::Redirected);
        QCOMPARE(reply.stopReason,
                 QStringLiteral("the server redirected the request to another site (%1)")
                     .arg(m_other.baseUrl()));
        QVERIFY2(otherLog.isEmpty(), qPrintable(requestLines(otherLog).join(", ")));
    }
}

// Both policies must end the same way, since even the one that permits another origin does not
// permit leaving HTTPS.
void TransferPolicyTest::httpsNeverRedirectsToHttp_data()
{
    QTest::addColumn<Transfer::Redirects>("redirects");
    QTest::newRow("with credentials") << Transfer::Redirects::SameOrigin;
    QTest::newRow("without credentials") << Transfer::Redirects::NoLessSafe;
}

void TransferPolicyTest::httpsNeverRedirectsToHttp()
{
    QFETCH(Transfer::Redirects, redirects);
    QSslConfiguration trusting = m_systemTls;
    // The fixture's authority is trusted for this test, so the handshake succeeds and the redirect
    // is what ends the request. Without it the transfer would fail earlier for a TLS reason.
    // cleanup() restores the default.
    trusting.addCaCertificates(QSslCertificate::fromPath(m_tls.caCertificatePath()));
    QSslConfiguration::setDefaultConfiguration(trusting);
    // init() leaves m_tls alone, so a fault from an earlier row has to be removed here.
    QVERIFY(m_tls.clearFaults());
    QVERIFY(m_tls.armFault(fault("^/v004/layer/", "redirect", {{"to", m_services.baseUrl()}})));

    const ServiceRequest::Reply reply = ServiceRequest::send(
        ServiceRequest::Method::Get,
        ServiceRequest::build(m_tls.baseUrl() + layerPath(), "application/json", redirects));

    QCOMPARE(reply.stop, Stop::Redirected);
    QCOMPARE(reply.stopReason,
             QStringLiteral("the server redirected the request to an unencrypted address (%1)")
                 .arg(m_services.baseUrl()));
    QVERIFY(m_services.requestLog().isEmpty());
}

void TransferPolicyTest::credentialsStayWithTheirOrigin_data()
{
    QTest::addColumn<Request>("request");
    // Used twice: to arm the redirect, and afterwards to find the request in the log. A pattern
    // that matches nothing therefore fails the row.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("Login") << Request::Login << "^/apis/Login$" << 307;
    QTest::newRow("GetProducts.json") << Request::Products << "^/apis/GetProducts\\.json$" << 308;
    QTest::newRow("GetPermit.json") << Request::Permit << "^/apis/GetPermit\\.json$" << 307;
    QTest::newRow("Activate.json") << Request::Activation << "^/apis/Activate\\.json$" << 308;
    QTest::newRow("get_product") << Request::ProductFiles << "^/v004/get_product$" << 307;
    QTest::newRow("auth") << Request::UploadAuthorisation << "^/v004/auth$" << 307;
    QTest::newRow("check_sku") << Request::SkuCheck << "^/v004/check_sku$" << 308;
    QTest::newRow("activate") << Request::StampActivation << "^/v004/activate$" << 307;
    QTest::newRow("CreateDistributorProducts")
        << Request::StoreCreation << "^/apis/CreateDistributorProducts$" << 307;
    // One pattern covers the three kinds of request an upload makes, so whichever comes first is
    // redirected.
    QTest::newRow("size, sha1 and put of an upload")
        << Request::FileUpload << "^/v004/(size|sha1|put)/" << 307;
}

void TransferPolicyTest::credentialsStayWithTheirOrigin()
{
    QFETCH(Request, request);
    QFETCH(QString, path);
    QFETCH(int, status);
    const bool distributor = request >= Request::UploadAuthorisation;
    ServiceClient client(m_services);
    // Signing in happens before the fault is armed; otherwise the Login row would already fail
    // here and not at the call under test.
    QCOMPARE(client.signIn(
                 distributor ? ServiceFixture::distributorEmail : ServiceFixture::ownerEmail,
                 distributor ? ServiceFixture::distributorPassword : ServiceFixture::ownerPassword),
             0);
    if (!distributor)
        QCOMPARE(client.connections->getProducts(), 0);
    // The other distributor rows need the upload authorisation in place. The row that tests this
    // very request has to make it below, with the redirect armed.
    if (distributor && request != Request::UploadAuthorisation)
        QCOMPARE(client.connections->requestUploadAuthentication(
                     Connections::tokenDocument(*client.user)),
                 0);
    client.user->cardIdentity = QStringLiteral("REDIRECT-TEST-CARD");
    product_ptr owned = distributor ? product_ptr() : product(client, 101);
    product_ptr created(new ProductDetails);
    // A fresh id for each row, so that no row meets a product created by an earlier one. The Id128
    // form has no braces or hyphens, so the first ten characters are all hex digits and the id is
    // "R" plus ten of them.
    created->properties.LayerID =
        QStringLiteral("R%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(10).toUpper());
    created->properties.skuPrefix = client.user->skuPrefix;
    created->properties.MediaLayout = 1;
    // A permit is given only for a card the product is activated for.
    if (request == Request::Permit || request == Request::ProductFiles)
        QCOMPARE(client.connections->activate(owned), 0);

    // Armed only after all preparation has gone through. The count makes the redirect outlast a
    // single request, so a repeated attempt would meet it again.
    QVERIFY(m_services.armFault(
        fault(path, "redirect", {{"status", status}, {"to", m_other.baseUrl()}, {"count", 10}})));
    // Created after the preparation, so the count checked at the end belongs to the request under
    // test alone.
    MessageBoxAnswerer boxes;
    const QString refused =
        QStringLiteral("The request to 127.0.0.1 was stopped: the server redirected the request to "
                       "another site (%1).")
            .arg(m_other.baseUrl());

    int result = 0;
    QStringList uploadErrors;
    switch (request) {
    case Request::Login:
        result = client.connections->login(client.user->credentials);
        break;
    case Request::Products:
        result = client.connections->getProducts();
        break;
    case Request::Permit:
    // Both rows make the same call, which sends both requests; the armed path decides which of the
    // two is redirected.
    case Request::ProductFiles:
        result = client.connections->getPermit(owned);
        break;
    case Request::Activation:
        result = client.connections->activate(owned);
        break;
    case Request::UploadAuthorisation:
        result = client.connections->requestUploadAuthentication(
            Connections::tokenDocument(*client.user));
        break;
    case Request::SkuCheck:
        result = client.connections->checkSku(created, true);
        break;
    case Request::StampActivation:
        // The last argument selects the stamping server's activation or, when false, the store's
        // product creation. The document is built with the same flag, and the two have to agree.
        result = client.connections->CreateDistributorProducts(
            Connections::productDocument(*client.user, *created, true), true);
        break;
    case Request::StoreCreation:
        result = client.connections->CreateDistributorProducts(
            Connections::productDocument(*client.user, *created, false), false);
        break;
    // The braces are required, as a switch may not jump past initialised variables. The folder is
    // declared before the uploader and so outlives it, which keeps the file available for as long
    // as it may be read.
    case Request::FileUpload: {
        QTemporaryDir folder;
        QVERIFY(QDir().mkpath(folder.filePath("L1/Shoalmap")));
        QFile file(folder.filePath("L1/Shoalmap/a.dat"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(20000, 'u'));
        file.close();
        Uploader uploader(client.user->uploadApiUrl, client.connections->cookieJar(),
                          created->properties.sku(), folder.filePath("L1") + '/',
                          QFileInfo(file.fileName()), 0);
        // The list is declared outside the switch because it is checked after the uploader is
        // gone.
        connect(&uploader, &Uploader::error, this,
                [&](int, QString text) { uploadErrors.append(text); });
        uploader.upload();
        // The upload runs on after upload() returns. This macro keeps the event loop turning, so
        // the error signal can arrive, and gives up after 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!uploader.isRunning(), 10000);
        break;
    }
    }

    // Nothing reached the other origin, and the user was told.
    const QJsonArray otherLog = m_other.requestLog();
    QVERIFY2(otherLog.isEmpty(), qPrintable(requestLines(otherLog).join(", ")));
    // An empty log at the other origin would also result if the request had never been sent, so
    // its arrival at the first origin is checked separately.
    bool asked = false;
    for (const QJsonValue &entry : m_services.requestLog())
        asked =
            asked
            || QRegularExpression(path).match(entry.toObject().value("path").toString()).hasMatch();
    QVERIFY(asked);
    // An upload reports through its signal and leaves result at 0, so it is checked here and
    // returns before the checks on result and message box. Exactly one error is expected for the
    // whole upload.
    if (request == Request::FileUpload) {
        QCOMPARE(
            uploadErrors,
            QStringList {QStringLiteral("the server redirected the request to another site (%1)")
                             .arg(m_other.baseUrl())});
        return;
    }
    QVERIFY(result != 0);
    // Exactly one message: the failure must not be reported a second time by an outer call.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Error"));
    QCOMPARE(boxes.last().text, refused);
}

void TransferPolicyTest::tlsErrorsLoggedForEveryRequest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("service request") << "service";
    QTest::newRow("file slice") << "slice";
    QTest::newRow("upload") << "upload";
    QTest::newRow("update feed") << "feed";
}

void TransferPolicyTest::tlsErrorsLoggedForEveryRequest()
{
    QFETCH(QString, kind);
    const ServiceFixture &tls = m_tls;
    // Needed because init() does not clear this log, and the last check wants it empty.
    QVERIFY(m_tls.clearRequestLog());
    NetLogRecorder log;

    bool failed = false;
    if (kind == QLatin1String("service")) {
        const ServiceRequest::Reply reply = ServiceRequest::send(
            ServiceRequest::Method::Get, ServiceRequest::build(tls.baseUrl() + layerPath()));
        failed = !reply.hasStatus();
    } else if (kind == QLatin1String("feed")) {
        const ServiceRequest::Reply reply =
            ServiceRequest::send(ServiceRequest::Method::Get,
                                 ServiceRequest::buildBare(tls.baseUrl() + "/versions.xml"));
        failed = !reply.hasStatus();
    } else if (kind == QLatin1String("slice")) {
        QTemporaryDir card;
        FileDetails file;
        file.name = QStringLiteral("merrow_hd.shm");
        file.size = 9449817;
        file.sha1 = QString(40, '0');
        file.url = tls.baseUrl() + m_chartPath;
        FileRun run(card.path(), {file}, {file.name});
        QVERIFY(run.run());
        // The run itself completes; the failure is found in its result, as a single error of the
        // network kind.
        failed = run.failed && run.errors.size() == 1
                 && run.errors.first().startsWith(QLatin1String("eNetwork: "));
        // QFileInfo gives 0 for a missing file as well as for an empty one, so both outcomes pass;
        // what is ruled out is content on the card.
        QCOMPARE(QFileInfo(card.filePath("merrow_hd.shm")).size(), qint64(0));
    } else {
        QTemporaryDir folder;
        QFile file(folder.filePath("a.dat"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("bytes");
        file.close();
        Uploader uploader(tls.baseUrl() + "/v004/", QPointer<QNetworkCookieJar>(), "SKU",
                          folder.path() + '/', QFileInfo(file.fileName()), 0);
        // The spy has to be connected before upload() starts, or an early error would be missed.
        QSignalSpy errors(&uploader, &Uploader::error);
        uploader.upload();
        QTRY_VERIFY_WITH_TIMEOUT(!uploader.isRunning(), 10000);
        failed = errors.size() == 1;
    }
    QVERIFY(failed);

    // The same line for every kind: the problem, the host, the certificate.
    const QStringList lines = log.linesContaining(QStringLiteral("TLS error:"));
    QVERIFY(!lines.isEmpty());
    // One request may log several TLS problems, so each line has to have the full form.
    for (const QString &line : lines) {
        QVERIFY2(
            line.contains(QLatin1String("(host localhost; certificate of \"localhost\" issued by "))
                && line.contains(QLatin1String(", valid ")),
            qPrintable(line));
    }
    // The handshake fails before any HTTP is sent, so not even the headers of a request may have
    // arrived.
    QVERIFY(tls.requestLog().isEmpty());
}

void TransferPolicyTest::layerRequestsStayShort()
{
    ServiceClient client(m_services);
    QCOMPARE(client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword), 0);
    QCOMPARE(client.connections->getProducts(), 0);
    // Remembered before the list grows: entries below this index are the account's own, and those
    // from it on are the ones added here.
    const int own = client.user->products.size();
    // Products the stamping server does not know, so that the request grows long.
    for (int i = 0; i < 1500; ++i) {
        // The ids have 18 to 21 characters. With one slash each, the 1500 of them come to 31,890
        // characters of path, which is what forces the split.
        auto extra = boost::make_shared<ProductDetails>();
        extra->product_id = 900000 + i;
        extra->product_layer_id = QStringLiteral("QF-MANY-PRODUCTS-%1").arg(i);
        client.user->products.append(extra);
    }
    // Drops the requests made for signing in and listing, so that only those of getLayers() are
    // examined.
    QVERIFY(m_services.clearRequestLog());
    MessageBoxAnswerer boxes;

    QCOMPARE(client.connections->getLayers(), 0);

    QCOMPARE(boxes.count(), 0);
    const QJsonArray requests = requestsTo(m_services.requestLog(), "GET", "^/v004/layers");
    QVERIFY2(requests.size() > 1, qPrintable(QString::number(requests.size())));
    QStringList asked;
    for (const QJsonValue &entry : requests) {
        const QString path = entry.toObject().value("path").toString();
        const QString address = client.user->stampUrl + path;
        // The limit applies to the whole address, so the server part is put back in front of the
        // logged path, and the length is taken in UTF-8 bytes.
        QVERIFY2(address.toUtf8().size() <= Connections::MaxAddressLength,
                 qPrintable(QString::number(address.size())));
        QCOMPARE(entry.toObject().value("status").toInt(), 200);
        // Cuts off the prefix and splits the rest: "/v004/layers/A/B" gives A and B. Joined over
        // all requests, this is the order in which the products were asked for.
        asked += path.mid(QStringLiteral("/v004/layers/").size()).split('/');
    }
    // Every product once, in the product list's order.
    QCOMPARE(asked.size(), client.user->products.size());
    // Together with the equal count, this rules out a product lost, doubled or moved where one
    // request ends and the next begins.
    for (int i = 0; i < asked.size(); ++i)
        QCOMPARE(asked.at(i), client.user->products.at(i)->product_layer_id);
    // The account's own products got their layer values.
    for (int i = 0; i < own; ++i)
        QVERIFY(!client.user->products.at(i)->LakeGroupID.isEmpty());

    // The card's layer description stays one request, whatever its length.
    QStringList ids;
    // Takes the first 150 added products, at the indexes own to own + 149, so the loop above must
    // add at least that many.
    for (int i = 0; i < 150; ++i)
        ids << client.user->products.at(own + i)->product_layer_id;
    QVERIFY(m_services.clearRequestLog());
    QVERIFY(!client.connections->getLayerDetails(ids).isNull());
    QCOMPARE(requestsTo(m_services.requestLog(), "GET", "^/v004/layers/").size(), 1);
}

// Supplies the application object and the event loop, which the transfers, timers and message
// boxes in these tests need.
QTEST_MAIN(TransferPolicyTest)
#include "tst_TransferPolicy.moc"
