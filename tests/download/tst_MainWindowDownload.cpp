// The main window's card area and download run, driven as a user would: the
// folder dialog, the product check boxes and the Download button, against the
// stand-in services and a temporary card folder.
#include "CardFolder.h"
#include "MessageBoxAnswerer.h"
#include "ProductTableClicks.h"
#include "StoreSession.h"

#include "common/Sha1Digest.h"
#include "download/Message.h"
#include "ui/ElidedLabel.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBarWidget.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <unistd.h>

namespace {

// The lake list is merged with what the card already holds, so the tests leave it out of checksum
// comparisons and compare its lines instead.
const QString L = QStringLiteral("lakes/lakelist.txt");
// The tests that stop a run part way check that this path is absent from the card afterwards.
const QString T = QStringLiteral("lakes/lakelist_tmp.txt");
// The plotter decides which products can share a card: with this one, ticking 104 gives a
// selection of two products.
const QString Helix = QStringLiteral("Quillfin Helix 9"); // multi-product cards
const QString Echo = QStringLiteral("Quillfin Echo 5"); // single-product cards
// Compared word for word with the text of the box that close() brings up, so a change of wording
// in the window must be made here as well.
const QString CloseQuestion = QStringLiteral(
    "A download is running. Stop it? What is written stays on the card; start again to continue.");

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each test or data row. A slot ending in _data fills the table for the slot of the same
// name. The session is shared by all tests, while the window and the box answerer are made anew,
// so anything a test changes in the session must be reset in init().
class MainWindowDownloadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancellingTheDialogChangesNothing();
    void validCard();
    void invalidEncryptFile_data();
    void invalidEncryptFile();
    void cardRemovedBeforeDownload();
    void noFolderChosen();
    void readOnlyFolder();
    void swappedCardKeepsDownloadDisabled();
    void spaceLabels_data();
    void spaceLabels();
    void spaceQueryFailureKeepsLabels();
    void savedCardAtStart_data();
    void savedCardAtStart();
    void longCardPathKeepsItsEnd();

    void runOfABundle();
    void baseMapComesFirst();
    void permitFailureSkipsFirstProduct();
    void activationFailureEndsRun();
    void productTooBigForCard();
    void closingMidFile();
    void closeQuestionNoKeepsRun();
    void cancelMidFile_data();
    void cancelMidFile();
    void ticksAndBrowseDoNothingDuringRun();
    void freeSpaceRefreshedAfterRun();

private:
    // The window is kept in m_window, which the other helpers use, so this must come before
    // chooseCard(), tick() or runAndWait(). A saved folder must be in the session before the call,
    // because the window looks at it while starting.
    MainWindow *makeWindow(const QString &plotter);
    // Chooses `folder`'s ENCRYPT.TXT in the folder dialog (or cancels it).
    void chooseCard(const QString &folder, bool cancel = false);
    void tick(int productId);
    // Inside this template T is the widget type and hides the constant T above. findChild()
    // returns null for an unknown name or a wrong type, and the callers use the result unchecked,
    // so object names in the window must match the strings used here.
    template<typename T>
    T *widget(const char *name) const
    {
        return m_window->findChild<T *>(QLatin1String(name));
    }
    QString label(const char *name) const { return widget<QLabel>(name)->text(); }
    QPushButton *downloadButton() const { return widget<QPushButton>("downloadButton"); }
    bool runAndWait(int timeoutMs = 60000);
    void setSpace(quint64 capacity, quint64 available);

    StoreSession m_session;
    MainWindow *m_window = nullptr;
    MessageBoxAnswerer *m_boxes = nullptr;
    Message m_texts;
    // Sizes are in bytes and are shown in decimal units: 16000000000 reads "16 GB Card", and
    // 15000000000 available reads "15 GB Free" with a figure of 15000 MB.
    quint64 m_capacity = 16000000000ull;
    quint64 m_available = 15000000000ull;
    bool m_spaceFails = false;
    const CardFolder *m_spaceCard = nullptr; // when set, what it holds is taken off
};

// Runs once before all tests. A failed check here makes Qt Test skip every test, which is right,
// as none can work without the session's services.
void MainWindowDownloadTest::initTestCase()
{
    // Resources linked in from a static library are not registered by themselves; this makes the
    // window's images and styles available to the test program.
    Q_INIT_RESOURCE(resources);
    // Test mode sends QStandardPaths to separate folders, so a test run does not touch the
    // settings and data of the person running it.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_session.start());
}

void MainWindowDownloadTest::init()
{
    // Tests may alter product records, as activationFailureEndsRun() does with the activation of
    // 104. Loading the products again keeps that out of the next test.
    QVERIFY(m_session.reloadProducts());
    // A null path, not just an empty one: cancellingTheDialogChangesNothing() checks isNull() to
    // prove that nothing was assigned.
    m_session.user().downloadPath = QString();
    m_session.user().cardPath.clear();
    m_session.user().cardIdentity.clear();
    m_session.user().plotterId = -1;
    m_capacity = 16000000000ull;
    m_available = 15000000000ull;
    m_spaceFails = false;
    // The answerer has to exist before makeWindow(), which uses it and may bring up boxes while
    // the window starts.
    m_boxes = new MessageBoxAnswerer;
}

