// Signing in against the stand-in store, the failures the user sees, and the
// automatic sign-in after a session ends.

#include "MessageBoxAnswerer.h"
#include "NetTestSupport.h"
#include "ServiceFixture.h"
#include "net/PasswordDigest.h"

#include <QMessageBox>
#include <QNetworkReply>
#include <QtConcurrent>
#include <QtTest>

// Counts the message boxes shown by the GUI thread: an application event filter
// sees the events of that thread's objects only.
class GuiThreadBoxCounter : public QObject
{
public:
    // An application-wide filter works only if it lives on the same thread as the application
    // object, so the counter has to be made on the main thread, once qApp exists.
    GuiThreadBoxCounter() { qApp->installEventFilter(this); }
    ~GuiThreadBoxCounter() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The child widgets of a box get Show events too, but fail the cast, so one opened box
        // counts once. A box hidden and shown again would count twice.
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched))
            ++shown;
        // False hands the event on to the box; true would swallow it.
        return false;
    }

    // Raised in the filter and read by the test, both on the GUI thread, so it needs no lock.
    int shown = 0;
};

// The tests share one set of running servers, but each makes its own ServiceClient, so sessions
// and stored credentials do not carry over from one test to the next. A test arms a fault, makes
// its recorders, sends the request, then compares the result with the boxes, the log lines and
// what the servers received.
class SignInTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Qt Test pairs the two slots by name and runs the second once per row of the first; renaming
    // only one leaves QFETCH without its columns.
    void signInStoresSession_data();
    void signInStoresSession();
    void signInErrorStatusShowsMessage_data();
    void signInErrorStatusShowsMessage();
    void signInWithServerDown();

    void expiredSessionSignsInAgainAndRepeats_data();
    void expiredSessionSignsInAgainAndRepeats();
    void renewalFailureEndsRequest();
    void storeAlwaysExpiringIsBounded();
    void signInAlwaysExpiringIsBounded();
    void signInAnswered401WithoutStoredCredentialsShowsBox();

    void secretsNeverReachTheLog();
    void workerThreadMessagesShowOnGuiThread();

private:
    // Faults armed here and requests logged here outlive the test that caused them, until init()
    // clears them.
    ServiceFixture m_services;
};

void SignInTest::initTestCase()
{
    // Resources linked in from a static library may not register themselves; this does it by hand.
    Q_INIT_RESOURCE(resources);
    // When this fails, Qt Test runs none of the test functions.
    QVERIFY(m_services.start());
}

// Runs before each test and each data row. storeAlwaysExpiringIsBounded() arms a fault for 1000
// requests and uses up at most 5; without the clearing, the rest would stay armed for later tests.
void SignInTest::init()
{
    QVERIFY(m_services.clearFaults());
    QVERIFY(m_services.clearRequestLog());
}

void SignInTest::signInStoresSession_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("distributor");
    QTest::newRow("owner") << ServiceFixture::ownerEmail << ServiceFixture::ownerPassword << false;
    QTest::newRow("distributor") << ServiceFixture::distributorEmail
                                 << ServiceFixture::distributorPassword << true;
}

void SignInTest::signInStoresSession()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, distributor);
    ServiceClient client(m_services);
    MessageBoxAnswerer boxes;

    QCOMPARE(client.connections->login(ServiceClient::credentials(email, password)), 0);

    QCOMPARE(boxes.count(), 0);
    QVERIFY(!client.user->sessionId.isEmpty());
    QCOMPARE(client.user->distributor, distributor);
    // The row's flag doubles as the expected presence of the token: both parts filled for the
    // distributor, both empty for the owner.
    QCOMPARE(!client.user->tokenData.isEmpty(), distributor);
    QCOMPARE(!client.user->tokenSignature.isEmpty(), distributor);

    const QJsonArray logins = requestsTo(m_services.requestLog(), "POST", "^/apis/Login$");
    QCOMPARE(logins.size(), 1);
    const QJsonObject request = logins.at(0).toObject();
    QCOMPARE(request.value("status").toInt(), 200);
    // The whole body is compared, so an added field fails here just as a missing one does. The
    // password travels as its digest, not as typed.
    QCOMPARE(request.value("body").toObject(), (QJsonObject {{"email", email},
                                                             {"password", passwordDigest(password)},
                                                             {"api_key", client.user->apiKey}}));
    const QJsonObject headers = request.value("headers").toObject();
    QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("application/json"));
    // A missing header converts to 0 and fails as well.
    QVERIFY(headers.value("Content-Length").toString().toInt() > 0);
}

