// The upload run without a window: product folders sent to the stand-in services
// and created there by the engine on its worker thread, with the messages, the
// status line, the summary and the end the run tells its owner; a stop at each
// phase of a product; and a GUI thread that never waits for the run, also while the
// product form is open.
#include "DistributorSession.h"
#include "SanitizerBuild.h"
#include "UploadTree.h"

#include "common/Sha1Digest.h"
#include "ui/DialogDistributorProduct.h"
#include "ui/UploadRun.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The title each upload summary must carry; two of the tests compare it with the first half of a
// recorded message.
const QString StatusTitle = QStringLiteral("Upload Status");

// Builds the text a finished run has to report: a heading, one line per product and the total. For
// summary({"P1: uploaded"}, 1) that is "Upload successfully completed:", "P1: uploaded" and "Total
// products uploaded: 1", joined by line breaks. The total is passed in and not taken from the
// list, because a line such as "P2: uploaded earlier" does not count towards it.
QString summary(const QStringList &products, int uploaded, bool failed = false)
{
    return (failed ? QStringLiteral("Upload finished, but not every product could be uploaded:")
                   : QStringLiteral("Upload successfully completed:"))
           + '\n' + (products.isEmpty() ? QString() : products.join('\n') + '\n')
           + QStringLiteral("Total products uploaded: %1").arg(uploaded);
}

// How late a 10 ms timer on this thread fires: a thread that is never blocked shows
// a few milliseconds at most.
class Lateness : public QObject
{
public:
    Lateness()
    {
        // A coarse timer, the default, may shift its timeouts a little to group them, and that
        // would be counted here as lateness of the thread.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // A sample is the gap since the tick before, less the interval: a gap of 35 ms gives
            // 25. As the next gap starts at this late tick, one block of the thread is not counted
            // again in the samples after it. A tick that follows sooner than 10 ms gives a
            // negative sample.
            const qint64 now = m_clock.nsecsElapsed();
            m_late.append(double(now - m_last) / 1e6 - IntervalMs);
            m_last = now;
        });
    }
    // Begins a new measurement. The clock restarts at zero, so m_last has to go back to zero with
    // it, or the first gap would be reckoned from a time on the old clock.
    void start()
    {
        m_late.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start(IntervalMs);
    }
    // Keeps the samples, so that ticks() and percentile() can be read afterwards.
    void stop() { m_timer.stop(); }
    int ticks() const { return m_late.size(); }
    // Takes the nearest rank: the smallest sample that at least p percent of all samples do not
    // exceed. With 150 samples, p = 99 gives ceil(148.5) = 149, so index 148, and p = 100 gives
    // index 149, the maximum. The bound keeps p = 0, which would give index -1, inside the list.
    double percentile(double p) const
    {
        // Without samples the answer is 0, which looks like a perfect result. A caller that sets a
        // limit must check ticks() as well.
        if (m_late.isEmpty())
            return 0;
        // Sorts a copy, as the method is const and the samples stay in the order they were taken.
        QVector<double> sorted = m_late;
        std::sort(sorted.begin(), sorted.end());
        const int rank =
            qBound(0, int(std::ceil(p / 100.0 * sorted.size())) - 1, int(sorted.size()) - 1);
        return sorted.at(rank);
    }

private:
    // Used both to start the timer and to work out the lateness, so the two cannot drift apart.
    static constexpr int IntervalMs = 10;
    QTimer m_timer;
    QElapsedTimer m_clock;
    // The time of the last tick on m_clock, in nanoseconds; the samples in m_late are in
    // milliseconds.
    qint64 m_last = 0;
    QVector<double> m_late;
};

} // namespace

// Each test builds its product folders in m_tree, calls startSession() and starts m_run on the
// folder. The signals of the run fill the record fields below while waitForEnd() or another QTest
// wait lets the event loop turn, and the test then compares those records, the files that arrived
// and the request log of the services.
class UploadRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeRunOfTwoProducts();
    void invalidCollectionDoesNotStart();
    void summaryTellsWhatBecameOfEachProduct_data();
    void summaryTellsWhatBecameOfEachProduct();
    void serverTextInTheSummaryIsShownAsWritten();
    void stopAtEachPhase_data();
    void stopAtEachPhase();
    void guiThreadNeverWaitsForTheRun();

