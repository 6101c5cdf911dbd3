// The control interface of the stand-in services: every fault kind, on downloads,
// store requests and uploads; how faults are counted and matched; the request
// log; and that the interface is absent unless asked for.

#include "HttpProbe.h"
#include "ServiceFixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// Both ends are inclusive, so rangeHeader(0, 999) gives "bytes=0-999" and asks for 1000 bytes. A 4
// MiB slice from the start therefore ends at 4194303.
QByteArray rangeHeader(qint64 first, qint64 last)
{
    return QStringLiteral("bytes=%1-%2").arg(first).arg(last).toLatin1();
}

} // namespace

// Each test arms a fault, given as a JSON object, through m_services, sends ordinary requests
// through m_http or a probe of its own, and compares what arrives with the clean copy in
// m_chartStart. The login session, the chart address and the request log are shared by the whole
// suite. Faults are cleared before each test and data row, but the log is not, so a test that
// reads it must clear it first. A test that ends the shared session has to log in again before it
// returns.
class ServicesFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void statusFault_data();
    void statusFault();
    void closeBeforeStatus();
    void closeAfterSomeBytes();
    void stallBeforeReply();
    void stallInTheMiddle();
    void wrongBytes();
    void partialContent();
    void emptyBody();
    void throttle();
    void longerBodies_data();
    void longerBodies();
    void hugeJson();
    void trickle();
    void redirect();
    void expireSession();
    void jsonValue_data();
    void jsonValue();
    void reasonPhrase();
    void faultsCountDownAndMatchTheirPath();
    void clearingFaults();
    void badFaultDescriptions_data();
    void badFaultDescriptions();
    void uploadFaults_data();
    void uploadFaults();
    void requestLog();
    void controlNeedsTheOption();

private:
    // The address of the 9 MiB chart of Lake Merrow.
    QString chartPath();
    // Fetches bytes first..last of the chart, timing the first body bytes.
    struct Timed
    {
        HttpResult result;
        // Stays -1 when no body byte arrived, which a test must rule out before it subtracts this
        // value.
        qint64 firstBytesMs = -1;
        qint64 totalMs = 0;
    };
    Timed timedSlice(qint64 first, qint64 last);
    // The status, headers and at most `count` first body bytes of a reply, which is
    // then dropped.
    HttpResult firstBytes(const QString &path, const HeaderList &headers, qint64 count);

    ServiceFixture m_services;
    // Declared after m_services, so it is destroyed before the fixture it was built on.
    std::unique_ptr<HttpProbe> m_http;
    // Relative to the services' base address, ready to pass to m_http.
    QString m_chart;
    QByteArray m_chartStart; // its first 4 MiB, fetched without faults
};

// The order matters: storeBody() carries the session of the login, and chartPath() needs that
// session to activate the layer. A failed check here makes Qt Test skip the tests that follow, so
// they can rely on m_chart and m_chartStart.
void ServicesFaultsTest::initTestCase()
{
    QVERIFY(m_services.start());
    m_http = std::make_unique<HttpProbe>(m_services);
    QVERIFY(!m_http->login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    m_chart = chartPath();
    QVERIFY(!m_chart.isEmpty());
    // Fetched while no fault is armed, since the other tests treat these 4194304 bytes as the
    // truth.
    const HttpResult start = m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 4194303)}});
    QCOMPARE(start.status, 200);
    m_chartStart = start.body;
}

// Qt Test calls this before each test function and each data row. It removes faults that were
// armed for more requests than came, such as the five cuts of closeAfterSomeBytes().
void ServicesFaultsTest::init()
{
    QVERIFY(m_services.clearFaults());
}

// Walks the client's path to a file: activate the layer on a card, get a permit for the same card
// and layer, then trade the permit for the file list. A refused activation gives an empty string.
// A later failure still gives a non-empty path, because the chart's name is appended to an empty
// base, so it is the status check in initTestCase() that shows whether the address works.
QString ServicesFaultsTest::chartPath()
{
    const QJsonObject card =
        m_http->storeBody({{"device_id", "CARD-F"}, {"layer_id", "QF-NA-MERROW-2D"}});
    if (m_http->post("/apis/Activate.json", card).status != 200)
        return QString();
    const HttpResult permit = m_http->post("/apis/GetPermit.json", card);
    // get_product takes the bare permit object as its body, not the GetPermit reply that wraps it.
    const HttpResult files = m_http->postBytes(
        "/v004/get_product", QJsonDocument(permit.json().value("permit").toObject()).toJson());
    const QString base = files.json().value("base_url").toString();
    // base_url is absolute, while the probe takes paths, so the services' own address is cut off
    // the front by its length.
    return base.mid(m_services.baseUrl().size()) + "/Shoalmap/merrow/merrow_hd.shm";
}