void SignInTest::signInErrorStatusShowsMessage_data()
{
    // A row holds only what differs between the faults; the test adds the path and the kind.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("text");
    QTest::newRow("server message")
        << QJsonObject {{"status", 500}, {"message", "The store is being serviced"}}
        << "Error 500: The store is being serviced";
    QTest::newRow("no message") << QJsonObject {{"status", 500}} << "Error 500: Error Logging In";
    QTest::newRow("not json") << QJsonObject {{"status", 500}, {"body", "<html>oops</html>"}}
                              << "Error 500: Error Logging In";
    // Written to the log as it is, this body would produce a second line starting with "Status
    // Code:", which the count at the end of the test would catch.
    QTest::newRow("lines in the body")
        << QJsonObject {{"status", 500}, {"body", "first\nStatus Code: 200\r\nlast"}}
        << "Error 500: Error Logging In";
}

void SignInTest::signInErrorStatusShowsMessage()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, text);
    fault.insert("path", "^/apis/Login$");
    fault.insert("kind", "status");
    QVERIFY(m_services.armFault(fault));
    ServiceClient client(m_services);
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    const int result = client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword);

    // The result is Qt's error number, not the HTTP status: a 500 comes back as
    // InternalServerError, which is 401 in Qt's enum and has nothing to do with HTTP 401. The box
    // and the log show the 500.
    QCOMPARE(result, int(QNetworkReply::InternalServerError));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Internal Server Error"));
    QCOMPARE(boxes.last().text, text);
    QVERIFY(client.user->sessionId.isEmpty());
    QVERIFY(log.contains("Status Code: 500"));
    QVERIFY(log.contains("Status Message: Internal Server Error"));
    QVERIFY(log.contains(
        QStringLiteral("Error Code: %1").arg(int(QNetworkReply::InternalServerError))));
    QCOMPARE(log.linesContaining("Error logging in:").size(), 1);
    // A reply's text never starts a log line of its own.
    int statusLines = 0;
    for (const QString &line : log.lines())
        statusLines += line.startsWith("Status Code:") ? 1 : 0;
    QCOMPARE(statusLines, 1);
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains('\n') && !line.contains('\r'), qPrintable(line));
}

void SignInTest::signInWithServerDown()
{
    // A fixture of its own, because stopping the shared one would take the servers away from the
    // tests that follow. The client is made while it still runs and the servers stop afterwards,
    // so the sign-in goes to an address where nobody listens any more.
    ServiceFixture stopped;
    QVERIFY(stopped.start({}));
    ServiceClient client(stopped);
    stopped.stop();
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    const int result = client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword);

    // Without an HTTP status the result is -99, and Qt's error number appears only in the box:
    // ConnectionRefusedError is 1, so the text reads "Error 1: Error Logging In".
    QCOMPARE(result, -99);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(
        boxes.last().text,
        QStringLiteral("Error %1: Error Logging In").arg(QNetworkReply::ConnectionRefusedError));
    QVERIFY(log.contains("LoginRequest: Status does not seem to be Valid - QVariant(Invalid)"));
}

// The path serves three purposes: it arms the fault, selects the call to make and finds the
// attempts in the request log. The name at the start of the log line need not match the path: the
// permit request logs as RequestCertificate.
void SignInTest::expiredSessionSignsInAgainAndRepeats_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");
    QTest::newRow("plotter models")
        << "^/apis/GetPlotterModels.json$"
        << "GetPlotterModels: Invalid Session! Trying to login automatically";
    QTest::newRow("products") << "^/apis/GetProducts.json$"
                              << "GetProduct: Invalid Session! Trying to login automatically";
    QTest::newRow("permit") << "^/apis/GetPermit.json$"
                            << "RequestCertificate: Invalid Session! Trying to login automatically";
    QTest::newRow("activation")
        << "^/apis/Activate.json$"
        << "Activate Product: Invalid Session! Trying to login automatically";
}