private:
    bool startSession(const QStringList &serviceArguments = QStringList());
    void makeRun();
    bool waitForEnd(int timeoutMs = 60000);
    QStringList texts() const;
    // Reads the prefix at the moment of the call: "QD7-" and "P1" give "QD7-P1". A test that
    // changes the prefix gets the server's folder name only after the run has written back the one
    // it was handed.
    QString sku(const QString &layerId) const { return m_session->user().skuPrefix + layerId; }
    void verifyUploaded(const QString &layerId);

    std::unique_ptr<DistributorSession> m_session;
    std::unique_ptr<UploadTree> m_tree;
    // Owned here: it is created without a parent in makeRun() and deleted there or in cleanup().
    UploadRun *m_run = nullptr;
    QList<QPair<QString, QString>> m_messages;
    QList<QPair<QString, QString>> m_problems;
    // Keeps the empty texts too, so that a test can see the status line being cleared after each
    // product.
    QStringList m_statuses;
    int m_productsStarted = 0;
    // The last value reported. A value above 0 tells stopAtEachPhase() that the body of a file is
    // on its way.
    double m_progress = 0;
    // A count and not a flag, so that a run which reports its end twice is noticed.
    int m_finished = 0;
};

void UploadRunTest::initTestCase()
{
    // Points the standard locations to test folders, so that the tests leave the settings and data
    // of the user alone.
    QStandardPaths::setTestModeEnabled(true);
}

// Runs before each data row as well as each plain test, so no record is carried from one row to
// the next. A failed check here keeps the test function from running.
void UploadRunTest::init()
{
    m_tree = std::make_unique<UploadTree>();
    QVERIFY(m_tree->isValid());
    m_messages.clear();
    m_problems.clear();
    m_statuses.clear();
    m_productsStarted = 0;
    m_progress = 0;
    m_finished = 0;
}

// Returns a bool because a QVERIFY in here would leave only this function; the caller wraps the
// call in QVERIFY to end the test. On failure no run is made, and m_run must not be used.
bool UploadRunTest::startSession(const QStringList &serviceArguments)
{
    m_session = std::make_unique<DistributorSession>();
    ServiceFixture::Options options;
    options.extraArgs = serviceArguments;
    if (!m_session->start(options))
        return false;
    makeRun();
    return true;
}

void UploadRunTest::makeRun()
{
    delete m_run;
    m_run = new UploadRun(m_session->users);
    // With this object as the context, the lambdas run in its thread even if a signal comes from
    // another, so the records need no lock. Deleting the run ends the connections.
    connect(m_run, &UploadRun::message, this, [this](QString title, QString body) {
        m_messages.append({title, body});
    });
    connect(m_run, &UploadRun::problem, this, [this](QString title, QString text) {
        m_problems.append({title, text});
    });
    connect(m_run, &UploadRun::statusChanged, this,
            [this](QString text) { m_statuses.append(text); });
    connect(m_run, &UploadRun::productStarted, this, [this] { ++m_productsStarted; });
    connect(m_run, &UploadRun::progressChanged, this, [this](double value) { m_progress = value; });
    connect(m_run, &UploadRun::finished, this, [this] { ++m_finished; });
}

void UploadRunTest::cleanup()
{
    // The run goes first, since it was built on the users of the session and reads the files of
    // the tree. This order also matters after a failed test, when the run may still be busy. If no
    // session was started the pointer is null and the delete does nothing.
    delete m_run;
    m_run = nullptr;
    m_session.reset();
    m_tree.reset();
}

// Waits with the event loop turning, so that signals from the worker can be delivered. It needs
// m_finished at 0 beforehand; a test that runs twice has to reset it in between.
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

// Compares each local file of the product, by digest, with its counterpart on the server. For the
// folder ".../P1", the file ".../P1/Shoalmap/a.dat" is cut to "Shoalmap/a.dat" and looked up under
// "QD7-P1/". A failed QCOMPARE leaves only this helper: the test counts as failed, but its next
// lines still run.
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
    // A wrong folder name would give the iterator nothing to visit, and the loop would pass
    // without a single comparison.
    QVERIFY(files > 0);
}