void MainWindowDownloadTest::cleanup()
{
    // The window goes first, while the answerer is still there for any box its destruction might
    // bring up. After closingMidFile() the pointer is already null, and deleting null does
    // nothing.
    delete m_window;
    m_window = nullptr;
    delete m_boxes;
    m_boxes = nullptr;
}

MainWindow *MainWindowDownloadTest::makeWindow(const QString &plotter)
{
    m_window = new MainWindow(m_session.users);
    // The query reads the test's members each time the window asks, not once at set-up. Tests can
    // therefore change the free space, make the query fail or name a card after the window exists.
    // It is installed before show(), so the real volume is not measured from then on.
    m_window->setSpaceQuery(
        [this](const QString &, CardStatus::VolumeSpace *space, QString *error) {
            // A failing query sets the error and leaves the space structure untouched.
            if (m_spaceFails) {
                *error = QStringLiteral("no such volume");
                return false;
            }
            space->capacity = m_capacity;
            space->free = m_available;
            space->available = m_available;
            // Takes the present size of each file on the card off the available bytes, so that the
            // volume seems to fill as a run writes. Capacity and free stay as they are;
            // freeSpaceMB() is expected to follow the available bytes.
            if (m_spaceCard) {
                for (const QString &file : m_spaceCard->files())
                    space->available -= QFileInfo(m_spaceCard->path(file)).size();
            }
            return true;
        });
    m_window->show();
    auto *plotters = widget<QComboBox>("comboBoxPlotters");
    // findText() gives -1 for a name that is not in the list. That case and index 0 both leave the
    // combo box on its present entry.
    const int index = plotters->findText(plotter);
    if (index > 0)
        plotters->setCurrentIndex(index);
    // Whatever building the window and choosing the plotter caused is dropped, so the counts of
    // boxes and requests in a test start at zero from here.
    m_boxes->clear();
    m_session.services.clearRequestLog();
    return m_window;
}

// Goes through the real Browse button and folder dialog, so the window's own checks of the card
// run as they would for a user. What follows from the choice can be checked as soon as this
// returns.
void MainWindowDownloadTest::chooseCard(const QString &folder, bool cancel)
{
    // The handler has to be in place before the click, because the dialog waits for an answer
    // inside it. It captures its values by copy and so does not depend on the arguments of this
    // function.
    m_boxes->setDialogHandler([folder, cancel](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        // A dialog of any other kind is rejected as well, so an unexpected one cannot leave the
        // test hanging.
        if (!files || cancel) {
            dialog->reject();
            return;
        }
        files->selectFile(folder + QStringLiteral("/ENCRYPT.TXT"));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The function
        // is virtual, so the file dialog's own version still runs and takes over the selected
        // file.
        static_cast<QDialog *>(files)->accept();
    });
    QTest::mouseClick(widget<QPushButton>("browseButton"), Qt::LeftButton);
    // Removed at once, so that a later dialog is not answered with this folder.
    m_boxes->setDialogHandler(nullptr);
}

void MainWindowDownloadTest::tick(int productId)
{
    // Products are looked up by id, since their place in the table may differ from one plotter to
    // another. A negative position means the product is not listed.
    const int position = positionOfProduct(*m_window, productId);
    if (position < 0)
        QFAIL("product not in the table");
    // Asked before the click, so a product that cannot be ticked is reported as such and not as a
    // later failure of the test.
    QVERIFY(m_window->selection().isTickable(position));
    QVERIFY(clickProduct(*m_window, position));
}

// Returns false when the button is disabled or the run is still going at the timeout. True means
// only that no run is active any more: a run that failed, or one that was refused before it began,
// gives true too. Callers must look at the boxes and the card for the outcome.
bool MainWindowDownloadTest::runAndWait(int timeoutMs)
{
    if (!downloadButton()->isEnabled())
        return false;
    QTest::mouseClick(downloadButton(), Qt::LeftButton);
    QDeadlineTimer deadline(timeoutMs);
    // qWait() keeps the event loop turning, which the window needs for signals from its worker
    // threads and for repainting. A plain sleep would hold up the very run that is waited for.
    while (m_window->isDownloading() && !deadline.hasExpired())
        QTest::qWait(20);
    return !m_window->isDownloading();
}

void MainWindowDownloadTest::cancellingTheDialogChangesNothing()
{
    makeWindow(Helix);
    CardFolder card;
    chooseCard(card.folder(), true);
    // Null shows that the path was not even set to an empty string.
    QVERIFY(m_session.user().downloadPath.isNull());
    QVERIFY(m_session.user().cardPath.isEmpty());
    QCOMPARE(label("directory1Label"), QLatin1String(m_texts.BROWSE_SD_CARD));
    QCOMPARE(label("directory2Label"), QLatin1String(m_texts.BROWSE_SD_CARD_2));
    QCOMPARE(m_boxes->count(), 0);
}

