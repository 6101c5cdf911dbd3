// The distributor's upload run in the main window, end to end against the stand-in
// services with temporary upload folders: listing, validation, whole runs checked on
// the server, files the server holds already, the product form, SKUs uploaded
// earlier, a failed authorisation, a transfer cut mid-file and closing mid-upload.
#include "DistributorSession.h"
#include "MessageBoxAnswerer.h"
#include "UploadTree.h"

#include "app/AppSettings.h"
#include "common/Sha1Digest.h"
#include "ui/DialogDistributorProduct.h"
#include "ui/MainWindow.h"
#include "ui/ProductTableModel.h"
#include "ui/ProductTableView.h"
#include "upload/Uploader.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace {

const QString StatusTitle = QStringLiteral("Upload Status");

// The run's summary: a line per product, then the total.
QString summary(const QStringList &products, int uploaded, bool failed = false)
{
    // With the lines "P1: uploaded" and "P2: uploaded" and a total of 2, this gives the heading,
    // the two product lines and "Total products uploaded: 2", each on its own line. An empty list
    // adds no blank line between heading and total.
    return (failed ? QStringLiteral("Upload finished, but not every product could be uploaded:")
                   : QStringLiteral("Upload successfully completed:"))
           + "\n" + (products.isEmpty() ? QString() : products.join('\n') + '\n')
           + QStringLiteral("Total products uploaded: %1").arg(uploaded);
}
const QString UploadCloseQuestion = QStringLiteral(
    "An upload is running. Stop it? What is sent stays on the server; start again to continue.");

// A file that cannot be opened reads as an empty array, so a missing remote copy still differs
// from a local file that has content.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The Feature inside a product document (bare, or wrapped for the store).
QJsonObject featureOf(const QJsonObject &document)
{
    // Activation requests carry the collection itself, while store requests hold it under
    // "products". A document with no features gives an empty object here rather than an error,
    // because first() of an empty array is an undefined value.
    const QJsonObject collection =
        document.contains("products") ? document.value("products").toObject() : document;
    return collection.value("features").toArray().first().toObject();
}

// Takes a whole request log entry, not a bare document: the product document is its "body". The
// result is an empty string if any level on the way down is absent, so a comparison with the
// expected SKU then fails.
QString layerIdOf(const QJsonObject &request)
{
    return featureOf(request.value("body").toObject())
        .value("properties")
        .toObject()
        .value("LayerID")
        .toString();
}

// Answers the product form, one step per showing: each step edits the form and
// presses a button; the form may stay open (a box explains why) for the next step.
class FormSteps
{
public:
    using Step = std::function<void(QDialog *form)>;

    // The handler registered here captures this object, so the steps must stay alive for as long
    // as the answerer may still meet a dialog. The tests add their steps before starting the run,
    // since a form that opens with no step left is rejected.
    explicit FormSteps(MessageBoxAnswerer &answerer)
    {
        answerer.setDialogHandler([this](QDialog *dialog) {
            // A form waiting for its SKU check gets its next step once answered.
            auto *form = qobject_cast<DialogDistributorProduct *>(dialog);
            // The handler can be called repeatedly for one open form. m_busy covers the time from
            // scheduling a step until it returns; without it, one showing could use up several
            // steps. A form still waiting for its SKU answer is left for a later call.
            if (!form || m_busy || form->isCheckingSku())
                return;
            // A form with no step left is rejected so that the run can go on instead of waiting
            // for input. Moving m_next past the end makes the surplus visible: with three steps
            // added, taken() returns at least 4 and the test's comparison with 3 fails.
            if (m_next >= m_steps.size()) {
                qWarning("The product form opened once more than expected");
                ++m_next;
                QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
                return;
            }
            m_busy = true;
            // The index moves on before the step runs, so taken() counts steps that were
            // scheduled. The step is copied, which keeps the callable valid until the timer fires.
            const Step step = m_steps.at(m_next++);
            // Pressed from the form's own event loop, so boxes it opens are answered.
            QTimer::singleShot(0, dialog, [this, step, dialog] {
                // A step that presses OK may open a message box and return only after it has been
                // answered. m_busy stays set through that nested event loop, so the next step
                // waits until this one is really over.
                step(dialog);
                m_busy = false;
            });
        });
    }

    void add(const Step &step) { m_steps.append(step); }
    // Also counts forms that opened after the steps ran out, so comparing it with the number of
    // steps added detects both too few and too many showings.
    int taken() const { return m_next; }

    static void set(QDialog *form, const char *field, const QString &text)
    {
        // The field is looked up by object name and must exist, since the pointer is used without
        // a check. setText() emits textChanged() but not textEdited(), unlike typing.
        form->findChild<QLineEdit *>(QLatin1String(field))->setText(text);
    }
    static void press(QDialog *form, const char *button)
    {
        QTest::mouseClick(form->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    }

private:
    QList<Step> m_steps;
    int m_next = 0;
    bool m_busy = false;
};

} // namespace

// init() gives each test its own folder tree, services and signed-in user; the test fills the tree
// and then opens the window on it. Results are checked from three sides: the message boxes
// gathered by MessageBoxAnswerer, the services' request log, and the files found in the services'
// upload folder. Tests that count requests either clear the log before the run or allow for what
// the setup has sent.
class MainWindowUploadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void browsingListsTheFolder();
    void invalidCollectionDoesNotStart();
    void wholeRunOfTwoProducts();
    void fileOnServerIsNotSentAgain();
    void incompleteProductOpensForm();
    void cancelledFormSkipsProduct();
    void skuUploadedEarlierIsSkipped();
    void authorisationFailureEndsRun();
    void transferErrorMidFile();
    void stoppingMidUpload_data();
    void stoppingMidUpload();
    void closeQuestionNoKeepsUpload();
    void cancelMidUpload();
    void emptySkuPrefixUploadsUnderTheBareLayerId();
    void cookiesSetDuringAFileReachTheActivation_data();
    void cookiesSetDuringAFileReachTheActivation();