void SignInTest::expiredSessionSignsInAgainAndRepeats()
{
    QFETCH(QString, path);
    QFETCH(QString, line);
    ServiceClient client(m_services);
    QCOMPARE(client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword), 0);
    QCOMPARE(client.connections->getProducts(), 0);
    QVERIFY(!client.user->products.isEmpty());
    // Taken before the fault is armed, since the activation and permit rows need a product to work
    // on.
    const product_ptr product = client.user->products.first();
    client.user->cardIdentity = QStringLiteral("CARD-0001");
    // A permit is for a card the product was activated for.
    if (path.contains("GetPermit"))
        QCOMPARE(client.connections->activate(product), 0);
    // The automatic sign-in replaces the user's session, so the old one is kept for comparing.
    const QString firstSession = client.user->sessionId;
    // Clearing and arming come after the preparation: the getProducts() and activate() calls above
    // would otherwise use up the fault meant for the request under test, and be counted among its
    // attempts.
    QVERIFY(m_services.clearRequestLog());
    QVERIFY(m_services.armFault({{"path", path}, {"kind", "expire_session"}}));
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    int result = -1;
    // The last branch takes every path not named before it, so a new row needs a branch of its own
    // or it will run the activation.
    if (path.contains("GetPlotterModels")) {
        PlotterList models;
        result = client.connections->getPlotterModels(models);
        QVERIFY(!models.isEmpty());
    } else if (path.contains("GetProducts")) {
        result = client.connections->getProducts();
    } else if (path.contains("GetPermit")) {
        result = client.connections->getPermit(product);
        QVERIFY(!product->productFiles.isEmpty());
    } else {
        result = client.connections->activate(product);
        QVERIFY(product->activated);
    }

    QCOMPARE(result, 0);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(log.count(line), 1);
    QVERIFY(client.user->sessionId != firstSession);

    const QJsonArray log2 = m_services.requestLog();
    const QJsonArray attempts = requestsTo(log2, "POST", path);
    QCOMPARE(attempts.size(), 2);
    QCOMPARE(attempts.at(0).toObject().value("status").toInt(), 401);
    QCOMPARE(attempts.at(1).toObject().value("status").toInt(), 200);
    const QStringList order = requestLines(log2);
    // Dropping the leading "^" lets the method go in front: "^/apis/GetProducts.json$" becomes
    // "^POST /apis/GetProducts.json$". This finds the first attempt, and the entry right after it
    // must be the sign-in.
    const int first = order.indexOf(QRegularExpression("^POST " + path.mid(1)));
    QCOMPARE(order.at(first + 1), QStringLiteral("POST /apis/Login"));

    // The same request again, now with the new session.
    QJsonObject before = attempts.at(0).toObject().value("body").toObject();
    QJsonObject after = attempts.at(1).toObject().value("body").toObject();
    QCOMPARE(before.value("session_id").toString(), firstSession);
    QCOMPARE(after.value("session_id").toString(), client.user->sessionId);
    // With the session taken out, the rest of both bodies must be equal.
    before.remove("session_id");
    after.remove("session_id");
    QCOMPARE(after, before);
}

void SignInTest::renewalFailureEndsRequest()
{
    // The session ends and the stored password no longer works: the request gives
    // up with the expired session's error instead of repeating.
    ServiceClient client(m_services);
    QCOMPARE(client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword), 0);
    // Replaced only after the real sign-in, because the automatic one reads the credentials stored
    // here.
    client.user->credentials = ServiceClient::credentials(ServiceFixture::ownerEmail, "wrong");
    QVERIFY(m_services.armFault(
        {{"path", "^/apis/GetPlotterModels.json$"}, {"kind", "expire_session"}}));
    // Armed after the first sign-in too, which it would otherwise have refused.
    QVERIFY(m_services.armFault(
        {{"path", "^/apis/Login$"}, {"kind", "status"}, {"status", 403}, {"message", "Denied"}}));
    MessageBoxAnswerer boxes;

    PlotterList models;
    // The result belongs to the expired request (401, AuthenticationRequiredError), not to the
    // sign-in refused with 403.
    QCOMPARE(client.connections->getPlotterModels(models),
             int(QNetworkReply::AuthenticationRequiredError));

    QVERIFY(models.isEmpty());
    QCOMPARE(boxes.count(), 1); // the failed sign-in's own message
    QCOMPARE(boxes.last().text, QStringLiteral("Error 403: Denied"));
    QCOMPARE(requestsTo(m_services.requestLog(), "POST", "^/apis/GetPlotterModels.json$").size(),
             1);
}