void MainWindowDownloadTest::validCard()
{
    makeWindow(Helix);
    CardFolder card;
    // The white space behind the identity must be ignored: cardIdentity is expected to end in
    // "ID-77" without the line breaks and blanks.
    card.writeEncryptFile(QStringLiteral("ID-77"), QStringLiteral("\r\n  \n"));
    // A probe file left over from an earlier check must not stop the new one, and it has to be
    // gone afterwards as well.
    QVERIFY(card.write(QLatin1String(CardStatus::ProbeFileName), "old probe"));
    chooseCard(card.folder());

    QCOMPARE(m_boxes->count(), 0);
    QCOMPARE(m_session.user().cardIdentity, CardFolder::marker + "ID-77");
    QCOMPARE(m_session.user().cardPath, card.cardPath());
    QCOMPARE(m_session.user().downloadPath, card.folder());
    QCOMPARE(label("directory1Label"), QLatin1String(m_texts.SD_CARD_COMPATIBLE));
    QCOMPARE(label("directory2Label"), card.folder());
    QVERIFY(widget<QFrame>("sdCardImageFrame")->styleSheet().contains("correctCardImage"));
    QCOMPARE(label("availableSpaceLabel"), QStringLiteral("15 GB Free"));
    QCOMPARE(label("totalSpaceLabel"), QStringLiteral("16 GB Card"));
    // 15000000000 bytes divided by 1000000 gives 15000.
    QCOMPARE(m_window->freeSpaceMB(), 15000);
    QCOMPARE(card.files(), QStringList {"ENCRYPT.TXT"}); // the probe is gone
    // Nothing ticked: the button stays as it was.
    QVERIFY(!downloadButton()->isEnabled());
    // Here the card is chosen before the product; invalidEncryptFile() and
    // cardRemovedBeforeDownload() tick first. The button has to come out right in both orders.
    tick(101);
    QVERIFY(downloadButton()->isEnabled());
}

void MainWindowDownloadTest::invalidEncryptFile_data()
{
    QTest::addColumn<QByteArray>("content");
    // The marker is matched with its case, so the same letters in capitals do not make a valid
    // card.
    QTest::newRow("marker in other case") << CardFolder::marker.toUpper().toLatin1() + "ID";
    QTest::newRow("no marker") << QByteArray("hello");
}

void MainWindowDownloadTest::invalidEncryptFile()
{
    QFETCH(QByteArray, content);
    makeWindow(Helix);
    // Ticked first, so that the missing card is the one thing that can keep the button disabled at
    // the end.
    tick(101);
    CardFolder card;
    QVERIFY(card.write("ENCRYPT.TXT", content));
    chooseCard(card.folder());
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().title, QStringLiteral("Error"));
    QCOMPARE(m_boxes->last().text, QLatin1String(m_texts.ENCRYPT_FILE_INVALID));
    QCOMPARE(label("directory1Label"), QLatin1String(m_texts.SD_CARD_NOT_COMPATIBLE));
    QCOMPARE(label("directory2Label"), QString());
    QVERIFY(widget<QFrame>("sdCardImageFrame")->styleSheet().contains("incorrectCardImage"));
    QVERIFY(!downloadButton()->isEnabled());
    QVERIFY(m_session.user().cardPath.isEmpty());
    // The folder is remembered even though the card is refused; cardPath stays empty and so marks
    // that no valid card is chosen.
    QCOMPARE(m_session.user().downloadPath, card.folder());
}

void MainWindowDownloadTest::cardRemovedBeforeDownload()
{
    makeWindow(Helix);
    tick(101);
    CardFolder card;
    chooseCard(card.folder());
    QVERIFY(downloadButton()->isEnabled());
    // The card was valid when chosen and the button is enabled, so this tests the second look at
    // the card that the click itself must take.
    QVERIFY(QFile::remove(card.path("ENCRYPT.TXT")));
    QTest::mouseClick(downloadButton(), Qt::LeftButton);
    QVERIFY(m_boxes->waitForCount(1));
    QCOMPARE(m_boxes->last().text, QLatin1String(m_texts.CARD_NOT_ENCRYPTED));
    QVERIFY(m_boxes->last().richText);
    QVERIFY(!m_window->isDownloading());
    QVERIFY(widget<QFrame>("sdCardImageFrame")->styleSheet().contains("incorrectCardImage"));
    // The card is checked before any permit, activation or file is asked for, so a missing card
    // costs no request.
    QVERIFY(m_session.requests("^/(apis|v004)/").isEmpty());
}

void MainWindowDownloadTest::noFolderChosen()
{
    makeWindow(Helix);
    // Without a card the button stays disabled, so the slot is called directly. The name is
    // resolved at run time: renaming the slot in MainWindow still compiles, but the call then
    // fails.
    QMetaObject::invokeMethod(m_window, "beginDownloadProcess");
    QVERIFY(m_boxes->waitForCount(1));
    QCOMPARE(m_boxes->last().text, QLatin1String(m_texts.SELECT_FOLDER_PROMPT));
    QVERIFY(widget<QFrame>("sdCardImageFrame")->styleSheet().contains("noCardImage"));
    QCOMPARE(label("availableSpaceLabel"), QString());
    QVERIFY(!m_window->isDownloading());
}