void UploadRunTest::wholeRunOfTwoProducts()
{
    QVERIFY(startSession());
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat", "P1/Shoalmap/sub/b.dat"}, 300 * 1024));
    QVERIFY(m_tree->add({"P2/maps/data.ss", "P2/maps/y.dat"}, 5000));
    QVERIFY(m_tree->writeCollection(
        "products.geojson", {UploadTree::feature("P1", -93.5, 47.25), UploadTree::feature("P2")}));
    // A prefix that must not survive: the run has to replace it with the one from the
    // authorisation, and verifyUploaded() below looks for the files under the new one.
    m_session->user().skuPrefix = QStringLiteral("STALE-");
    QVERIFY(m_run->start(m_tree->path()));
    QCOMPARE(m_run->state(), UploadRun::State::Running);
    QVERIFY(!m_run->start(m_tree->path())); // one run at a time
    QVERIFY(waitForEnd());

    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.first().first, StatusTitle);
    QCOMPARE(m_messages.first().second, summary({"P1: uploaded", "P2: uploaded"}, 2));
    QVERIFY(m_problems.isEmpty());
    QCOMPARE(m_productsStarted, 2);
    QCOMPARE(m_statuses, (QStringList {"Uploading product in P1", QString(),
                                       "Uploading product in P2", QString()}));
    // What the authorisation handed out reached the window's record.
    QCOMPARE(m_session->user().skuPrefix, QStringLiteral("QD7-"));
    verifyUploaded("P1");
    verifyUploaded("P2");
    // Exact counts: one activation and one store creation per product, so a step done twice fails
    // here.
    QCOMPARE(m_session->requests("POST", "/v004/activate").size(), 2);
    QCOMPARE(m_session->requests("POST", "/apis/CreateDistributorProducts").size(), 2);
    // The worker thread may end a little after the run reports its end, hence the retry.
    QTRY_VERIFY(!m_run->hasWorkerThread());
}

// A folder without files makes the whole collection invalid, although P1 alone would do. The
// problem is checked with no wait after start(), so it has to be reported before start() returns.
void UploadRunTest::invalidCollectionDoesNotStart()
{
    QVERIFY(startSession());
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat", "Empty/"}));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("P1")}));
    QVERIFY(!m_run->start(m_tree->path()));
    QCOMPARE(m_run->state(), UploadRun::State::Idle);
    QCOMPARE(m_problems.size(), 1);
    QCOMPARE(m_problems.first().first, QStringLiteral("Quillfin Distributor\u2122"));
    QCOMPARE(m_problems.first().second,
             QStringLiteral("Found problems:\nEmpty: Empty product folder!"));
    // A run that was refused has no end to report; the return value of start() already told the
    // owner.
    QCOMPARE(m_finished, 0);
    QVERIFY(!m_run->hasWorkerThread());
}

void UploadRunTest::summaryTellsWhatBecameOfEachProduct_data()
{
    QTest::addColumn<QJsonArray>("faults"); // armed before the second run
    QTest::addColumn<QStringList>("preUploaded"); // products of a first run
    QTest::addColumn<QStringList>("lines"); // of the second run's summary
    // Products created by the second run alone; those found on the server from the first run add
    // nothing.
    QTest::addColumn<int>("uploaded");
    QTest::addColumn<bool>("failed");

    QTest::newRow("all uploaded") << QJsonArray {} << QStringList {}
                                  << QStringList {"P1: uploaded", "P2: uploaded", "P3: uploaded"}
                                  << 3 << false;
    // Nothing is sent, so the total is 0, yet the heading is the one for success: a product
    // uploaded earlier is no failure.
    QTest::newRow("all uploaded earlier")
        << QJsonArray {} << QStringList {"P1", "P2", "P3"}
        << QStringList {"P1: uploaded earlier", "P2: uploaded earlier", "P3: uploaded earlier"} << 0
        << false;
    // Each fault meets one product: P1 sends its file and stops at the activation, while P3 is
    // refused at its file and never gets that far. P2 is there already, and the failure of P1 does
    // not keep the run from going on.
    QTest::newRow("some failed")
        << QJsonArray {QJsonObject {{"path", "^/v004/activate$"},
                                    {"kind", "status"},
                                    {"status", 500},
                                    {"message", "Activation failed"}},
                       QJsonObject {{"path", "^/v004/put/.*P3"},
                                    {"kind", "status"},
                                    {"status", 507},
                                    {"message", "Disk full"}}}
        << QStringList {"P2"}
        << QStringList {"P1: failed - the activation failed: Error 500: Activation failed",
                        "P2: uploaded earlier",
                        "P3: failed - file c.dat was not sent: Error 507: Disk full"}
        << 0 << true;
    // With P1 and P2 uploaded earlier, P3 is the one product left to reach the store creation. It
    // is activated by then, but still counts as failed and not in the total.
    QTest::newRow("uploaded, store creation failed")
        << QJsonArray {QJsonObject {{"path", "^/apis/CreateDistributorProducts$"},
                                    {"kind", "status"},
                                    {"status", 500},
                                    {"message", "Store is read-only"}}}
        << QStringList {"P1", "P2"}
        << QStringList {"P1: uploaded earlier", "P2: uploaded earlier",
                        "P3: failed - activated, but the store creation failed: Error 500: Store "
                        "is read-only"}
        << 0 << true;
}