// Talks to the network manager directly because it needs the moment of the first readyRead, not
// just the finished reply. Only status, body and error are filled in; headers and reason phrase
// are left alone.
ServicesFaultsTest::Timed ServicesFaultsTest::timedSlice(qint64 first, qint64 last)
{
    Timed timed;
    QNetworkRequest request(QUrl(m_http->url(m_chart)));
    request.setRawHeader("x-Riridi-Range", rangeHeader(first, last));
    QElapsedTimer clock;
    // Started before the request is made, so both times include connecting and any wait before the
    // status.
    clock.start();
    QNetworkReply *reply = m_http->manager().get(request);
    // readyRead can fire many times, and the check for a negative value keeps only the first time.
    // Nothing is read here, so the body gathers in the reply until readAll() below. The lambda
    // refers to local variables, which is sound because the reply is deleted before they go out of
    // scope.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&timed, &clock] {
        if (timed.firstBytesMs < 0)
            timed.firstBytesMs = clock.elapsed();
    });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // wait() runs the event loop in which the reply makes progress. If time runs out, abort() ends
    // the reply and the fields below hold whatever had arrived.
    if (!finished.wait(HttpProbe::timeoutMs))
        reply->abort();
    timed.totalMs = clock.elapsed();
    timed.result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    timed.result.body = reply->readAll();
    timed.result.error = reply->error();
    delete reply;
    return timed;
}

// The rows list only what varies; statusFault() adds the path and the kind. A row with neither
// body nor message expects a reply with no body at all.
void ServicesFaultsTest::statusFault_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body"); // empty: check the JSON message instead
    QTest::addColumn<QString>("message");

    QTest::newRow("with a JSON message")
        << QJsonObject {{"status", 500}, {"message", "Store is down"}} << 500 << QByteArray()
        << "Store is down";
    QTest::newRow("without a body")
        << QJsonObject {{"status", 503}} << 503 << QByteArray() << QString();
    QTest::newRow("with a body that is not JSON")
        << QJsonObject {{"status", 502}, {"body", "<html>Bad gateway</html>"}} << 502
        << QByteArray("<html>Bad gateway</html>") << QString();
    QTest::newRow("a session error") << QJsonObject {{"status", 401}, {"message", "Expired"}} << 401
                                     << QByteArray() << "Expired";
}

void ServicesFaultsTest::statusFault()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // The path is a regular expression: the doubled backslash makes the dot literal, and the
    // anchors keep the fault off any other address.
    fault.insert("path", "^/apis/GetProducts\\.json$");
    fault.insert("kind", "status");
    QVERIFY(m_services.armFault(fault));

    // No count was given, so the fault is spent on this request and the repeat at the end of the
    // test must succeed.
    const HttpResult reply = m_http->post("/apis/GetProducts.json", m_http->storeBody());
    QCOMPARE(reply.status, status);
    if (!body.isEmpty())
        QCOMPARE(reply.body, body);
    else
        QCOMPARE(reply.message(), message);
    if (message.isEmpty() && body.isEmpty())
        QVERIFY(reply.body.isEmpty());
    // One request only.
    QCOMPARE(m_http->post("/apis/GetProducts.json", m_http->storeBody()).status, 200);
}

void ServicesFaultsTest::closeBeforeStatus()
{
    // Qt sends a request again, once, when a connection it reused closes before
    // the reply: arm the fault for both attempts.
    QVERIFY(m_services.clearRequestLog());
    // A request on a fresh connection is not sent again, so one of the two faults may be left
    // over. That is why the faults are cleared before the last request.
    QVERIFY(m_services.armFault({{"path", "^/v004/files/"}, {"kind", "close"}, {"count", 2}}));
    const HttpResult reply = m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 99)}});
    // With no status line received, Qt has no status attribute, and toInt() turns the missing
    // value into 0.
    QCOMPARE(reply.status, 0);
    QVERIFY(reply.error != QNetworkReply::NoError);
    const QJsonArray log = m_services.requestLog();
    QVERIFY(!log.isEmpty());
    // The services log 0 as well when they close before sending a status. The log holds one or two
    // entries, depending on whether Qt tried again.
    for (const QJsonValue &entry : log)
        QCOMPARE(entry.toObject().value("status").toInt(), 0);
    QVERIFY(m_services.clearFaults());
    QCOMPARE(m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 99)}}).status, 200);
}