void MainWindowDownloadTest::readOnlyFolder()
{
    makeWindow(Helix);
    tick(101);
    CardFolder card;
    if (geteuid() == 0) {
        // Root writes anywhere; a folder where the probe file should go stops it.
        QVERIFY(card.makeFolder(QLatin1String(CardStatus::ProbeFileName)));
    } else {
        QVERIFY(QFile::setPermissions(card.folder(), QFile::ReadOwner | QFile::ExeOwner));
    }
    chooseCard(card.folder());
    // Given back straight after the choice and before the checks, because a failing check returns
    // at once and the temporary folder could then not be cleared away.
    QFile::setPermissions(card.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, m_texts.E_NOT_WRITABLE(card.folder()));
    // This message is plain text, unlike the one for a card that is not encrypted, which must be
    // rich text.
    QVERIFY(!m_boxes->last().richText);
    QVERIFY(!downloadButton()->isEnabled());
    // The card area still shows what it showed before.
    QCOMPARE(label("directory1Label"), QLatin1String(m_texts.BROWSE_SD_CARD));
    QVERIFY(m_session.user().cardPath.isEmpty());
}

void MainWindowDownloadTest::swappedCardKeepsDownloadDisabled()
{
    makeWindow(Helix);
    CardFolder card;
    // Identity without the marker, because writeEncryptFile() takes the two apart: the file it
    // writes reads marker, identity, then the optional tail.
    const QString id = card.identity().mid(CardFolder::marker.size());
    chooseCard(card.folder());
    QVERIFY(!downloadButton()->isEnabled());
    // The file is changed behind the window's back, with no new choice of folder. The identity
    // remembered from chooseCard() no longer fits, and the next tick has to notice.
    card.writeEncryptFile(QStringLiteral("ANOTHER-CARD"));
    tick(104);
    QVERIFY(!downloadButton()->isEnabled());
    QCOMPARE(m_boxes->count(), 0);
    // The same card again (trailing white space does not matter).
    card.writeEncryptFile(id, QStringLiteral("\n"));
    // The tick of another product makes the window compare the card again. The line break added
    // above is ignored, so the identity matches and the button is enabled.
    tick(103);
    QVERIFY(downloadButton()->isEnabled());
}

void MainWindowDownloadTest::spaceLabels_data()
{
    QTest::addColumn<quint64>("capacity");
    QTest::addColumn<quint64>("available");
    QTest::addColumn<QString>("free");
    QTest::addColumn<QString>("total");
    QTest::addColumn<int>("figure");

    // Below 8192 MB the labels show megabytes, from there on gigabytes. Both round down:
    // 8191999999 / 1000000 gives 8191, one byte short of the switch.
    QTest::newRow("8191 MB") << 8191999999ull << 8191999999ull << "8191 MB Free"
                             << "8191 MB Card" << 8191;
    // A gigabyte on the label is 1000 MB: 8192 / 1000 gives 8.
    QTest::newRow("8192 MB") << 8192000000ull << 8192000000ull << "8 GB Free"
                             << "8 GB Card" << 8192;
    // Rounding down must not promise space that is not there: 15999 MB reads "15 GB Free", while
    // the figure used for the sums stays 15999.
    QTest::newRow("15999 MB free of 64 GB") << 64000000000ull << 15999000000ull << "15 GB Free"
                                            << "64 GB Card" << 15999;
    // 999999 bytes are less than one megabyte and count as 0.
    QTest::newRow("almost full") << 2000000000ull << 999999ull << "0 MB Free"
                                 << "2000 MB Card" << 0;
}

void MainWindowDownloadTest::spaceLabels()
{
    QFETCH(quint64, capacity);
    QFETCH(quint64, available);
    QFETCH(QString, free);
    QFETCH(QString, total);
    QFETCH(int, figure);
    // Has to be set before chooseCard(), which is when the window asks for the space of the chosen
    // card.
    m_capacity = capacity;
    m_available = available;
    makeWindow(Helix);
    CardFolder card;
    chooseCard(card.folder());
    QCOMPARE(label("availableSpaceLabel"), free);
    QCOMPARE(label("totalSpaceLabel"), total);
    QCOMPARE(m_window->freeSpaceMB(), figure);
}

void MainWindowDownloadTest::spaceQueryFailureKeepsLabels()
{
    makeWindow(Helix);
    CardFolder card;
    chooseCard(card.folder());
    QCOMPARE(label("availableSpaceLabel"), QStringLiteral("15 GB Free"));
    // The available bytes change together with the failure. If the window used them after all, the
    // label would read "0 MB Free", so the unchanged "15 GB Free" proves that the old values were
    // kept.
    m_spaceFails = true;
    m_available = 1000;
    chooseCard(card.folder());
    QCOMPARE(label("availableSpaceLabel"), QStringLiteral("15 GB Free"));
    QCOMPARE(m_window->freeSpaceMB(), 15000);
    QCOMPARE(m_boxes->count(), 0);
}

void MainWindowDownloadTest::savedCardAtStart_data()
{
    QTest::addColumn<QString>("card"); // what the saved folder holds
    QTest::addColumn<bool>("selected");
    QTest::newRow("the card of last time") << "valid" << true;
    QTest::newRow("no ENCRYPT.TXT") << "no file" << false;
    QTest::newRow("ENCRYPT.TXT without the marker") << "no marker" << false;
    QTest::newRow("the folder is gone") << "gone" << false;
    QTest::newRow("read only") << "read only" << false;
}