private:
    // The window of the signed-in distributor, in distributor mode on `folder`.
    bool openWindow(const QString &folder);
    void startRun();
    bool waitUntilIdle(int timeoutMs = 60000);
    QLabel *label(const char *name) const { return m_window->findChild<QLabel *>(name); }
    QPushButton *button(const char *name) const { return m_window->findChild<QPushButton *>(name); }
    // Reads the prefix at the moment of the call, so the result changes if an authorisation
    // replaces the user's prefix.
    QString sku(const QString &layerId) const { return m_session->user().skuPrefix + layerId; }
    // Local and uploaded copies of every file below the product folder `layerId`.
    void verifyUploaded(const QString &layerId);
    // Puts `relative` (below the tree) on the server under `layerId`, as an earlier run would.
    bool preUpload(const QString &layerId, const QString &relative);
    bool activateProduct(const QString &layerId);

    // Members are destroyed in reverse order: window, session, tree. That matches cleanup(), so
    // the order must be kept if members are added or moved.
    std::unique_ptr<DistributorSession> m_session;
    std::unique_ptr<UploadTree> m_tree;
    std::unique_ptr<MainWindow> m_window;
};

void MainWindowUploadTest::initTestCase()
{
    // Resources compiled into a static library are not registered by themselves, so they are
    // initialised explicitly before a window needs them.
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    // Sends the writable QStandardPaths locations to separate test folders, which keeps what is
    // written through them apart from the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
}

void MainWindowUploadTest::init()
{
    m_tree = std::make_unique<UploadTree>();
    QVERIFY(m_tree->isValid());
    m_session = std::make_unique<DistributorSession>();
    QVERIFY(m_session->start());
    // Gives the session the cookie that preUpload() takes from the client. It also leaves one PUT
    // to /v004/auth in the log, which tests that do not clear the log have to count.
    QVERIFY(m_session->authorise());
}

void MainWindowUploadTest::cleanup()
{
    // The window may still be reading local files and talking to the services, so it goes first,
    // then the session, then the folders. Resetting a pointer that is already null does nothing,
    // which covers tests that opened no window or destroyed it themselves.
    m_window.reset();
    m_session.reset();
    m_tree.reset();
}

bool MainWindowUploadTest::openWindow(const QString &folder)
{
    // The folder is set on the user record before the window is built, so the window finds it
    // there when it switches to upload mode. An empty folder gives an empty table.
    m_session->user().uploadPath = folder;
    m_window = std::make_unique<MainWindow>(m_session->users);
    m_window->show();
    QPushButton *mode = button("modeUpload");
    // A missing or hidden mode button is reported as false, so the calling test stops at its
    // QVERIFY instead of failing on a null pointer.
    if (!mode || !mode->isVisible())
        return false;
    mode->click();
    return m_window->isUploadMode();
}

void MainWindowUploadTest::startRun()
{
    // In upload mode this same button starts the upload. A disabled button ignores the click, so
    // the tests check that it is enabled first where that matters.
    QTest::mouseClick(button("downloadButton"), Qt::LeftButton);
}

bool MainWindowUploadTest::waitUntilIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // This first wait lets work queued by the click begin before isBusy() is read. The waits also
    // run the event loop, without which the upload in this thread's window could not progress.
    QTest::qWait(20);
    while (m_window->isBusy() && !deadline.hasExpired())
        QTest::qWait(20);
    // The window's state decides, not the deadline, so a run that ends just as the time expires
    // still counts as finished.
    return !m_window->isBusy();
}

void MainWindowUploadTest::verifyUploaded(const QString &layerId)
{
    const QString folder = m_tree->path(layerId);
    // Each local file is looked up on the server under the same relative path. For
    // P1/Shoalmap/sub/b.dat, cutting folder.size() + 1 characters leaves "Shoalmap/sub/b.dat",
    // which is placed below the SKU's folder. Hidden files are not visited, and extra files on the
    // server are not noticed.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString local = it.next();
        const QString remote =
            m_session->uploadedPath(sku(layerId) + "/" + local.mid(folder.size() + 1));
        // A failed comparison returns from this method only. The calling test is recorded as
        // failed but carries on with its next line.
        QCOMPARE(fileContent(remote), fileContent(local));
        QCOMPARE(Sha1Digest::fileHex(remote), Sha1Digest::fileHex(local));
        ++files;
    }
    // With an empty or missing folder the loop compares nothing; this check keeps that from
    // passing as a successful upload.
    QVERIFY(files > 0);
}

bool MainWindowUploadTest::preUpload(const QString &layerId, const QString &relative)
{
    // Sends one file with the application's own uploader, so the server stores it just as a run
    // would. `relative` includes the product folder, for example "P1/Shoalmap/same.dat", and has
    // to lie inside the folder of `layerId`.
    Uploader uploader(m_session->user().uploadApiUrl, m_session->client->cookieJar(), sku(layerId),
                      m_tree->path(layerId), QFileInfo(m_tree->path(relative)), 0);
    bool failed = false;
    bool ended = false;
    // Both signals are connected before upload() is called, so neither can be missed. The result
    // is false on an error and also when neither signal arrives within 30 seconds.
    QObject::connect(&uploader, &Uploader::error, [&] { failed = true; });
    QObject::connect(&uploader, &Uploader::completed, [&] { ended = true; });
    uploader.upload();
    return QTest::qWaitFor([&] { return ended || failed; }, 30000) && !failed;
}

bool MainWindowUploadTest::activateProduct(const QString &layerId)
{
    ProductDetails product;
    product.properties.LayerID = layerId;
    product.properties.skuPrefix = m_session->user().skuPrefix;
    // Layout 2 is the one wholeRunOfTwoProducts() expects for a folder with a .ss file, which is
    // what the product activated through this helper contains.
    product.properties.MediaLayout = 2;
    return m_session->client->CreateDistributorProducts(
               Connections::productDocument(m_session->user(), product, true), true)
           == 0;
}