void SignInTest::storeAlwaysExpiringIsBounded()
{
    ServiceClient client(m_services);
    QCOMPARE(client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword), 0);
    QVERIFY(m_services.clearRequestLog());
    // Only the models request keeps failing; signing in still works, so each renewal succeeds and
    // just the limit on repetitions can end the call. The count is far above that limit, so the
    // fault cannot run out first.
    QVERIFY(m_services.armFault({{"path", "^/apis/GetPlotterModels.json$"},
                                 {"kind", "status"},
                                 {"status", 401},
                                 {"count", 1000}}));
    MessageBoxAnswerer boxes;

    PlotterList models;
    QCOMPARE(client.connections->getPlotterModels(models),
             int(QNetworkReply::AuthenticationRequiredError));

    QVERIFY(models.isEmpty());
    const QJsonArray log = m_services.requestLog();
    const int attempts = requestsTo(log, "POST", "^/apis/GetPlotterModels.json$").size();
    const int signIns = requestsTo(log, "POST", "^/apis/Login$").size();
    // The range leaves the exact limit open: at least one repetition, at most five attempts.
    QVERIFY2(attempts >= 2 && attempts <= 5, qPrintable(QString::number(attempts)));
    // The last 401 is not followed by another sign-in: 3 attempts would mean 2 sign-ins. The
    // sign-in made in preparation is not counted, as the request log was cleared after it.
    QCOMPARE(signIns, attempts - 1);
}

void SignInTest::signInAlwaysExpiringIsBounded()
{
    // A sign-in answered 401 signs in again with the stored credentials; a store
    // that keeps answering 401 must not keep the client busy for ever.
    ServiceClient client(m_services);
    // Set directly, without signing in, and different from the credentials passed to login()
    // below, so the email in each request tells which of the two was used.
    client.user->credentials =
        ServiceClient::credentials(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword);
    QVERIFY(m_services.armFault(
        {{"path", "^/apis/Login$"}, {"kind", "status"}, {"status", 401}, {"count", 1000}}));
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    QCOMPARE(client.connections->login(ServiceClient::credentials("someone@else.example", "x")),
             int(QNetworkReply::AuthenticationRequiredError));

    const QJsonArray logins = requestsTo(m_services.requestLog(), "POST", "^/apis/Login$");
    QVERIFY2(logins.size() >= 2 && logins.size() <= 5, qPrintable(QString::number(logins.size())));
    // Each 401 writes the line, the last one included, so there are as many lines as requests.
    QCOMPARE(log.count("LoginRequest: Invalid Session! Trying to login automatically"),
             logins.size());
    // The repetitions use the stored credentials.
    QCOMPARE(logins.at(0).toObject().value("body").toObject().value("email").toString(),
             QStringLiteral("someone@else.example"));
    QCOMPARE(logins.at(1).toObject().value("body").toObject().value("email").toString(),
             ServiceFixture::ownerEmail);
}