void MainWindowDownloadTest::savedCardAtStart()
{
    QFETCH(QString, card);
    QFETCH(bool, selected);
    // Held by pointer so that the row "gone" can delete the folder before the window starts. The
    // path is copied first, as it is still needed when the object no longer exists.
    auto folder = std::make_unique<CardFolder>();
    const QString path = folder->folder();
    if (card == QLatin1String("no file"))
        QVERIFY(QFile::remove(folder->path("ENCRYPT.TXT")));
    else if (card == QLatin1String("no marker"))
        QVERIFY(folder->write("ENCRYPT.TXT", "hello"));
    else if (card == QLatin1String("gone"))
        folder.reset();
    else if (card == QLatin1String("read only") && geteuid() == 0)
        QVERIFY(folder->makeFolder(QLatin1String(CardStatus::ProbeFileName)));
    else if (card == QLatin1String("read only"))
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
    // Stands for the setting of the last session. It must be in place before makeWindow(), since
    // the window looks at the saved card while starting.
    m_session.user().downloadPath = path;

    makeWindow(Helix);
    if (folder)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Never a message at start: a card that is not there is not an error yet.
    QCOMPARE(m_boxes->count(), 0);
    // The saved path survives in each row, even when the folder is gone or refused.
    QCOMPARE(m_session.user().downloadPath, path);
    if (selected) {
        QCOMPARE(label("directory1Label"), QLatin1String(m_texts.SD_CARD_COMPATIBLE));
        QCOMPARE(label("directory2Label"), path);
        QVERIFY(widget<QFrame>("sdCardImageFrame")->styleSheet().contains("correctCardImage"));
        QCOMPARE(m_session.user().cardPath, folder->cardPath());
        QCOMPARE(m_session.user().cardIdentity, folder->identity());
        QVERIFY(!label("availableSpaceLabel").isEmpty());
        QCOMPARE(folder->files(), QStringList {"ENCRYPT.TXT"}); // the probe is gone
        // Ready for a download as soon as a product is ticked.
        QVERIFY(!downloadButton()->isEnabled());
        tick(101);
        QVERIFY(downloadButton()->isEnabled());
    } else {
        // A saved card that cannot be used leaves the card area as if nothing had been chosen,
        // with the invitation to browse and no space figures.
        QCOMPARE(label("directory1Label"), QLatin1String(m_texts.BROWSE_SD_CARD));
        QCOMPARE(label("directory2Label"), QLatin1String(m_texts.BROWSE_SD_CARD_2));
        QVERIFY(!widget<QFrame>("sdCardImageFrame")->styleSheet().contains("CardImage"));
        QVERIFY(m_session.user().cardPath.isEmpty());
        QCOMPARE(label("availableSpaceLabel"), QString());
        // No card, no download.
        tick(101);
        QVERIFY(!downloadButton()->isEnabled());
    }
}

void MainWindowDownloadTest::longCardPathKeepsItsEnd()
{
    makeWindow(Helix);
    QTemporaryDir reader;
    QVERIFY(reader.isValid());
    // Long enough to overflow the label, with the card's own folder at the end, where a cut at the
    // right would hide it.
    const QString folder = reader.path()
                           + QStringLiteral("/media/owner/USB Mass Storage Device of the Card "
                                            "Reader/partition 1/QUILLFIN-CARD-0001");
    QVERIFY(QDir().mkpath(folder));
    QFile encrypt(folder + QStringLiteral("/ENCRYPT.TXT"));
    QVERIFY(encrypt.open(QIODevice::WriteOnly));
    encrypt.write((CardFolder::marker + QStringLiteral("LONG-PATH")).toLatin1());
    encrypt.close();
    chooseCard(folder);

    QCOMPARE(m_boxes->count(), 0);
    auto *path = widget<ElidedLabel>("directory2Label");
    // text() must still give the whole path; the shortened form is had from displayedText(), so
    // code that reads the label does not get a cut path.
    QCOMPARE(path->text(), folder);
    QVERIFY(path->isElided());
    // Cut in the middle: the card's own folder stays in view.
    const QString shown = path->displayedText();
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown.endsWith(QLatin1String("QUILLFIN-CARD-0001")), qPrintable(shown));
    // The shortened text is measured with the label's own font, as it must really fit and not just
    // contain an ellipsis.
    QVERIFY(path->fontMetrics().horizontalAdvance(shown) <= path->contentsRect().width());
    QCOMPARE(path->toolTip(), folder);
    // The label stays within the card area, left of the Browse button.
    const QWidget *browse = widget<QPushButton>("browseButton");
    // Both points are mapped to window coordinates, since the two widgets may have different
    // parents: the right edge of the label against the left edge of the button.
    QVERIFY(path->mapTo(m_window, QPoint(path->width(), 0)).x()
            <= browse->mapTo(m_window, QPoint(0, 0)).x());
}