void MainWindowUploadTest::browsingListsTheFolder()
{
    // Five entries are created but four rows are expected, because ".hidden" must not be listed.
    // The 150 bytes per file are 0.146 KB, shown as "0.1 KB".
    QVERIFY(m_tree->add({"beta/", "Alpha/Shoalmap/a.dat", "notes.TXT", ".hidden", "README"}, 150));
    QVERIFY(openWindow(QString()));
    ProductTableView *table = m_window->findChild<ProductTableView *>("productTable");
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!button("downloadButton")->isEnabled());

    MessageBoxAnswerer answerer;
    // The handler holds this variable by reference, so the test switches it from choosing a folder
    // to cancelling just by clearing the string.
    QString chosen = m_tree->path();
    answerer.setDialogHandler([&](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            return;
        QCOMPARE(files->windowTitle(),
                 QStringLiteral("Select Folder with Distibutor Product Files"));
        if (chosen.isEmpty()) {
            dialog->reject();
        } else {
            files->setDirectory(chosen);
            files->selectFile(chosen);
            dialog->accept(); // the chooser's own accept() takes the selection
        }
    });
    QTest::mouseClick(button("browseButton"), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 4);
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        const ProductTableModel *model = table->productModel();
        rows << model->text(r, 0) + "|" + model->text(r, 1) + "|" + model->text(r, 2);
        // Drawn in the distributor form, with the same texts.
        QCOMPARE(table->cellForm(r, 0)->findChild<QLabel *>("productName")->text(),
                 model->text(r, 0));
        // In this mode the county and state labels carry the file type and the size: for notes.TXT
        // they read "File TXT" and "0.1 KB".
        QCOMPARE(table->cellForm(r, 1)->findChild<QLabel *>("countyLabel")->text(),
                 model->text(r, 1));
        QCOMPARE(table->cellForm(r, 2)->findChild<QLabel *>("stateLabel")->text(),
                 model->text(r, 2));
        QVERIFY(!table->cellForm(r, 2)->findChild<QCheckBox *>());
    }
    // In the order of the names, as the table was sorted last (the locale's order).
    QStringList sorted = rows;
    // Only the name before the first '|' is compared, and the sort is stable, so names that
    // compare equal keep the order the table gave them.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.section('|', 0, 0).localeAwareCompare(b.section('|', 0, 0)) < 0;
    });
    QCOMPARE(rows, sorted);
    // Sorting again without regard to case gives an order that does not depend on the machine's
    // locale, so the rows can be compared with a fixed list.
    rows.sort(Qt::CaseInsensitive);
    QCOMPARE(rows, QStringList({"Alpha|File folder|", "beta|File folder|",
                                "notes.TXT|File TXT|0.1 KB", "README||0.1 KB"}));
    QVERIFY(button("downloadButton")->isEnabled());
    QCOMPARE(m_session->user().uploadPath, m_tree->path());

    // Cancelling the chooser leaves an empty table and the saved folder.
    chosen.clear();
    QTest::mouseClick(button("browseButton"), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!button("downloadButton")->isEnabled());
    QCOMPARE(m_session->user().uploadPath, m_tree->path());
}

void MainWindowUploadTest::invalidCollectionDoesNotStart()
{
    // Each folder fails in its own way: Empty has no files, Odd has a record but no known layout,
    // and NoFeature has a known layout but no record in the collection.
    QVERIFY(m_tree->add({"Empty/", "Odd/readme.txt", "NoFeature/Shoalmap/a.dat"}));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("Odd")}));
    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(button("downloadButton")->isEnabled());
    MessageBoxAnswerer answerer;
    startRun();
    // All problems arrive together in one box, ordered by folder name. The run is refused as a
    // whole before anything is authorised, which the request count at the end confirms.
    QVERIFY(answerer.waitForCount(1));
    QCOMPARE(answerer.last().title, QStringLiteral("Quillfin Distributor™"));
    QCOMPARE(answerer.last().text,
             QStringLiteral("Found problems:\nEmpty: Empty product folder!"
                            "\nNoFeature: Not found product \"Feature\" record!"
                            "\nOdd: Unknown product folder layout!"));
    QVERIFY(!m_window->isBusy());
    QVERIFY(button("downloadButton")->isEnabled());
    QCOMPARE(m_session->requests("PUT", "/v004/auth").size(), 1); // the session's own
}