void ServicesFaultsTest::closeAfterSomeBytes()
{
    // Every attempt is cut (Qt may send the request again). Qt reports a cut reply
    // either as an error or as finished with a short body; either way the client
    // sees no more than the first bytes.
    QVERIFY(m_services.clearRequestLog());
    QVERIFY(m_services.armFault(
        {{"path", "^/v004/files/"}, {"kind", "close"}, {"after_bytes", 1000}, {"count", 5}}));
    const HttpResult reply = m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 4194303)}});
    // An upper bound only, since the client may see fewer bytes than were sent, or none. The next
    // check compares just the part that came.
    QVERIFY(reply.body.size() <= 1000);
    QVERIFY(reply.body == m_chartStart.left(reply.body.size()));
    // The status went out before the cut. Qt may send the request again on another
    // connection and drop that one when the first reply ends; such a resend can be
    // logged as cut before its status (0).
    const QJsonArray log = m_services.requestLog();
    // The whole log as text, so that a failed check below shows every attempt.
    const QByteArray logText = QJsonDocument(log).toJson(QJsonDocument::Compact);
    QVERIFY(!log.isEmpty());
    QVERIFY2(log.first().toObject().value("status").toInt() == 200, logText.constData());
    for (const QJsonValue &entry : log) {
        const int status = entry.toObject().value("status").toInt();
        QVERIFY2(status == 200 || status == 0, logText.constData());
    }
}

// The stall delays the reply but must not damage it: the full 4 MiB still has to match.
void ServicesFaultsTest::stallBeforeReply()
{
    QVERIFY(m_services.armFault(
        {{"path", "^/v004/files/"}, {"kind", "stall"}, {"seconds", 1}, {"where", "before"}}));
    const Timed timed = timedSlice(0, 4194303);
    QCOMPARE(timed.result.status, 200);
    QVERIFY(timed.result.body == m_chartStart);
    // The stall lasts 1000 ms; the check asks for 900 to leave room for coarse timers.
    QVERIFY2(timed.firstBytesMs >= 900, qPrintable(QString::number(timed.firstBytesMs)));
}

void ServicesFaultsTest::stallInTheMiddle()
{
    QVERIFY(m_services.armFault(
        {{"path", "^/v004/files/"}, {"kind", "stall"}, {"seconds", 2}, {"where", "middle"}}));
    const Timed timed = timedSlice(0, 4194303);
    QCOMPARE(timed.result.status, 200);
    QVERIFY(timed.result.body == m_chartStart);
    // Body bytes came before the stall, the rest after it.
    QVERIFY(timed.firstBytesMs >= 0);
    // Counted from the first body bytes, so a slow start cannot pass for the stall. It lasts 2000
    // ms, and 100 ms are left as slack.
    QVERIFY2(timed.totalMs - timed.firstBytesMs >= 1900,
             qPrintable(QStringLiteral("%1 %2").arg(timed.firstBytesMs).arg(timed.totalMs)));
}

// The length and status stay right and only the content is wrong, so a client can notice this
// fault only by checking the bytes.
void ServicesFaultsTest::wrongBytes()
{
    QVERIFY(m_services.armFault({{"path", "^/v004/files/"}, {"kind", "wrong_bytes"}}));
    const HttpResult reply = m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 4194303)}});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body.size(), m_chartStart.size());
    // Samples rather than comparing everything: steps of 4099 over 4194304 bytes give 1024
    // positions, from 0 to 4193277. The step is odd and no divisor of the length, so the samples
    // fall at shifting offsets within any block of even size.
    for (int i = 0; i < reply.body.size(); i += 4099)
        QVERIFY(reply.body[i] != m_chartStart[i]);
}

void ServicesFaultsTest::partialContent()
{
    QVERIFY(m_services.armFault({{"path", "^/v004/files/"}, {"kind", "partial"}}));
    const HttpResult reply = m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 999)}});
    // A slice asked for with x-Riridi-Range is normally answered with 200. The fault changes the
    // status to 206 and leaves the bytes as they were.
    QCOMPARE(reply.status, 206);
    QVERIFY(reply.body == m_chartStart.left(1000));
}

void ServicesFaultsTest::emptyBody()
{
    QVERIFY(m_services.armFault({{"path", "^/v004/files/"}, {"kind", "empty"}}));
    const HttpResult reply = m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 999)}});
    QCOMPARE(reply.status, 200);
    // Neither the status nor Qt's error reveals this fault; only the missing bytes do.
    QCOMPARE(reply.error, QNetworkReply::NoError);
    QVERIFY(reply.body.isEmpty());
}