void UploadRunTest::summaryTellsWhatBecameOfEachProduct()
{
    QFETCH(QJsonArray, faults);
    QFETCH(QStringList, preUploaded);
    QFETCH(QStringList, lines);
    QFETCH(int, uploaded);
    QFETCH(bool, failed);
    QVERIFY(startSession());
    const QStringList files {"P1/Shoalmap/a.dat", "P2/Shoalmap/b.dat", "P3/Shoalmap/c.dat"};
    for (const QString &file : files)
        QVERIFY(m_tree->add({file}, 20000));
    if (!preUploaded.isEmpty()) {
        // A first run with copies of those products alone puts them on the server.
        UploadTree first;
        QJsonArray features;
        QStringList done;
        for (const QString &layerId : preUploaded) {
            // The slash belongs to the search: "P2/" picks "P2/Shoalmap/b.dat".
            const QString file = files.filter(layerId + "/").first();
            // QFile::copy creates no folders, so "P2/Shoalmap" has to exist before the file is
            // copied.
            QVERIFY(first.addDirectory(QFileInfo(file).path()));
            QVERIFY(QFile::copy(m_tree->path(file), first.path(file)));
            features.append(UploadTree::feature(layerId));
            done << layerId + ": uploaded";
        }
        QVERIFY(first.writeCollection("products.geojson", features));
        QVERIFY(m_run->start(first.path()));
        QVERIFY(waitForEnd());
        QCOMPARE(m_messages.last().second, summary(done, done.size()));
        // Clears what the second part of the test reads. With m_finished left at 1, the next
        // waitForEnd() would not wait for the second run.
        m_messages.clear();
        m_statuses.clear();
        m_finished = 0;
    }
    QVERIFY(m_tree->writeCollection(
        "products.geojson",
        {UploadTree::feature("P1"), UploadTree::feature("P2"), UploadTree::feature("P3")}));
    // Armed only now, so that the faults cannot hit the first run.
    for (const QJsonValue &fault : faults)
        QVERIFY(m_session->services.armFault(fault.toObject()));
    QVERIFY(m_run->start(m_tree->path()));
    QVERIFY(waitForEnd());
    // last() must not be called on an empty list. The summary is the last message, as error
    // messages may come before it.
    QVERIFY(!m_messages.isEmpty());
    QCOMPARE(m_messages.last().first, StatusTitle);
    QCOMPARE(m_messages.last().second, summary(lines, uploaded, failed));
}

void UploadRunTest::serverTextInTheSummaryIsShownAsWritten()
{
    QVERIFY(startSession());
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat"}, 20000));
    QVERIFY(m_tree->writeCollection("products.geojson", {UploadTree::feature("P1")}));
    QVERIFY(m_session->services.armFault({{"path", "^/v004/put/"},
                                          {"kind", "status"},
                                          {"status", 507},
                                          {"message", "<a href=\"http://x\">Disk</a> full"}}));
    QVERIFY(m_run->start(m_tree->path()));
    QVERIFY(waitForEnd());
    // The error box and the summary: markup from the server reads as the characters
    // the server sent (a box shows its text as rich text when it looks like markup).
    const QString markup = QStringLiteral("<a href=\"http://x\">Disk</a> full");
    QCOMPARE(m_messages.size(), 2);
    for (const auto &message : qAsConst(m_messages)) {
        const bool rich = Qt::mightBeRichText(message.second);
        // Turns rich text into what a reader sees. Escaped markup comes back as the characters "<a
        // href=...", while a tag sent on unescaped would vanish, leave "Disk full" and fail the
        // check.
        const QString shown =
            rich ? QTextDocumentFragment::fromHtml(message.second).toPlainText() : message.second;
        QVERIFY2(shown.contains(markup), qPrintable(message.second));
    }
}