void MainWindowDownloadTest::runOfABundle()
{
    makeWindow(Helix);
    CardFolder card;
    // A lake list from earlier use, with Orrin's name in small letters, to see that the run adds
    // to the list instead of replacing it.
    QVERIFY(card.writeLines(L, {"Old Lake", "orrin reservoir"}));
    chooseCard(card.folder());
    tick(104); // brings its bundle partner 105 along
    QCOMPARE(m_window->selectionOrder().size(), 2);
    QVERIFY(runAndWait());

    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().title, QStringLiteral("Download Status"));
    QCOMPARE(m_boxes->last().text, QStringLiteral("Download completed successfully!"));

    // Starts with the files that must be there whatever the products list; the loop adds the files
    // of both products. A file that both contain, such as the lake list, is entered once.
    QStringList expected {"ENCRYPT.TXT", L, "product.id"};
    for (int id : {104, 105}) {
        for (const FileDetails &file : qAsConst(m_session.product(id)->productFiles)) {
            const QString relative = file.folder + '/' + file.name;
            if (!expected.contains(relative))
                expected.append(relative);
            // The lake list on the card holds older lines too, so its checksum cannot equal that
            // of the server's file.
            if (relative != L)
                QCOMPARE(Sha1Digest::fileHex(card.path(relative)), file.sha1);
        }
    }
    expected.sort();
    QCOMPARE(card.files(), expected);
    // Names are compared without regard to case: "orrin reservoir" stays as it was written and is
    // not added a second time, while "Pellow Lake" is new and goes to the end.
    QCOMPARE(card.readLines(L), (QStringList {"Old Lake", "orrin reservoir", "Pellow Lake"}));
    // Without "Shoalmap" at the root, product.id describes the last product alone.
    QCOMPARE(card.read("product.id"), m_session.get("/v004/layer/QF-SP-PELLOW"));

    // Orrin's files came before Pellow's.
    const QJsonArray requests = m_session.requests("^/v004/files/");
    QVERIFY(requests.first().toObject().value("path").toString().endsWith("orrin.shm"));
    // The lake list is fetched last, after the chart files it speaks of.
    QVERIFY(requests.last().toObject().value("path").toString().endsWith("lakelist.txt"));
    // The bottom bar is back as before the run.
    QVERIFY(!m_window->findChild<ProgressBarWidget *>());
    QVERIFY(downloadButton()->isEnabled());
    QVERIFY(widget<QLabel>("sizeLabel")->isVisible());
    QVERIFY(widget<QPushButton>("browseButton")->isEnabled());
    // The worker thread may outlive the end of the run by a moment, so its removal is waited for.
    QTRY_VERIFY(m_window->findChildren<QThread *>().isEmpty());
}

void MainWindowDownloadTest::baseMapComesFirst()
{
    makeWindow(Helix);
    CardFolder card;
    chooseCard(card.folder());
    tick(102); // the Hookwise layer selects its base map 101 first
    QVERIFY(runAndWait());
    QCOMPARE(m_boxes->last().text, QStringLiteral("Download completed successfully!"));

    QStringList layers;
    for (const QJsonValue &request : m_session.requests("^/v004/layers?/"))
        layers.append(request.toObject().value("path").toString());
    // The base map is asked for alone; the layer's request then names the base map and the layer
    // together.
    QCOMPARE(layers, (QStringList {"/v004/layer/QF-NA-MERROW-2D",
                                   "/v004/layers/QF-NA-MERROW-2D/QF-NA-MERROW-SS"}));
    // product.id holds the answer to the last request, which covers both products, so the second
    // write replaces the first.
    QCOMPARE(card.read("product.id"),
             m_session.get("/v004/layers/QF-NA-MERROW-2D/QF-NA-MERROW-SS"));
    QVERIFY(card.exists("Shoalmap/merrow/merrow_hd.shm"));
    QVERIFY(card.exists("Merrow/Shoalmap/merrow_hw.shm"));
    // Base map and layer belong to the same lake, which must be listed once.
    QCOMPARE(card.readLines(L), QStringList {"Lake Merrow"});
}

void MainWindowDownloadTest::permitFailureSkipsFirstProduct()
{
    makeWindow(Helix);
    CardFolder card;
    chooseCard(card.folder());
    tick(104);
    // Meant for the permit of Orrin, the first product of the run; Pellow's permit must get
    // through for the expected text below.
    QVERIFY(m_session.fault({{"path", "^/apis/GetPermit.json$"},
                             {"kind", "status"},
                             {"status", 500},
                             {"message", "Permit service down"}}));
    QVERIFY(runAndWait());
    // One box at the end, which names what is on the card and what is not, and why;
    // no success while a chart is missing.
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().title, QStringLiteral("Download Status"));
    QCOMPARE(m_boxes->last().text,
             QStringLiteral("On the card: Pellow Lake.\n\nNot on the card: Orrin Reservoir (not "
                            "available: Error 500: Permit service down)."));
    // Without a permit no chart of that product may reach the card.
    QVERIFY(!card.exists("SouthLakes/Orrin/Shoalmap/orrin.shm"));
    QVERIFY(card.exists("SouthLakes/Pellow/Shoalmap/pellow.shm"));
}