void ServicesFaultsTest::throttle()
{
    QVERIFY(
        m_services.armFault({{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 400000}}));
    // The last byte is 799999, so the slice is 800000 bytes and should take about 2000 ms at the
    // armed rate. The check below settles for 1700.
    const Timed timed = timedSlice(0, 799999);
    QCOMPARE(timed.result.status, 200);
    QVERIFY(timed.result.body == m_chartStart.left(800000));
    // 800000 bytes at 400000 bytes per second.
    QVERIFY2(timed.totalMs >= 1700, qPrintable(QString::number(timed.totalMs)));
}

// Made for replies too long to fetch whole, or without an end. It collects bytes as they come and
// aborts once it has enough. The error field is left unset, because Qt reports such an abort as a
// cancelled operation even when all went as intended.
HttpResult ServicesFaultsTest::firstBytes(const QString &path, const HeaderList &headers,
                                          qint64 count)
{
    QNetworkRequest request(QUrl(m_http->url(path)));
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    QNetworkReply *reply = m_http->manager().get(request);
    // With a limit of 1 MiB, Qt stops taking data from the socket when its buffer is full, so an
    // endless reply cannot fill the memory.
    reply->setReadBufferSize(1 << 20);
    HttpResult result;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        // Asks only for what is still missing, so the body never exceeds count: with 60000 of
        // 65536 bytes collected, at most 5536 more are read.
        result.body += reply->read(count - result.body.size());
        if (result.body.size() >= count)
            reply->abort();
    });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Waits only if the end has not been signalled yet. Waiting for a signal that has already come
    // would last until the timeout.
    if (!reply->isFinished() && finished.isEmpty() && !finished.wait(HttpProbe::timeoutMs))
        reply->abort();
    // The status and headers received before an abort remain readable, but only until the reply is
    // deleted.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.headers = reply->rawHeaderPairs();
    delete reply;
    return result;
}

void ServicesFaultsTest::longerBodies_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QByteArray>("length"); // the Content-Length; empty: none (chunked)
    QTest::addColumn<qint64>("read"); // bytes to read before dropping the reply

    // The range asked for is 1000 bytes long, so 1000 extra bytes make 2000 in both oversize rows.
    QTest::newRow("oversize, announced")
        << QJsonObject {{"kind", "oversize"}, {"extra_bytes", 1000}} << QByteArray("2000")
        << qint64(2000);
    QTest::newRow("oversize, chunked")
        << QJsonObject {{"kind", "oversize"}, {"extra_bytes", 1000}, {"chunked", true}}
        << QByteArray() << qint64(2000);
    // 3 MiB is more than the read buffer of firstBytes() holds, so the buffer has to be emptied
    // and filled again on the way.
    QTest::newRow("endless") << QJsonObject {{"kind", "endless"}} << QByteArray()
                             << qint64(3 << 20);
}

void ServicesFaultsTest::longerBodies()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QByteArray, length);
    QFETCH(qint64, read);
    fault.insert("path", "^/v004/files/");
    QVERIFY(m_services.armFault(fault));

    const HttpResult reply = firstBytes(m_chart, {{"x-Riridi-Range", rangeHeader(0, 999)}}, read);

    QCOMPARE(reply.status, 200);
    // A chunked reply has no such header, and the probe's empty value for it equals the empty
    // length in the row.
    QCOMPARE(reply.header("Content-Length"), length);
    QCOMPARE(qint64(reply.body.size()), read);
    // The range asked for, then white space.
    QVERIFY(reply.body.left(1000) == m_chartStart.left(1000));
    // For a read of 2000 bytes this expects 1000 spaces after the real data.
    QCOMPARE(reply.body.mid(1000), QByteArray(int(read) - 1000, ' '));
}

void ServicesFaultsTest::hugeJson()
{
    QVERIFY(m_services.armFault({{"path", "^/v004/layer/"}, {"kind", "huge_json"}}));
    // Reads 64 KiB of an announced 1500000000 bytes, then drops the reply.
    const HttpResult reply = firstBytes("/v004/layer/QF-NA-MERROW-2D", {}, 64 * 1024);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.header("Content-Length"), QByteArray("1500000000"));
    QCOMPARE(reply.header("Content-Type"), QByteArray("application/json"));
    // The opening is that of a real product list, so a client that looks only at the start would
    // take it for one.
    QVERIFY(reply.body.startsWith("{\"products\": [\n{\"product_id\": 1, "));
    QCOMPARE(reply.body.size(), 64 * 1024);
}