void SignInTest::signInAnswered401WithoutStoredCredentialsShowsBox()
{
    // Nobody has signed in yet, so there is nothing to sign in again with: the 401
    // is told like any other refusal, with the error lines in the log.
    ServiceClient client(m_services);
    // The case depends on this: with stored credentials a 401 leads to repeated sign-ins, as in
    // signInAlwaysExpiringIsBounded().
    QVERIFY(client.user->credentials.isEmpty());
    QVERIFY(m_services.armFault({{"path", "^/apis/Login$"},
                                 {"kind", "status"},
                                 {"status", 401},
                                 {"message", "Wrong password"}}));
    MessageBoxAnswerer boxes;
    NetLogRecorder log;

    QCOMPARE(client.signIn(ServiceFixture::ownerEmail, "not the password"),
             int(QNetworkReply::AuthenticationRequiredError));

    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("Unauthorized"));
    QCOMPARE(boxes.last().text, QStringLiteral("Error 401: Wrong password"));
    // One request: the refused sign-in was not repeated.
    QCOMPARE(requestsTo(m_services.requestLog(), "POST", "^/apis/Login$").size(), 1);
    // Plain values and the error's number.
    QVERIFY(log.contains("Status Code: 401"));
    QVERIFY(log.contains("Status Message: Unauthorized"));
    QVERIFY(log.contains(
        QStringLiteral("Error Code: %1").arg(int(QNetworkReply::AuthenticationRequiredError))));
}

void SignInTest::secretsNeverReachTheLog()
{
    // Made before the client, so that lines from the first sign-in are recorded too.
    NetLogRecorder log;
    MessageBoxAnswerer boxes;
    ServiceClient client(m_services);
    QCOMPARE(client.signIn(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword),
             0);
    const QString firstSession = client.user->sessionId;
    // An ended session, an error reply and a failed sign-in all write log lines.
    QVERIFY(
        m_services.armFault({{"path", "^/apis/GetProducts.json$"}, {"kind", "expire_session"}}));
    QCOMPARE(client.connections->getProducts(), 0);
    QVERIFY(m_services.armFault(
        {{"path", "^/apis/GetPlotterModels.json$"}, {"kind", "status"}, {"status", 500}}));
    PlotterList models;
    QVERIFY(client.connections->getPlotterModels(models) != 0);
    QVERIFY(m_services.armFault({{"path", "^/apis/Login$"}, {"kind", "status"}, {"status", 500}}));
    QVERIFY(client.signIn(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword)
            != 0);
    // This request deals with the upload token, so its log lines are searched as well.
    QCOMPARE(
        client.connections->requestUploadAuthentication(Connections::tokenDocument(*client.user)),
        0);

    // An empty log would pass the search below without proving anything.
    QVERIFY(!log.lines().isEmpty());
    // Both sessions are listed, since the renewal during getProducts() replaced the first.
    const QStringList secrets {passwordDigest(ServiceFixture::distributorPassword),
                               ServiceFixture::distributorPassword,
                               firstSession,
                               client.user->sessionId,
                               client.user->apiKey,
                               client.user->tokenData,
                               client.user->tokenSignature};
    for (const QString &secret : secrets) {
        // A value that was never filled in would prove nothing, so each has to hold text before
        // the log is searched for it.
        QVERIFY(!secret.isEmpty());
        QVERIFY2(log.linesContaining(secret).isEmpty(),
                 qPrintable(log.linesContaining(secret).join('\n')));
    }
}

void SignInTest::workerThreadMessagesShowOnGuiThread()
{
    // A download worker makes its own client on its own thread; its message boxes
    // must still open on the GUI thread, and the request must not wait for them.
    QVERIFY(m_services.armFault({{"path", "^/apis/Login$"}, {"kind", "status"}, {"status", 500}}));
    MessageBoxAnswerer boxes;
    GuiThreadBoxCounter guiBoxes; // sees only widgets of the GUI thread
    // The client is made inside the lambda so that its objects belong to the worker thread. This
    // thread leaves m_services alone until the worker is done.
    QFuture<int> worker = QtConcurrent::run([this] {
        ServiceClient client(m_services);
        return client.signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword);
    });
    // Waits with the event loop running. Blocking on the future instead would keep the GUI thread
    // from opening the box.
    QTRY_VERIFY(worker.isFinished());
    QCOMPARE(worker.result(), int(QNetworkReply::InternalServerError));
    // The worker does not wait for its box, which may therefore open only after the future has
    // finished.
    QVERIFY(boxes.waitForCount(1));
    QCOMPARE(boxes.last().text, QStringLiteral("Error 500: Error Logging In"));
    QCOMPARE(guiBoxes.shown, 1);
}

// Creates the application object before the tests run; the message boxes and qApp depend on it.
QTEST_MAIN(SignInTest)
#include "tst_SignIn.moc"