void MainWindowDownloadTest::activationFailureEndsRun()
{
    makeWindow(Helix);
    CardFolder card;
    chooseCard(card.folder());
    tick(104);
    QVERIFY(m_session.fault({{"path", "^/apis/Activate.json$"},
                             {"kind", "status"},
                             {"status", 403},
                             {"message", "Too many cards"}}));
    // A product never activated anywhere is activated for this card first.
    m_session.product(104)->activated = false;
    // Both the flag and the device list are cleared. They are set on the shared product after the
    // tick and before the run, which has to read them afresh; init() restores them for the next
    // test.
    m_session.product(104)->device_ids.clear();
    QVERIFY(runAndWait());
    QVERIFY(m_boxes->waitForCount(1));
    QCOMPARE(m_boxes->count(), 1);
    // The text tells the product that was begun, "not downloaded", from the one the run did not
    // get to, "not started". A failed activation ends the whole run, whereas a failed permit skips
    // one product.
    QCOMPARE(
        m_boxes->last().text,
        QStringLiteral("Error 403: Too many cards\n\nNo chart of this run is on the card.\n\n"
                       "Not on the card: Orrin Reservoir (not downloaded); Pellow Lake (not started)."));
    QCOMPARE(m_session.requests("^/apis/Activate.json$").size(), 1); // the second never started
    // Activation comes before any writing, so not even product.id is left behind.
    QCOMPARE(card.files(), QStringList {"ENCRYPT.TXT"});
    QVERIFY(downloadButton()->isEnabled());
    QVERIFY(!m_window->findChild<ProgressBarWidget *>());
}

void MainWindowDownloadTest::productTooBigForCard()
{
    m_available = 1000000; // 1 MB
    makeWindow(Helix);
    CardFolder card;
    chooseCard(card.folder());
    tick(101);
    // True here although nothing is downloaded: the run is refused for lack of space, and no run
    // is active afterwards.
    QVERIFY(runAndWait());
    QVERIFY(m_boxes->waitForCount(1));
    QCOMPARE(m_boxes->last().text, QLatin1String(m_texts.PRODUCT_TOO_BIG));
    // The size is checked against the card before the first request, so no permit or activation is
    // spent on a product that cannot fit.
    QVERIFY(m_session.requests("^/(apis|v004)/").isEmpty());
    QCOMPARE(card.files(), QStringList {"ENCRYPT.TXT"});
}

void MainWindowDownloadTest::closingMidFile()
{
    makeWindow(Echo);
    CardFolder card;
    QVERIFY(card.writeLines(L, {"Old Lake"}));
    chooseCard(card.folder());
    tick(101);
    // Slows the file transfers so that the test can act while the large file is still being
    // written.
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 1000000}, {"count", 5}}));
    QSignalSpy cancel(m_window, &MainWindow::cancelDownload);
    QTest::mouseClick(downloadButton(), Qt::LeftButton);
    const QString big = card.path("Shoalmap/merrow/merrow_hd.shm");
    // Bytes on the card, not just a started run, are needed for a partial file. The expression is
    // evaluated anew on each try, so a fresh QFileInfo reads the present size.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(big).size() > 0, 20000);

    // The window asks first; Yes stops the run.
    m_boxes->queueAnswer(QMessageBox::Yes);
    m_window->close();
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, CloseQuestion);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Question);
    QCOMPARE(m_boxes->last().defaultButton, QMessageBox::No); // Return keeps the run
    QVERIFY(!m_window->isVisible()); // gone at once
    // One signal for one close; checked again at the end, so that the stopping itself does not
    // send another.
    QCOMPARE(cancel.count(), 1);
    // The window is hidden at once but must stay alive until the worker has stopped, which has to
    // happen within five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isDownloading(), 5000);
    QTRY_VERIFY(m_window->findChildren<QThread *>().isEmpty());
    QCOMPARE(m_boxes->count(), 1); // stopping is no error

    // The card is whole: product.id complete, the previous lake list in its place,
    // the partial file kept for the next run.
    QVERIFY(QJsonDocument::fromJson(card.read("product.id")).isObject());
    // The new list is put in place only when it is complete, so stopping earlier leaves the old
    // lines untouched and no temporary list behind.
    QCOMPARE(card.readLines(L), QStringList {"Old Lake"});
    QVERIFY(!card.exists(T));
    QVERIFY(QFileInfo(big).size() > 0 && QFileInfo(big).size() < 9449817);
    QCOMPARE(cancel.count(), 1);

    // Deleted while the card folder still exists, since that is a local of this test. The pointer
    // is cleared so that cleanup() does not delete the window twice.
    delete m_window;
    m_window = nullptr;
}

void MainWindowDownloadTest::closeQuestionNoKeepsRun()
{
    makeWindow(Echo);
    CardFolder card;
    chooseCard(card.folder());
    tick(101);
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 2000000}, {"count", 3}}));
    QSignalSpy cancel(m_window, &MainWindow::cancelDownload);
    QTest::mouseClick(downloadButton(), Qt::LeftButton);
    // The progress row shows that the run is under way; closing before that would not bring up the
    // question.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<ProgressBarWidget *>(), 20000);

    m_boxes->queueAnswer(QMessageBox::No);
    // close() returns false when the window refuses the close event, which is how No keeps it
    // open.
    QVERIFY(!m_window->close());
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, CloseQuestion);
    QCOMPARE(m_boxes->last().defaultButton, QMessageBox::No);
    QVERIFY(m_window->isVisible());
    QCOMPARE(cancel.count(), 0);
    // The run goes on to its end.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isDownloading(), 60000);
    // The question was the first box; the second is the report at the end of the run.
    QVERIFY(m_boxes->waitForCount(2));
    QCOMPARE(m_boxes->last().text, QStringLiteral("Download completed successfully!"));
    // Checksums show that the refused close did not disturb the transfer: the files must match the
    // server's byte for byte.
    for (const FileDetails &file : qAsConst(m_session.product(101)->productFiles)) {
        if (file.folder + '/' + file.name != L)
            QCOMPARE(Sha1Digest::fileHex(card.path(file.folder + '/' + file.name)), file.sha1);
    }
}