void ServicesFaultsTest::trickle()
{
    QVERIFY(
        m_services.armFault({{"path", "^/v004/files/"}, {"kind", "trickle"}, {"seconds", 0.3}}));
    // Four bytes have three pauses between them, 900 ms in all. The check below asks for 850.
    const Timed timed = timedSlice(0, 3);
    QCOMPARE(timed.result.status, 200);
    QVERIFY(timed.result.body == m_chartStart.left(4));
    // A byte at once, then one every 0.3 s.
    QVERIFY2(timed.totalMs >= 850, qPrintable(QString::number(timed.totalMs)));
}

void ServicesFaultsTest::redirect()
{
    QVERIFY(m_services.clearRequestLog());
    // The pattern ends in $ and yet has to match a request with "?x=1", so it is tested against
    // the path without its query.
    QVERIFY(m_services.armFault({{"path", "^/apis/GetPlotterModels\\.json$"},
                                 {"kind", "redirect"},
                                 {"status", 308},
                                 {"to", "http://elsewhere.example:8080/"}}));
    const HttpResult reply = m_http->postBytes("/apis/GetPlotterModels.json?x=1", "{}");
    QCOMPARE(reply.status, 308);
    // Path and query are carried over to the new address, and the slash that ends "to" is not
    // doubled.
    QCOMPARE(reply.header("Location"),
             QByteArray("http://elsewhere.example:8080/apis/GetPlotterModels.json?x=1"));
    // A single entry shows that the probe sent its request once and took the 308 as the answer.
    QCOMPARE(m_services.requestLog().size(), 1);
}

// Uses a probe of its own to follow one session through its end: it works, expires at the armed
// address, is refused elsewhere too, and works again after a new login.
void ServicesFaultsTest::expireSession()
{
    HttpProbe http(m_services);
    QVERIFY(!http.login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    QVERIFY(m_services.armFault({{"path", "^/apis/GetPlotterModels"}, {"kind", "expire_session"}}));
    // The fault is armed by now, but this path does not match it, so the session is still good.
    QCOMPARE(http.post("/apis/GetProducts.json", http.storeBody()).status, 200);
    const HttpResult expired = http.post("/apis/GetPlotterModels.json", http.storeBody());
    QCOMPARE(expired.status, 401);
    QVERIFY(!expired.message().isEmpty());
    // No fault is armed for this path. The 401 comes from the ended session itself, which sets
    // this kind apart from a plain 401 status fault.
    QCOMPARE(http.post("/apis/GetProducts.json", http.storeBody()).status, 401);
    QVERIFY(!http.login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
    QCOMPARE(http.post("/apis/GetProducts.json", http.storeBody()).status, 200);
    // The suite's own session ended too.
    QVERIFY(!m_http->login(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword).isEmpty());
}

// A fault of this kind replaces values in the JSON reply. "match" limits it to objects that hold
// the given member; without it every object that has the key is changed.
void ServicesFaultsTest::jsonValue_data()
{
    QTest::addColumn<QJsonObject>("fault"); // key, value, match
    QTest::addColumn<QStringList>("files"); // the "file" members of the reply, in order
    QTest::addColumn<QJsonValue>("indexSize"); // "size" of the index file

    const QString chart = QStringLiteral("Shoalmap/merrow/merrow_hd.shm");
    const QString index = QStringLiteral("Shoalmap/merrow/merrow_hd.idx");
    const QString lakes = QStringLiteral("lakes/lakelist.txt");
    // Only the object whose "file" is the index gets the new name. Its size stays 4113, the value
    // the services give without a fault.
    QTest::newRow("one file renamed")
        << QJsonObject {{"key", "file"},
                        {"value", "ENCRYPT.TXT"},
                        {"match", QJsonObject {{"file", index}}}}
        << QStringList {chart, "ENCRYPT.TXT", lakes} << QJsonValue(4113);
    // Built from three pieces, because a C string literal would be cut at the NUL character.
    QTest::newRow("a name with a NUL")
        << QJsonObject {{"key", "file"},
                        {"value", QString("a") + QChar(0) + "b"},
                        {"match", QJsonObject {{"file", lakes}}}}
        << QStringList {chart, index, QString("a") + QChar(0) + "b"} << QJsonValue(4113);
    QTest::newRow("a size that is text")
        << QJsonObject {{"key", "size"}, {"value", "big"}, {"match", QJsonObject {{"file", index}}}}
        << QStringList {chart, index, lakes} << QJsonValue("big");
    QTest::newRow("every size") << QJsonObject {{"key", "size"}, {"value", -1}}
                                << QStringList {chart, index, lakes} << QJsonValue(-1);
    // "values" takes the place of the "key" and "value" pair and sets both members of the matched
    // object.
    QTest::newRow("several members at once")
        << QJsonObject {{"values", QJsonObject {{"file", "x.bin"}, {"size", 0}}},
                        {"match", QJsonObject {{"file", index}}}}
        << QStringList {chart, "x.bin", lakes} << QJsonValue(0);
    // A key that no object has is not added, so the names and the size stay as they were.
    QTest::newRow("a member nobody has") << QJsonObject {{"key", "nothing"}, {"value", 1}}
                                         << QStringList {chart, index, lakes} << QJsonValue(4113);
}

void ServicesFaultsTest::jsonValue()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QStringList, files);
    QFETCH(QJsonValue, indexSize);
    fault.insert("path", "^/v004/get_product$");
    fault.insert("kind", "json_value");
    QVERIFY(m_services.armFault(fault));

    // Armed faults do not touch this request, as the pattern matches get_product only. The layer
    // needs no activation here because chartPath() has already activated it on CARD-F.
    const HttpResult permit =
        m_http->post("/apis/GetPermit.json",
                     m_http->storeBody({{"device_id", "CARD-F"}, {"layer_id", "QF-NA-MERROW-2D"}}));
    const HttpResult reply = m_http->postBytes(
        "/v004/get_product", QJsonDocument(permit.json().value("permit").toObject()).toJson());
    QCOMPARE(reply.status, 200);
    QStringList names;
    QJsonValue size;
    for (const QJsonValue &file : reply.json().value("files").toArray()) {
        names.append(file.toObject().value("file").toString());
        // The index is the second file listed, whatever name the fault has given it, so it is
        // found by position.
        if (names.size() == 2)
            size = file.toObject().value("size");
    }
    QCOMPARE(names, files);
    QCOMPARE(size, indexSize);
    // Members that were not named in the fault must come through unchanged.
    QVERIFY(reply.json().value("base_url").toString().startsWith(m_services.baseUrl()));
}