void UploadRunTest::stopAtEachPhase_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QJsonObject>("fault"); // holds the run in that phase
    QTest::addColumn<QStringList>("notAfter"); // requests that must not follow the stop

    // Holds the answer for 20 seconds, far beyond the 5 seconds a stop may take, so a stop that
    // waited for the server would be caught.
    const auto stall = [](const QString &path) {
        return QJsonObject {
            {"path", path}, {"kind", "stall"}, {"seconds", 20}, {"where", "before"}};
    };
    QTest::newRow("authorisation") << "auth" << stall("^/v004/auth$")
                                   << QStringList {"/v004/check_sku", "/v004/size/", "/v004/put/"};
    QTest::newRow("SKU check") << "check_sku" << stall("^/v004/check_sku$")
                               << QStringList {"/v004/size/", "/v004/put/", "/v004/activate"};
    // Slowed down and not held, because the test waits for some progress before it stops the run.
    QTest::newRow("mid-body") << "put"
                              << QJsonObject {{"path", "^/v004/put/"},
                                              {"kind", "throttle"},
                                              {"rate", 2 * 1024 * 1024}}
                              << QStringList {"/v004/activate", "/apis/CreateDistributorProducts"};
    QTest::newRow("activation") << "activate" << stall("^/v004/activate$")
                                << QStringList {"/apis/Login", "/apis/CreateDistributorProducts"};
    // Needs no fault: the open form itself holds the run until it is answered.
    QTest::newRow("form open") << "form" << QJsonObject {}
                               << QStringList {"/v004/size/", "/v004/put/", "/v004/activate"};
}

void UploadRunTest::stopAtEachPhase()
{
    QFETCH(QString, phase);
    QFETCH(QJsonObject, fault);
    QFETCH(QStringList, notAfter);
    QVERIFY(startSession());
    // Large enough to be still on its way when the throttled row stops the run. P2 is there to
    // show that no further product is begun.
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat"}, 16 * 1024 * 1024));
    QVERIFY(m_tree->add({"P2/Shoalmap/b.dat"}, 1000));
    // Lacks properties the run needs, so the product form opens for P1.
    const QJsonObject incomplete = UploadTree::feature(
        "P1", QJsonObject {{"Lake_Name", "One"}},
        QJsonObject {{"type", "Point"}, {"coordinates", QJsonArray {-90.5, 47.0}}});
    QVERIFY(m_tree->writeCollection(
        "c.geojson",
        {phase == "form" ? incomplete : UploadTree::feature("P1"), UploadTree::feature("P2")}));
    if (!fault.isEmpty())
        QVERIFY(m_session->services.armFault(fault));
    QVERIFY(m_session->services.clearRequestLog());
    // The run deletes the form once it closes: a guarded pointer.
    QPointer<DialogDistributorProduct> form;
    // Remembers that there was a form, since the guarded pointer goes back to null once the form
    // is deleted.
    bool formOpened = false;
    connect(m_run, &UploadRun::formOpened, this, [&](DialogDistributorProduct *opened) {
        form = opened;
        formOpened = true;
    });
    QVERIFY(m_run->start(m_tree->path()));

    // In the phase: its request has reached the server (or the form is open).
    if (phase == QLatin1String("form")) {
        QTRY_VERIFY_WITH_TIMEOUT(form && form->isVisible(), 20000);
    } else if (phase == QLatin1String("put")) {
        QTRY_VERIFY_WITH_TIMEOUT(m_progress > 0, 20000);
    } else {
        // The phase is also the end of the request path: "check_sku" waits for a POST to
        // /v004/check_sku. The authorisation alone is a PUT.
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_session->requests(phase == "auth" ? "PUT" : "POST", "/v004/" + phase).isEmpty(),
            20000);
    }
    QElapsedTimer clock;
    clock.start();
    m_run->stop();
    // Checked straight after stop(), which therefore asks for the end and does not wait for it.
    QCOMPARE(m_run->state(), UploadRun::State::Stopping);
    // Waits longer than the 5 seconds allowed, so that a slow stop fails on the next line with its
    // time shown.
    QVERIFY(waitForEnd(10000));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(m_messages.isEmpty()); // no summary, no error
    QVERIFY(!m_run->form());
    if (formOpened)
        QTRY_VERIFY(!form || !form->isVisible());
    QTRY_VERIFY(!m_run->hasWorkerThread());

    // Nothing after the stop: no next step of this product, no next product.
    QTest::qWait(300);
    for (const QString &path : notAfter) {
        // The lists hold paths only, so each is looked for under all three methods.
        for (const char *method : {"GET", "PUT", "POST"})
            QVERIFY2(m_session->requests(method, path).isEmpty(), qPrintable(path));
    }
    QVERIFY(m_session->requests("PUT", "/v004/put/" + sku("P2")).isEmpty());
    if (phase == QLatin1String("put")) {
        // The body was cut: the server kept nothing of it.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_session->requests("PUT", "/v004/put/").first().toObject().value("status").toInt()
                != 0,
            10000);
        QCOMPARE(
            m_session->requests("PUT", "/v004/put/").first().toObject().value("status").toInt(),
            400);
        QVERIFY(!QFile::exists(m_session->uploadedPath(sku("P1") + "/Shoalmap/a.dat")));
    }
}