void MainWindowUploadTest::wholeRunOfTwoProducts()
{
    // P1 has the Shoalmap layout, with a nested folder to show that relative paths survive. P2 has
    // the .ss layout. The two are expected to be given MediaLayout 1 and 2.
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat", "P1/Shoalmap/sub/b.dat"}, 300 * 1024));
    QVERIFY(m_tree->add({"P2/maps/data.ss", "P2/maps/y.dat"}, 5000));
    QVERIFY(m_tree->writeCollection(
        "products.geojson", {UploadTree::feature("P1", -93.5, 47.25), UploadTree::feature("P2")}));
    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(button("downloadButton")->isEnabled());
    // Removes the authorisation made by init(), so the step list built below begins with the run's
    // own "auth".
    QVERIFY(m_session->services.clearRequestLog());

    MessageBoxAnswerer answerer;
    startRun();
    // Read directly after the click, with no wait between: the button must already be disabled and
    // the window busy, so a second click cannot start another run.
    QVERIFY(!button("downloadButton")->isEnabled());
    QVERIFY(m_window->isBusy());
    QVERIFY(waitUntilIdle());
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().title, StatusTitle);
    QCOMPARE(answerer.last().text, summary({"P1: uploaded", "P2: uploaded"}, 2));

    verifyUploaded("P1");
    verifyUploaded("P2");

    // The activation and the store creation, each with the product's document.
    const QJsonArray activations = m_session->requests("POST", "/v004/activate");
    const QJsonArray creations = m_session->requests("POST", "/apis/CreateDistributorProducts");
    QCOMPARE(activations.size(), 2);
    QCOMPARE(creations.size(), 2);
    // Products are handled one after the other, so the log order is the product order and the
    // entries can be checked by index.
    QCOMPARE(layerIdOf(activations.at(0).toObject()), sku("P1"));
    QCOMPARE(layerIdOf(activations.at(1).toObject()), sku("P2"));
    const QJsonObject activation = activations.at(0).toObject().value("body").toObject();
    QCOMPARE(activation.value("type").toString(), QStringLiteral("FeatureCollection"));
    const QJsonObject feature = featureOf(activation);
    QCOMPARE(feature.value("type").toString(), QStringLiteral("Feature"));
    QCOMPARE(feature.value("properties").toObject().value("MediaLayout").toInt(), 1);
    QCOMPARE(feature.value("properties").toObject().value("Lake_Name").toString(),
             QStringLiteral("Lake P1"));
    QCOMPARE(feature.value("geometry").toObject().value("coordinates").toArray(),
             QJsonArray({-93.5, 47.25}));
    QCOMPARE(featureOf(activations.at(1).toObject().value("body").toObject())
                 .value("properties")
                 .toObject()
                 .value("MediaLayout")
                 .toInt(),
             2);
    // The store's request identifies the user through the api_key and session_id in its body, next
    // to the wrapped product document.
    const QJsonObject creation = creations.at(1).toObject().value("body").toObject();
    QCOMPARE(creation.value("api_key").toString(), m_session->user().apiKey);
    QVERIFY(!creation.value("session_id").toString().isEmpty());
    QCOMPARE(layerIdOf(creations.at(1).toObject()), sku("P2"));
    // The stamping server's session cookie must not travel to the store.
    QVERIFY(!creations.at(0).toObject().value("cookie").toBool());
    for (const QJsonValue &entry : activations)
        QCOMPARE(entry.toObject().value("status").toInt(), 200);
    for (const QJsonValue &entry : creations)
        QCOMPARE(entry.toObject().value("status").toInt(), 200);

    // Each product: authorised, checked, its files sent, activated, then created in
    // the store. The files' requests overlap; for each file the size comes first.
    QStringList steps;
    QStringList asked;
    for (const QJsonValue &entry : m_session->services.requestLog()) {
        const QString path = entry.toObject().value("path").toString();
        // The leading slash makes section 0 empty. For "/v004/put/QD7-P1/Shoalmap/a.dat", section
        // 2 is "put" and sections 3 onwards are "QD7-P1/Shoalmap/a.dat". A store path such as
        // "/apis/CreateDistributorProducts" gives its call name in section 2.
        QString step = path.section('/', 2, 2);
        if (step == "size" || step == "put") {
            const QString file = path.section('/', 3);
            // `asked` must not yet hold the file when its size is requested, and must hold it when
            // the put arrives. A second size request, or a put with no size before it, fails here
            // with the path in the message.
            QVERIFY2(step == "size" ? !asked.contains(file) : asked.contains(file),
                     qPrintable(path));
            asked << file;
            step = "files";
        }
        // Equal neighbours are merged, so any number of overlapping file requests appears as one
        // "files" step.
        if (steps.isEmpty() || steps.last() != step)
            steps << step;
    }
    // A sha1 request would show up as a step of its own, so this list also says that no hash was
    // asked for files the server did not have.
    QCOMPARE(steps, QStringList({"auth", "check_sku", "files", "activate", "Login",
                                 "CreateDistributorProducts", "auth", "check_sku", "files",
                                 "activate", "Login", "CreateDistributorProducts"}));
    // Two products with two files each, one size and one put per file: 2 x 2 x 2 = 8. A file sent
    // twice would raise the count.
    QCOMPARE(asked.size(), 8);

    // Back to rest: no progress row, the button enabled, the status line naming the
    // folder again.
    QVERIFY(!m_window->findChild<QProgressBar *>());
    QVERIFY(button("downloadButton")->isEnabled());
    QCOMPARE(label("directory2Label")->text(), QDir::toNativeSeparators(m_tree->path()));
    QVERIFY(label("sizeLabel")->isVisible());
}

void MainWindowUploadTest::fileOnServerIsNotSentAgain()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/same.dat", "P1/Shoalmap/changed.dat"}, 8192));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("P1")}));
    QVERIFY(preUpload("P1", "P1/Shoalmap/same.dat"));
    QVERIFY(preUpload("P1", "P1/Shoalmap/changed.dat"));
    QByteArray changed = fileContent(m_tree->path("P1/Shoalmap/changed.dat"));
    // Flipping one bit keeps the length at 8192 bytes but changes the SHA-1. A comparison by size
    // alone would take the file for unchanged.
    changed[0] = char(changed[0] ^ 1);
    QVERIFY(m_tree->addFile("P1/Shoalmap/changed.dat", changed));

    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(button("downloadButton")->isEnabled());
    QVERIFY(m_session->services.clearRequestLog());
    MessageBoxAnswerer answerer;
    startRun();
    QVERIFY(waitUntilIdle());
    QCOMPARE(answerer.last().text, summary({"P1: uploaded"}, 1));
    const QJsonArray puts = m_session->requests("PUT", "/v004/put/");
    // Only the altered file is sent; the identical one is recognised and left alone.
    QCOMPARE(puts.size(), 1);
    QVERIFY(puts.first().toObject().value("path").toString().endsWith("changed.dat"));
    // Both files match in size, so the hash has to be asked for each of them before the run can
    // tell them apart.
    QCOMPARE(m_session->requests("GET", "/v004/sha1/").size(), 2);
    verifyUploaded("P1");
    QCOMPARE(m_session->requests("POST", "/v004/activate").size(), 1);
}