void ServicesFaultsTest::reasonPhrase()
{
    // Markup in the phrase and in the message has to reach the client character for character,
    // neither escaped nor stripped.
    const QString phrase = QStringLiteral("<a href=\"http://elsewhere.example/\">Click</a>");
    QVERIFY(m_services.armFault({{"path", "^/v004/files/"},
                                 {"kind", "reason"},
                                 {"status", 503},
                                 {"reason", phrase},
                                 {"message", "<b>Down</b>"}}));
    const HttpResult reply = m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 9)}});
    QCOMPARE(reply.status, 503);
    QCOMPARE(reply.reason, phrase);
    QCOMPARE(reply.message(), QStringLiteral("<b>Down</b>"));
    // The next request has its usual answer on a new connection.
    const HttpResult next = m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 9)}});
    QCOMPARE(next.status, 200);
    QCOMPARE(next.reason, QStringLiteral("OK"));
}

void ServicesFaultsTest::faultsCountDownAndMatchTheirPath()
{
    QVERIFY(m_services.armFault(
        {{"path", "^/v004/files/"}, {"kind", "status"}, {"status", 503}, {"count", 2}}));
    // A request that does not match must not use up the count: two 503 replies still follow, and
    // then a 200.
    QCOMPARE(m_http->get("/versions.xml").status, 200);
    QCOMPARE(m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 9)}}).status, 503);
    QCOMPARE(m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 9)}}).status, 503);
    QCOMPARE(m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 9)}}).status, 200);

    // The first armed fault that matches wins; the other waits its turn.
    QVERIFY(m_services.armFault({{"path", "^/v004/"}, {"kind", "status"}, {"status", 500}}));
    QVERIFY(m_services.armFault({{"path", "^/v004/files/"}, {"kind", "status"}, {"status", 502}}));
    // Both faults match this path. The replies 500, 502, 200 show that the order of arming
    // decides, not the closer pattern, and that one request spends one fault.
    QCOMPARE(m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 9)}}).status, 500);
    QCOMPARE(m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 9)}}).status, 502);
    QCOMPARE(m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(0, 9)}}).status, 200);
}

void ServicesFaultsTest::clearingFaults()
{
    // Armed for five requests, so a single plain reply afterwards shows that clearing drops the
    // whole remaining count.
    QVERIFY(m_services.armFault({{"path", "^/versions"}, {"kind", "status"}, {"count", 5}}));
    QVERIFY(m_services.clearFaults());
    QCOMPARE(m_http->get("/versions.xml").status, 200);
}