void MainWindowDownloadTest::cancelMidFile_data()
{
    // Both ways of stopping must give the same result, so they share one test body.
    QTest::addColumn<bool>("escape");
    QTest::newRow("cancel button") << false;
    QTest::newRow("Esc") << true;
}

void MainWindowDownloadTest::cancelMidFile()
{
    QFETCH(bool, escape);
    makeWindow(Echo);
    CardFolder card;
    QVERIFY(card.writeLines(L, {"Old Lake"}));
    chooseCard(card.folder());
    tick(101);
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 1000000}, {"count", 5}}));
    QTest::mouseClick(downloadButton(), Qt::LeftButton);
    const QString big = card.path("Shoalmap/merrow/merrow_hd.shm");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(big).size() > 0, 20000);
    auto *row = m_window->findChild<ProgressBarWidget *>();
    QVERIFY(row);
    QVERIFY(row->cancelButton()->isVisible());

    if (escape) {
        // Keys go to the active window, so the window is activated and waited for before Esc is
        // sent.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTest::keyClick(m_window, Qt::Key_Escape);
    } else
        QTest::mouseClick(row->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isDownloading(), 5000);
    QTRY_VERIFY(m_window->findChildren<QThread *>().isEmpty());
    QCOMPARE(m_boxes->count(), 0); // stopping is no error

    // The bytes written stay; the card is whole; the window is ready again.
    const qint64 kept = QFileInfo(big).size();
    QVERIFY(kept > 0 && kept < 9449817);
    QCOMPARE(card.readLines(L), QStringList {"Old Lake"});
    QVERIFY(!card.exists(T));
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->findChild<ProgressBarWidget *>());
    QVERIFY(downloadButton()->isEnabled());
    QVERIFY(widget<QPushButton>("browseButton")->isEnabled());
    QVERIFY(widget<QLabel>("sizeLabel")->isVisible());

    // The next run goes on and completes the product.
    QVERIFY(m_session.services.clearFaults());
    // No product is ticked again: the selection and the chosen card have to survive the cancelled
    // run.
    QVERIFY(runAndWait());
    // One box in all, so the cancelled run has not left a late message behind.
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, QStringLiteral("Download completed successfully!"));
    for (const FileDetails &file : qAsConst(m_session.product(101)->productFiles)) {
        if (file.folder + '/' + file.name != L)
            QCOMPARE(Sha1Digest::fileHex(card.path(file.folder + '/' + file.name)), file.sha1);
    }
    // The older line stays in front and the new lake is added behind it, once, although the
    // product was started twice.
    QCOMPARE(card.readLines(L), (QStringList {"Old Lake", "Lake Merrow"}));
}

void MainWindowDownloadTest::ticksAndBrowseDoNothingDuringRun()
{
    makeWindow(Helix);
    CardFolder card;
    chooseCard(card.folder());
    tick(101);
    QVERIFY(m_session.fault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 2000000}, {"count", 3}}));
    QTest::mouseClick(downloadButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->findChild<ProgressBarWidget *>(), 20000);
    // Taken once the run is going, and compared both right after the click and after the end.
    const QList<int> before = m_window->selectionOrder();
    const int other = positionOfProduct(*m_window, 102);
    QVERIFY(other >= 0);
    // True means that the click was delivered, not that it ticked anything.
    QVERIFY(clickProduct(*m_window, other));
    QCOMPARE(m_window->selectionOrder(), before);
    QVERIFY(!widget<QPushButton>("browseButton")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isDownloading(), 60000);
    // Checked again after the run, so a click made during it is not merely held back and applied
    // later.
    QCOMPARE(m_window->selectionOrder(), before);
}

void MainWindowDownloadTest::freeSpaceRefreshedAfterRun()
{
    makeWindow(Echo);
    CardFolder card;
    chooseCard(card.folder());
    QCOMPARE(m_window->freeSpaceMB(), 15000);
    tick(101);
    // The volume's free space shrinks by what is written on the card.
    m_spaceCard = &card;
    QVERIFY(runAndWait());
    QCOMPARE(m_boxes->last().text, QStringLiteral("Download completed successfully!"));
    // The same sum as in the space query, made from the files as they are after the run.
    qint64 written = 0;
    for (const QString &file : card.files())
        written += QFileInfo(card.path(file)).size();
    // Several megabytes must have been written, or the figure could stay the same and the next
    // check would prove nothing.
    QVERIFY(written > 9000000);
    // Rounded down after subtracting: with 9500000 bytes written, 14990500000 / 1000000 gives
    // 14990.
    QCOMPARE(m_window->freeSpaceMB(), int((15000000000ll - written) / 1000000));
    // Points to a local of this test, so it is cleared before the card goes out of scope.
    m_spaceCard = nullptr;
}

// Creates a QApplication, which widgets need. The .moc file included after it holds the
// meta-object code of the class, required because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(MainWindowDownloadTest)
#include "tst_MainWindowDownload.moc"