void MainWindowUploadTest::incompleteProductOpensForm()
{
    // A SKU the server holds already, for the form's SKU check.
    QVERIFY(m_tree->add({"TAKEN/data.ss"}));
    // TAKEN lives in m_tree, while the run below uses a second tree of its own. That way the SKU
    // is known to the server without TAKEN becoming a product of the run.
    QVERIFY(preUpload("TAKEN", "TAKEN/data.ss"));
    QVERIFY(activateProduct("TAKEN"));

    UploadTree folder;
    QVERIFY(folder.add({"P1/Shoalmap/a.dat"}));
    // Two values are unusable: CentroidY is a word and the first coordinate is null. The record
    // therefore counts as missing and the form opens with an empty pointE field.
    const QJsonObject incomplete = UploadTree::feature(
        "P1",
        QJsonObject {{"Lake_Name", "Lake One"},
                     {"COUNTY", "Cook"},
                     {"STATE", "MN"},
                     {"CentroidX", "-90.5"},
                     {"CentroidY", "north"}},
        QJsonObject {{"type", "Point"}, {"coordinates", QJsonArray {QJsonValue(), 47.0}}});
    QVERIFY(folder.writeCollection("c.geojson", {incomplete}));
    QVERIFY(openWindow(folder.path()));

    MessageBoxAnswerer answerer;
    FormSteps form(answerer);
    form.add([](QDialog *dialog) { // the centroid latitude is no number
        QCOMPARE(dialog->findChild<QLabel *>("label_sku")->text(), QStringLiteral("Sku: QD7-"));
        QVERIFY(dialog->findChild<QLineEdit *>("lineEdit_pointE")->text().isEmpty());
        FormSteps::press(dialog, "pushButton_ok");
    });
    // The latitude is corrected in the same step, so the SKU is the only thing left to object to
    // and the next box must be the server's conflict.
    form.add([](QDialog *dialog) { // a SKU the server has
        FormSteps::set(dialog, "lineEdit_centroidY", "47.75");
        FormSteps::set(dialog, "lineEdit_sku", "TAKEN");
        FormSteps::press(dialog, "pushButton_ok");
    });
    form.add([](QDialog *dialog) { // the folder's own layer id again
        FormSteps::set(dialog, "lineEdit_sku", "P1");
        FormSteps::press(dialog, "pushButton_ok");
    });
    startRun();
    QVERIFY(waitUntilIdle());
    // Three steps were enough: a bad latitude, a taken SKU, and an accepted form.
    QCOMPARE(form.taken(), 3);

    const QList<MessageBoxAnswerer::Box> boxes = answerer.boxes();
    // One box announces the missing record, two come from the rejected attempts, and the last is
    // the summary.
    QCOMPARE(boxes.size(), 4);
    QCOMPARE(boxes.at(0).text, QStringLiteral("P1: Not found product \"Feature\" record!"));
    QCOMPARE(boxes.at(1).title, QStringLiteral("Distributor Product Form"));
    QCOMPARE(boxes.at(1).text,
             QStringLiteral("Incorrect or missing value in field CetroidY (lat)."));
    QCOMPARE(boxes.at(2).title, QStringLiteral("Conflict")); // the server's answer
    QCOMPARE(boxes.at(3).text, summary({"P1: uploaded"}, 1));

    // The log was not cleared after TAKEN was set up, so the run's own activation is looked for at
    // the end.
    const QJsonArray activations = m_session->requests("POST", "/v004/activate");
    QCOMPARE(layerIdOf(activations.last().toObject()), sku("P1"));
    const QJsonObject feature = featureOf(activations.last().toObject().value("body").toObject());
    // The point sent follows the centroid fields of the form, -90.5 and the typed 47.75, and not
    // the 47.0 of the original geometry.
    QCOMPARE(feature.value("geometry").toObject().value("coordinates").toArray(),
             QJsonArray({-90.5, 47.75}));
    QCOMPARE(feature.value("properties").toObject().value("CentroidY").toString(),
             QStringLiteral("47.75"));
}

void MainWindowUploadTest::cancelledFormSkipsProduct()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat", "P2/data.ss"}));
    QVERIFY(m_tree->writeCollection(
        "c.geojson",
        {UploadTree::feature("P1"),
         UploadTree::feature("P2", QJsonObject {{"Lake_Name", "Two"}}, QJsonValue::Undefined)}));
    // The folder opened is P2 itself, one level below the collection, so the table shows the
    // inside of one product and P1 takes no part in the run.
    QVERIFY(openWindow(m_tree->path("P2")));

    MessageBoxAnswerer answerer;
    FormSteps form(answerer);
    form.add([](QDialog *dialog) { FormSteps::press(dialog, "pushButton_cancel"); });
    // A single product folder: no collection read yet, so the record is empty.
    startRun();
    QVERIFY(waitUntilIdle());
    QCOMPARE(form.taken(), 1);
    // A cancelled form is not an error: the product is listed as skipped, the usual heading is
    // kept and the total is 0. Nothing may have been sent or activated.
    QCOMPARE(answerer.last().text, summary({"P2: skipped - the product form was cancelled"}, 0));
    QCOMPARE(m_session->requests("PUT", "/v004/put/").size(), 0);
    QCOMPARE(m_session->requests("POST", "/v004/activate").size(), 0);
}