// Each row has one thing wrong with it, and each must be refused when it is armed, not when a
// request later meets it.
void ServicesFaultsTest::badFaultDescriptions_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::newRow("unknown kind") << QJsonObject {{"kind", "explode"}};
    QTest::newRow("bad pattern") << QJsonObject {{"kind", "close"}, {"path", "(unclosed"}};
    QTest::newRow("throttle without rate") << QJsonObject {{"kind", "throttle"}};
    QTest::newRow("stall elsewhere") << QJsonObject {{"kind", "stall"}, {"where", "after"}};
    QTest::newRow("count zero") << QJsonObject {{"kind", "empty"}, {"count", 0}};
    // 99 is just below 100, the lowest HTTP status.
    QTest::newRow("status out of range") << QJsonObject {{"kind", "status"}, {"status", 99}};
    QTest::newRow("json_value without a key") << QJsonObject {{"kind", "json_value"}, {"value", 1}};
    QTest::newRow("json_value without a value")
        << QJsonObject {{"kind", "json_value"}, {"key", "file"}};
    QTest::newRow("json_value matching a text")
        << QJsonObject {{"kind", "json_value"}, {"key", "file"}, {"value", 1}, {"match", "x"}};
    // A line break in the phrase would end the status line and let the rest pass as a header, so
    // it has to be refused. The same goes for the encoding with a line break further down.
    QTest::newRow("reason of two lines")
        << QJsonObject {{"kind", "reason"}, {"reason", "OK\r\nX-Injected: 1"}};
    QTest::newRow("redirect without an address") << QJsonObject {{"kind", "redirect"}};
    QTest::newRow("redirect to no web address")
        << QJsonObject {{"kind", "redirect"}, {"to", "ftp://elsewhere.example"}};
    QTest::newRow("redirect with status 200")
        << QJsonObject {{"kind", "redirect"}, {"status", 200}, {"to", "http://elsewhere.example"}};
    QTest::newRow("oversize by nothing") << QJsonObject {{"kind", "oversize"}, {"extra_bytes", 0}};
    // A stall sends the usual reply and has no body of its own to label with an encoding; a status
    // fault without a body is refused for the same reason.
    QTest::newRow("encoding of a stall") << QJsonObject {{"kind", "stall"}, {"encoding", "gzip"}};
    QTest::newRow("encoding of a status without a body")
        << QJsonObject {{"kind", "status"}, {"encoding", "gzip"}};
    QTest::newRow("encoding that is no token")
        << QJsonObject {{"kind", "endless"}, {"encoding", "gzip\r\nX-Injected: 1"}};
    // Without "chunked", an oversize reply announces its length, and that cannot be combined with
    // gzip.
    QTest::newRow("gzip with an announced length")
        << QJsonObject {{"kind", "oversize"}, {"encoding", "gzip"}};
    QTest::newRow("huge JSON of 10 bytes") << QJsonObject {{"kind", "huge_json"}, {"bytes", 10}};
    QTest::newRow("trickle without pause") << QJsonObject {{"kind", "trickle"}, {"seconds", 0}};
}

void ServicesFaultsTest::badFaultDescriptions()
{
    QFETCH(QJsonObject, fault);
    // Posted directly instead of through armFault(), so that the status and the message of the
    // refusal can be checked.
    const HttpResult reply = m_http->post("/_control/faults", fault);
    QCOMPARE(reply.status, 400);
    QVERIFY(!reply.message().isEmpty());
    // The list of armed faults must still be empty, in the services' own layout of an empty array:
    // a refused description leaves nothing behind.
    QCOMPARE(m_http->get("/_control/faults").body.trimmed(), QByteArray("[\n]"));
}

void ServicesFaultsTest::uploadFaults_data()
{
    QTest::addColumn<QJsonObject>("fault");
    // True if the upload must succeed despite the fault: a 200 reply and a file on disk. Otherwise
    // neither may be there.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<qint64>("minimumMs");
    // Qt sends the request again when the connection ends before a reply: the
    // close faults are armed for more than one attempt.
    QTest::newRow("cut after 1 MiB")
        << QJsonObject {{"kind", "close"}, {"after_bytes", 1 << 20}, {"count", 3}} << false
        << qint64(0);
    QTest::newRow("closed at once")
        << QJsonObject {{"kind", "close"}, {"count", 3}} << false << qint64(0);
    QTest::newRow("refused") << QJsonObject {{"kind", "status"}, {"status", 500}} << false
                             << qint64(0);
    QTest::newRow("stalled in the middle")
        << QJsonObject {{"kind", "stall"}, {"where", "middle"}, {"seconds", 1}} << true
        << qint64(900);
    // 2 MiB per second for a body of 3 MiB takes 1500 ms, of which the check asks 1400.
    QTest::newRow("throttled") << QJsonObject {{"kind", "throttle"}, {"rate", 2 << 20}} << true
                               << qint64(1400);
}