void UploadRunTest::guiThreadNeverWaitsForTheRun()
{
    // A 256 MiB product, then one whose form opens; the 10 ms timer runs all along.
    QVERIFY(startSession());
    QVERIFY(m_tree->add({"Big/Shoalmap/big.dat"}, 256 * 1024 * 1024));
    QVERIFY(m_tree->add({"Form/Shoalmap/f.dat"}, 1000));
    // The centroids are given, so "Ok" can settle the point without any typing, but enough is
    // missing for the form to open.
    const QJsonObject incomplete = UploadTree::feature(
        "Form", QJsonObject {{"Lake_Name", "Form"}, {"CentroidX", "-90.5"}, {"CentroidY", "47"}},
        QJsonObject {{"type", "Point"}, {"coordinates", QJsonArray {-90.5, 47.0}}});
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("Big"), incomplete}));

    Lateness run;
    // A second meter for the form alone. Ten late ticks among 2000 would leave the p99 of the
    // whole run untouched; among 50 they decide it.
    Lateness whileFormOpen;
    // Only tells afterwards that a form was opened. The run deletes the form, so this pointer must
    // not be followed then.
    DialogDistributorProduct *form = nullptr;
    connect(m_run, &UploadRun::formOpened, this, [&](DialogDistributorProduct *opened) {
        form = opened;
        // Once it is up (building and painting the form is the GUI thread's own
        // work), the user reads it a moment, then presses Ok: the SKU check runs on
        // the worker while the form stays open.
        QTimer::singleShot(100, opened, [&] { whileFormOpen.start(); });
        // The form is the context of both timers, so neither fires once it is gone. About half a
        // second lies between them, enough for the tick count asked for below.
        QTimer::singleShot(600, opened, [opened] {
            QTest::mouseClick(opened->findChild<QPushButton *>("pushButton_ok"), Qt::LeftButton);
        });
        connect(opened, &QDialog::finished, this, [&] { whileFormOpen.stop(); });
    });
    // Started before the run, so that the time start() itself takes on this thread is measured
    // too.
    run.start();
    QVERIFY(m_run->start(m_tree->path()));
    QVERIFY(waitForEnd(240000));
    run.stop();
    QVERIFY(form);
    QCOMPARE(m_messages.last().second, summary({"Big: uploaded", "Form: uploaded"}, 2));

    qInfo("timer lateness during the run: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%d ticks); "
          "while the form was open: p99 %.1f ms, max %.1f ms (%d ticks)",
          run.percentile(50), run.percentile(99), run.percentile(100), run.ticks(),
          whileFormOpen.percentile(99), whileFormOpen.percentile(100), whileFormOpen.ticks());
    // Too few ticks would make the percentiles meaningless, and with none they would be 0 and
    // pass.
    QVERIFY(run.ticks() > 100);
    QVERIFY(whileFormOpen.ticks() > 20);
    if (builtWithSanitizers())
        QSKIP("Sanitizer builds run many times slower; the run itself was checked");
    // The limit is on p99 and not on the maximum, so that a rare hiccup of the machine does not
    // fail the test.
    QVERIFY2(run.percentile(99) < 50, qPrintable(QString::number(run.percentile(99))));
    QVERIFY2(whileFormOpen.percentile(99) < 50,
             qPrintable(QString::number(whileFormOpen.percentile(99))));
}

QTEST_MAIN(UploadRunTest)
#include "tst_UploadRun.moc"