void MainWindowUploadTest::skuUploadedEarlierIsSkipped()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat"}));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("P1")}));
    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(button("downloadButton")->isEnabled());
    MessageBoxAnswerer answerer;
    startRun();
    QVERIFY(waitUntilIdle());
    QCOMPARE(answerer.last().text, summary({"P1: uploaded"}, 1));

    // From here the log holds only the second run. The files are unchanged, and the SKU has been
    // activated by the first run.
    QVERIFY(m_session->services.clearRequestLog());
    startRun();
    QVERIFY(waitUntilIdle());
    // The same answerer serves both runs, so the count is one summary from each.
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.last().title, StatusTitle);
    QCOMPARE(answerer.last().text, summary({"P1: uploaded earlier"}, 0));
    QCOMPARE(label("directory2Label")->text(), QStringLiteral("P1: uploaded earlier."));
    // The SKU check alone settles the matter: its single request is made, and no file is even
    // asked about.
    QCOMPARE(m_session->requests("PUT", "/v004/put/").size(), 0);
    QCOMPARE(m_session->requests("GET", "/v004/size/").size(), 0);
    QCOMPARE(m_session->requests("POST", "/v004/check_sku").size(), 1);
}

void MainWindowUploadTest::authorisationFailureEndsRun()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat", "P3/Shoalmap/c.dat"}));
    // At the rate of 1 MiB a second set below, these 2 MiB take about two seconds, which leaves
    // time to arm the second fault.
    QVERIFY(m_tree->add({"P2/Shoalmap/b.dat"}, 2 * 1024 * 1024));
    QVERIFY(
        m_tree->writeCollection("c.geojson", {UploadTree::feature("P1"), UploadTree::feature("P2"),
                                              UploadTree::feature("P3")}));
    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(button("downloadButton")->isEnabled());
    // The second product travels slowly, so the failure can be armed meanwhile.
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/.*P2"}, {"kind", "throttle"}, {"rate", 1024 * 1024}}));
    MessageBoxAnswerer answerer;
    startRun();
    // Once this text shows, P2 already has its authorisation, so the fault armed next meets the
    // request made for P3. Arming it at the start would have stopped P1.
    QTRY_COMPARE_WITH_TIMEOUT(label("directory2Label")->text(),
                              QStringLiteral("Uploading product in P2"), 30000);
    QVERIFY(m_session->services.armFault({{"path", "^/v004/auth$"},
                                          {"kind", "status"},
                                          {"status", 503},
                                          {"message", "Authorisation is closed"}}));
    QVERIFY(waitUntilIdle());
    // A refused authorisation ends the whole run with the server's message as the only box; no
    // summary follows.
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, QStringLiteral("Error 503: Authorisation is closed"));
    const QJsonArray activations = m_session->requests("POST", "/v004/activate");
    // P2 was already under way and is still finished, activated and created in the store. Only P3
    // is left out.
    QCOMPARE(activations.size(), 2);
    QCOMPARE(m_session->requests("POST", "/apis/CreateDistributorProducts").size(), 2);
    QVERIFY(m_session->requests("PUT", "/v004/put/" + sku("P3")).isEmpty());
    QVERIFY(!m_window->findChild<QProgressBar *>());
    QVERIFY(button("downloadButton")->isEnabled());
}

void MainWindowUploadTest::transferErrorMidFile()
{
    QVERIFY(m_tree->add({"P1/Shoalmap/big.dat"}, 4 * 1024 * 1024));
    QVERIFY(m_tree->add({"P2/Shoalmap/b.dat"}));
    QVERIFY(m_tree->writeCollection("c.geojson",
                                    {UploadTree::feature("P1"), UploadTree::feature("P2")}));
    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(button("downloadButton")->isEnabled());
    // The connection is cut after 200000 of the 4194304 bytes, well inside the file. The pattern
    // matches P1 only, so P2 can go through.
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/.*P1"}, {"kind", "close"}, {"after_bytes", 200000}, {"count", 10}}));
    MessageBoxAnswerer answerer;
    startRun();
    QVERIFY(waitUntilIdle());
    const QList<MessageBoxAnswerer::Box> boxes = answerer.boxes();
    // One box for the file that failed, then the summary.
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Uploading: big.dat"));
    QVERIFY(!boxes.at(0).text.isEmpty());
    // The summary says what failed and why, and does not call the run a success.
    QCOMPARE(boxes.at(1).title, StatusTitle);
    // The network error's wording is not fixed here, so it is taken from the first box. The
    // summary must repeat it exactly, under the heading for failed runs and with a total of 1.
    QCOMPARE(
        boxes.at(1).text,
        summary({"P1: failed - file big.dat was not sent: " + boxes.at(0).text, "P2: uploaded"}, 1,
                true));

    const QJsonArray activations = m_session->requests("POST", "/v004/activate");
    // A product with an unsent file must be neither activated nor created in the store, but it
    // does not keep the next product from being uploaded.
    QCOMPARE(activations.size(), 1);
    QCOMPARE(layerIdOf(activations.first().toObject()), sku("P2"));
    const QJsonArray creations = m_session->requests("POST", "/apis/CreateDistributorProducts");
    QCOMPARE(creations.size(), 1);
    QCOMPARE(layerIdOf(creations.first().toObject()), sku("P2"));
}

void MainWindowUploadTest::stoppingMidUpload_data()
{
    // False closes the window as a user would, with the question asked; true deletes it in the
    // middle of the transfer, with no question.
    QTest::addColumn<bool>("destroy");
    QTest::newRow("window closed") << false;
    QTest::newRow("window destroyed") << true;
}