void ServicesFaultsTest::uploadFaults()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, stored);
    QFETCH(qint64, minimumMs);
    // A separate probe, so that logging in as distributor leaves the session of m_http alone.
    HttpProbe http(m_services);
    QVERIFY(http.authoriseDistributor());
    // Each row gets its own key, so no row can find a file that another one stored: "closed at
    // once" becomes "QD7-FAULT/closed-at-once.dat".
    const QString key =
        QStringLiteral("QD7-FAULT/%1.dat").arg(QTest::currentDataTag()).replace(' ', '-');
    // The slash in the key is encoded as %2F, which keeps the key one segment of the address. On
    // disk it separates folder and file again.
    const QString path = "/v004/put/" + QString::fromLatin1(QUrl::toPercentEncoding(key));
    fault.insert("path", "^/v004/put/");
    QVERIFY(m_services.armFault(fault));

    QElapsedTimer clock;
    clock.start();
    const HttpResult reply = http.put(path, QByteArray(3 << 20, 'u'));
    QCOMPARE(reply.status == 200, stored);
    // An upload that was cut or refused must not leave a partial file under its final name.
    QCOMPARE(QFile::exists(m_services.stateDir() + "/uploads/" + key), stored);
    QVERIFY2(clock.elapsed() >= minimumMs, qPrintable(QString::number(clock.elapsed())));
}

void ServicesFaultsTest::requestLog()
{
    QVERIFY(m_services.clearRequestLog());
    QCOMPARE(m_services.requestLog().size(), 0);
    QCOMPARE(m_http->get("/versions.xml?probe=1").status, 200);
    QCOMPARE(m_http->post("/apis/GetProducts.json", m_http->storeBody()).status, 200);
    QCOMPARE(m_http->get(m_chart, {{"x-Riridi-Range", rangeHeader(5, 9)}}).status, 200);

    // Entries stand in the order of the requests, and the checks below pick them by position.
    const QJsonArray log = m_services.requestLog();
    QCOMPARE(log.size(), 3);
    const QJsonObject feed = log[0].toObject();
    QCOMPARE(feed.value("method").toString(), QString("GET"));
    QCOMPARE(feed.value("path").toString(), QString("/versions.xml"));
    QCOMPARE(feed.value("query").toString(), QString("probe=1"));
    QCOMPARE(feed.value("status").toInt(), 200);
    // A request without a body has no "body" member, while a JSON body is logged as parsed values,
    // as the next entry shows.
    QVERIFY(!feed.contains("body"));

    const QJsonObject products = log[1].toObject();
    const QJsonObject headers = products.value("headers").toObject();
    QCOMPARE(headers.value("User-Agent").toString(),
             QString("QuillfinMapvaleWIN/2.430 services-test"));
    QCOMPARE(headers.value("Content-Type").toString(), QString("application/json"));
    QVERIFY(headers.value("Content-Length").toString().toInt() > 0);
    // Headers that were not sent are missing from the entry, not listed as empty.
    QVERIFY(!headers.contains("x-Riridi-Range"));
    // The session travels inside the JSON body and not as a cookie, hence the false "cookie"
    // below.
    QCOMPARE(products.value("body").toObject().value("session_id").toString(), m_http->sessionId());
    QCOMPARE(products.value("cookie").toBool(), false);

    const QJsonObject slice = log[2].toObject();
    QCOMPARE(slice.value("headers").toObject().value("x-Riridi-Range").toString(),
             QString("bytes=5-9"));
    QVERIFY(!slice.value("headers").toObject().contains("Content-Type"));

    // Control requests are not logged.
    QCOMPARE(m_services.requestLog().size(), 3);
}

void ServicesFaultsTest::controlNeedsTheOption()
{
    // A second fixture with the option off, because the shared one was started with its control
    // interface on.
    ServiceFixture services;
    ServiceFixture::Options options;
    options.faults = false;
    QVERIFY(services.start(options));
    HttpProbe http(services);
    // The addresses must answer like unknown ones, with 404, so a client cannot tell that such an
    // interface exists.
    for (const char *path : {"/_control/log", "/_control/faults", "/_control/catalogue"})
        QCOMPARE(http.get(path).status, 404);
    QCOMPARE(http.post("/_control/faults", {{"kind", "close"}}).status, 404);
    // Shows that the 404 replies come from the option and not from services that failed to start.
    QCOMPARE(http.get("/versions.xml").status, 200);
}

QTEST_GUILESS_MAIN(ServicesFaultsTest)
#include "ServicesFaultsTest.moc"