void MainWindowUploadTest::stoppingMidUpload()
{
    QFETCH(bool, destroy);
    // 32 MiB at 2 MiB a second take 16 seconds, longer than the 10-second limit on the final
    // check, so a stopped transfer can be told from one that simply finished.
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat"}, 32 * 1024 * 1024));
    QVERIFY(m_tree->add({"P2/Shoalmap/b.dat"}));
    QVERIFY(m_tree->writeCollection("c.geojson",
                                    {UploadTree::feature("P1"), UploadTree::feature("P2")}));
    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 2 * 1024 * 1024}}));
    QVERIFY(m_session->services.clearRequestLog());
    MessageBoxAnswerer answerer;
    startRun();
    // The bar may appear before any data has moved. A value above zero shows that the transfer is
    // really in progress.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<QProgressBar *>()
                                 && m_window->findChild<QProgressBar *>()->value() > 0,
                             30000);
    int questions = 0;
    if (!destroy) {
        // The window asks first; Yes stops the run, which ends without a summary
        // and without a next product, and the window goes once it has ended.
        answerer.queueAnswer(QMessageBox::Yes);
        // close() returns only after its question has been answered, which is why the answer is
        // queued beforehand.
        m_window->close();
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().text, UploadCloseQuestion);
        QCOMPARE(answerer.last().defaultButton, QMessageBox::No); // Return keeps the run
        QVERIFY(!m_window->isVisible());
        questions = 1;
        QVERIFY(waitUntilIdle(10000));
        // Leaves a moment in which an unwanted summary or the next product's request could still
        // appear and be caught below.
        QTest::qWait(100);
    }
    m_window.reset(); // a transfer still running is stopped and waited for
    // The server saw the transfer end short of its length (a transfer that went on
    // would end with 200 after some 16 s).
    QTRY_VERIFY_WITH_TIMEOUT(
        m_session->requests("PUT", "/v004/put/").size() == 1
            && m_session->requests("PUT", "/v004/put/").first().toObject().value("status").toInt()
                   != 0,
        10000);
    // The wait above ends once the entry has a status other than 0. The services record 400 for a
    // body that stopped short of its announced length.
    QCOMPARE(m_session->requests("PUT", "/v004/put/").first().toObject().value("status").toInt(),
             400);
    // One box in the closed case and none in the destroyed case: no summary and no error may
    // follow a deliberate stop.
    QCOMPARE(answerer.count(), questions);
    // A single authorisation shows that P2 was never begun.
    QCOMPARE(m_session->requests("PUT", "/v004/auth").size(), 1);
    QCOMPARE(m_session->requests("POST", "/v004/activate").size(), 0);
    QCOMPARE(m_session->requests("POST", "/apis/CreateDistributorProducts").size(), 0);
    // A partly received file must not appear under its final name, where it could be mistaken for
    // a complete one.
    QVERIFY(!QFile::exists(m_session->uploadedPath(sku("P1") + "/Shoalmap/a.dat")));
}

void MainWindowUploadTest::closeQuestionNoKeepsUpload()
{
    // At 2 MiB a second this takes about two seconds, enough to try closing the window while the
    // run is still active.
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat"}, 4 * 1024 * 1024));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("P1")}));
    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 2 * 1024 * 1024}}));
    MessageBoxAnswerer answerer;
    startRun();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<QProgressBar *>(), 30000);
    answerer.queueAnswer(QMessageBox::No);
    // close() returns false when the window refuses the close event, which is how the answer No
    // shows itself to the caller.
    QVERIFY(!m_window->close());
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, UploadCloseQuestion);
    QCOMPARE(answerer.last().defaultButton, QMessageBox::No);
    QVERIFY(m_window->isVisible());
    QVERIFY(waitUntilIdle());
    // The close question and the summary: the run went on to its normal end.
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.last().text, summary({"P1: uploaded"}, 1));
    verifyUploaded("P1");
}

void MainWindowUploadTest::cancelMidUpload()
{
    // About eight seconds of transfer at the rate set below, which leaves time to reach the cancel
    // button.
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat"}, 16 * 1024 * 1024));
    QVERIFY(m_tree->add({"P2/Shoalmap/b.dat"}));
    QVERIFY(m_tree->writeCollection("c.geojson",
                                    {UploadTree::feature("P1"), UploadTree::feature("P2")}));
    QVERIFY(openWindow(m_tree->path()));
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/put/"}, {"kind", "throttle"}, {"rate", 2 * 1024 * 1024}}));
    MessageBoxAnswerer answerer;
    startRun();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<QProgressBar *>()
                                 && m_window->findChild<QProgressBar *>()->value() > 0,
                             30000);
    auto *cancel = m_window->findChild<QToolButton *>("cancelButton");
    QVERIFY(cancel && cancel->isVisible());
    // Unlike closing the window, this button stops the run without asking, so no answer is queued
    // and the box count below stays at zero.
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(waitUntilIdle(10000));
    QTest::qWait(100);
    // No summary, no next product; the window is ready again.
    QCOMPARE(answerer.count(), 0);
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->findChild<QProgressBar *>());
    QVERIFY(button("downloadButton")->isEnabled());
    QVERIFY(button("browseButton")->isEnabled());
    QCOMPARE(m_session->requests("POST", "/v004/activate").size(), 0);
    QVERIFY(m_session->requests("PUT", "/v004/put/" + sku("P2")).isEmpty());

    // The next run sends both products.
    QVERIFY(m_session->services.clearFaults());
    startRun();
    QVERIFY(waitUntilIdle());
    // This is the first box of the whole test, since the cancelled run showed none.
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, summary({"P1: uploaded", "P2: uploaded"}, 2));
    // P1 was interrupted earlier, so its full content and hash show that the second run completed
    // it properly.
    verifyUploaded("P1");
    verifyUploaded("P2");
}

void MainWindowUploadTest::emptySkuPrefixUploadsUnderTheBareLayerId()
{
    // A distributor account without a SKU prefix: the authorisation grants none,
    // and the SKU is the bare layer id.
    QFile demo(qEnvironmentVariable("MAPVALE_SOURCE_DIR") + "/services/demo/catalogue.json");
    // The path is built from MAPVALE_SOURCE_DIR, so the test stops here if that variable does not
    // lead to the source tree.
    QVERIFY(demo.open(QIODevice::ReadOnly));
    QJsonObject catalogue = QJsonDocument::fromJson(demo.readAll()).object();
    QJsonArray accounts = catalogue.value("accounts").toArray();
    for (QJsonValueRef account : accounts) {
        QJsonObject object = account.toObject();
        if (object.value("distributor").toBool())
            object.insert("sku_prefix", "");
        // toObject() returns a copy, so the changed account has to be assigned back through the
        // reference to reach the array. The array in turn is put back into the catalogue below.
        account = object;
    }
    catalogue.insert("accounts", accounts);
    QTemporaryDir data;
    QVERIFY(data.isValid());
    QFile file(data.filePath("catalogue.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(catalogue).toJson());
    // Closing writes out buffered data, so the services started below read a complete catalogue.
    file.close();
    // The assignment destroys the session made by init() before the new one is started on the
    // changed catalogue.
    m_session = std::make_unique<DistributorSession>();
    ServiceFixture::Options options;
    options.dataDir = data.path();
    // authorise() is deliberately not called on this session, so the single authorisation counted
    // later is the run's own.
    QVERIFY(m_session->start(options));

    QVERIFY(m_tree->add({"L77/Shoalmap/a.dat"}, 5000));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("L77")}));
    QVERIFY(openWindow(m_tree->path()));
    m_session->user().skuPrefix = QStringLiteral("OLD-"); // from an earlier authorisation
    MessageBoxAnswerer answerer;
    startRun();
    QVERIFY(waitUntilIdle());
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, summary({"L77: uploaded"}, 1));

    const QJsonArray authorisations = m_session->requests("PUT", "/v004/auth");
    QCOMPARE(authorisations.size(), 1);
    // The stale "OLD-" must be replaced even though the granted prefix is empty. QString treats
    // null and empty as equal, so either form passes.
    QCOMPARE(m_session->user().skuPrefix, QString());
    QCOMPARE(fileContent(m_session->uploadedPath("L77/Shoalmap/a.dat")),
             fileContent(m_tree->path("L77/Shoalmap/a.dat")));
    const QJsonArray activations = m_session->requests("POST", "/v004/activate");
    QCOMPARE(activations.size(), 1);
    QCOMPARE(activations.first().toObject().value("status").toInt(), 200);
    QCOMPARE(layerIdOf(activations.first().toObject()), QStringLiteral("L77"));
    QCOMPARE(layerIdOf(
                 m_session->requests("POST", "/apis/CreateDistributorProducts").first().toObject()),
             QStringLiteral("L77"));
}

void MainWindowUploadTest::cookiesSetDuringAFileReachTheActivation_data()
{
    QTest::addColumn<QString>("request"); // the one whose reply renews the session cookie
    QTest::addColumn<bool>("onServer"); // the file is there already: size and SHA-1 match
    // The second column picks the path on which the request occurs: a put needs a file the server
    // lacks, while a sha1 is asked only after the size has matched a stored file.
    QTest::newRow("put") << "put" << false;
    QTest::newRow("size") << "size" << true;
    QTest::newRow("sha1") << "sha1" << true;
}

void MainWindowUploadTest::cookiesSetDuringAFileReachTheActivation()
{
    QFETCH(QString, request);
    QFETCH(bool, onServer);

    // Two files are needed so that requests for b.dat can be on their way while the reply for
    // a.dat changes the cookie.
    QVERIFY(m_tree->add({"P1/Shoalmap/a.dat", "P1/Shoalmap/b.dat"}, 20000));
    QVERIFY(m_tree->writeCollection("c.geojson", {UploadTree::feature("P1")}));
    // Done before the fault is armed, as this upload makes requests for a.dat itself and could
    // otherwise set off the renewal too early.
    if (onServer)
        QVERIFY(preUpload("P1", "P1/Shoalmap/a.dat"));
    QVERIFY(openWindow(m_tree->path()));
    // The stamping server hands out a new session cookie on its reply to the first
    // file's request; from then on the old cookie is refused.
    QVERIFY(m_session->services.armFault(
        {{"path", "^/v004/" + request + "/.*a\\.dat$"}, {"kind", "renew_session"}}));
    QVERIFY(m_session->services.clearRequestLog());
    MessageBoxAnswerer answerer;
    startRun();
    QVERIFY(waitUntilIdle());
    QCOMPARE(answerer.count(), 1);
    QCOMPARE(answerer.last().text, summary({"P1: uploaded"}, 1));

    // A request that left with the old cookie while the renewing reply was on its
    // way may be refused; it was asked again, with the live cookie, and answered.
    // Every request after that carried the live cookie.
    const QJsonArray log = m_session->services.requestLog();
    for (int i = 0; i < log.size(); ++i) {
        const QJsonObject refused = log.at(i).toObject();
        if (refused.value("status").toInt() != 401)
            continue;
        // Only b.dat can overlap with the renewing reply. A 401 for a.dat, the activation or
        // another request would mean that the new cookie was not picked up.
        QVERIFY2(refused.value("path").toString().contains("b.dat"),
                 qPrintable(refused.value("path").toString() + " answered 401"));
        bool askedAgain = false;
        // Looks for a later entry with the same path and method that was not refused. If a request
        // was refused twice, the outer loop also checks the second refusal, so the last attempt
        // has to be answered.
        for (int j = i + 1; j < log.size() && !askedAgain; ++j) {
            const QJsonObject later = log.at(j).toObject();
            askedAgain = later.value("path") == refused.value("path")
                         && later.value("method") == refused.value("method")
                         && later.value("status").toInt() != 401;
        }
        QVERIFY2(askedAgain, qPrintable(refused.value("path").toString() + " not asked again"));
    }
    const QJsonArray activations = m_session->requests("POST", "/v004/activate");
    QCOMPARE(activations.size(), 1);
    QCOMPARE(layerIdOf(activations.first().toObject()), sku("P1"));
    verifyUploaded("P1");
}

// The class is defined in a .cpp file, so its moc output has to be included after it. The macro
// supplies main() and creates the application object the widgets need.
QTEST_MAIN(MainWindowUploadTest)
#include "MainWindowUploadTest.moc"
