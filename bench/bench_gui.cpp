// The real main window (offscreen) runs a download of the main benchmark product
// onto a card folder and then an upload of a product folder of the same files,
// driven as a user would (plotter, card, tick, Download; upload mode, Upload),
// while a 10 ms timer on the GUI thread records how late it fires. Prints one
// RESULT line with the lateness percentiles of both phases and their throughput.
#include "BenchData.h"
#include "BenchResult.h"
#include "BenchSession.h"
#include "MessageBoxAnswerer.h"
#include "ProductTableClicks.h"
#include "TimerLateness.h"

#include "app/AppSettings.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <functional>

namespace {

// Handles events between the checks, so the window and the lateness timer on this thread keep
// running while it waits. The condition is tested once more at the end, so one that comes true
// during the last wait still counts.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

// Gives null when the window has no child of this type and object name. The callers use the result
// unchecked, so the names must match those set in the window.
template<typename T>
T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

void addLateness(BenchResult &result, const QString &phase, const TimerLateness &lateness)
{
    result.add(phase + QStringLiteral("_p50_ms"), lateness.percentile(50), 1);
    result.add(phase + QStringLiteral("_p99_ms"), lateness.percentile(99), 1);
    result.add(phase + QStringLiteral("_max_ms"), lateness.maximum(), 1);
    result.add(phase + QStringLiteral("_ticks"), qint64(lateness.ticks()));
}

} // namespace

int main(int argc, char *argv[])
{
    // The platform plugin is chosen when QApplication is constructed, so the variable has to be
    // set before that. A value from the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    // Sends standard-path lookups to separate test locations, so it has to come before the window
    // is made.
    QStandardPaths::setTestModeEnabled(true);
    AppSettings::applyApplicationNames();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Window latency benchmark"));
    parser.addHelpOption();
    BenchSession::addOptions(parser);
    parser.addOption({QStringLiteral("data"), QStringLiteral("The benchmark data folder."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("work"), QStringLiteral("Folder for the card and the upload."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("run"), QStringLiteral("Run number (names the upload)."),
                      QStringLiteral("n"), QStringLiteral("1")});
    parser.process(app);
    const QString work = parser.value(QStringLiteral("work"));
    const QString dataDir = parser.value(QStringLiteral("data"));
    // showHelp() ends the process with this exit code, so the code below can rely on both folders
    // being given.
    if (work.isEmpty() || dataDir.isEmpty())
        parser.showHelp(2);

    BenchSession session;
    if (!session.configure(parser) || !session.signIn(BenchSession::Account::Distributor))
        return 1;
    const product_ptr product = session.productWithLayer(BenchData::MainLayer);
    if (!product)
        return 1;

    // A product the services have not seen: every run uploads and creates it anew.
    const QString layerId = QStringLiteral("BENCH-GUI-%1-%2")
                                .arg(parser.value(QStringLiteral("run")))
                                .arg(QCoreApplication::applicationPid());
    const QString uploadFolder = QDir(work).filePath(QStringLiteral("upload"));
    const QString cardFolder = QDir(work).filePath(QStringLiteral("card"));
    QString error;
    // Neither folder may start with files of an earlier run. Both are removed again only at the
    // successful end, so a failed run leaves them in place.
    QDir(uploadFolder).removeRecursively();
    QDir(cardFolder).removeRecursively();
    if (!BenchData::writeCollection(uploadFolder, layerId, BenchData::partFiles(dataDir), &error)
        || !session.useCard(cardFolder, QStringLiteral("BENCH-GUI-CARD"))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // useCard() has written the card file and also set the card in the user record. The record is
    // cleared again so that the window has to get the card through its file dialog, as it would
    // from a user; the path is kept for the dialog handler.
    const QString cardPath = session.user().cardPath;
    session.user().cardPath.clear();
    session.user().cardIdentity.clear();
    session.user().uploadPath = uploadFolder;

    MessageBoxAnswerer answerer;
    MainWindow window(session.users);
    // Reports a fixed 64 GB volume with 60 GB free, so the result does not depend on the disk that
    // holds the work folder.
    window.setSpaceQuery([](const QString &, CardStatus::VolumeSpace *space, QString *) {
        space->capacity = 64000000000ull;
        space->free = space->available = 60000000000ull;
        return true;
    });
    window.show();
    BenchResult result(QStringLiteral("gui"), QStringLiteral("app"));
    // Prints the line with whatever was measured so far and returns the exit code, so that main
    // can end with "return failed(...)".
    auto failed = [&](const QString &why) {
        result.setFailed(why);
        result.print();
        return 1;
    };

    // Plotter (single-product cards), card, product.
    auto *plotters = child<QComboBox>(&window, "comboBoxPlotters");
    plotters->setCurrentIndex(plotters->findText(QStringLiteral("Quillfin Echo 5")));
    // The handler has to be in place before the click on the browse button that opens the dialog.
    answerer.setDialogHandler([cardPath](QDialog *dialog) {
        if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
            files->selectFile(cardPath + QStringLiteral("ENCRYPT.TXT"));
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual, so the file dialog's own version still runs.
            static_cast<QDialog *>(files)->accept();
        }
    });
    QTest::mouseClick(child<QPushButton>(&window, "browseButton"), Qt::LeftButton);
    answerer.setDialogHandler(nullptr);
    // The position is -1 when the window does not list the product. Nothing is clicked then, and
    // the check of the button's state below decides whether the run goes on.
    const int position = window.selectableEntries().indexOf(product);
    if (position >= 0 && window.selection().isTickable(position))
        clickProduct(window, position);
    auto *action = child<QPushButton>(&window, "downloadButton");
    if (!action->isEnabled())
        return failed(QStringLiteral("Download stays disabled"));

    TimerLateness lateness;
    QElapsedTimer clock;
    // Drops the messages answered during the setup, so that last() below refers to the download.
    answerer.clear();
    lateness.start();
    clock.start();
    QTest::mouseClick(action, Qt::LeftButton);
    // The wait ends at the first check that finds no download running, so it relies on the click
    // having started one before it returns. The limit is 30 minutes, 1800000 ms.
    const bool downloaded = waitUntil([&] { return !window.isDownloading(); }, 30 * 60 * 1000);
    // Read before anything else is done, though it still includes the rest of the last 20 ms wait
    // step.
    const double downloadSeconds = clock.nsecsElapsed() / 1e9;
    lateness.stop();
    addLateness(result, QStringLiteral("download"), lateness);
    result.add(QStringLiteral("download_mbps"),
               double(product->downloadSize) / downloadSeconds / 1e6, 1);
    // A download that has ended need not have succeeded, so the text of the last message decides.
    // The figures were added before this check and therefore appear in a failed line too.
    if (!downloaded || answerer.last().text != QLatin1String("Download completed successfully!"))
        return failed(QStringLiteral("download: ") + answerer.last().text);

    // Upload mode lists the upload folder; Upload sends the product.
    child<QPushButton>(&window, "modeUpload")->click();
    // The same button starts the upload once the window is in upload mode, so its state is checked
    // again.
    if (!window.isUploadMode() || !action->isEnabled())
        return failed(QStringLiteral("upload mode did not list the folder"));
    answerer.clear();
    lateness.start();
    clock.restart();
    QTest::mouseClick(action, Qt::LeftButton);
    // Being idle could also be true before the upload has begun, so an answered message is
    // required as well; the count starts from zero because of the clear() above.
    const bool uploaded =
        waitUntil([&] { return !window.isBusy() && answerer.count() > 0; }, 30 * 60 * 1000);
    const double uploadSeconds = clock.nsecsElapsed() / 1e9;
    lateness.stop();
    addLateness(result, QStringLiteral("upload"), lateness);
    // Counts the part files only and takes them to be of equal size: PartCount times the size of
    // the first one.
    result.add(
        QStringLiteral("upload_mbps"),
        double(BenchData::PartCount * QFileInfo(BenchData::partFiles(dataDir).first()).size())
            / uploadSeconds / 1e6,
        1);
    // Only the beginning of the message is compared, unlike the exact match after the download.
    if (!uploaded
        || !answerer.last().text.startsWith(QLatin1String("Upload successfully completed")))
        return failed(QStringLiteral("upload: ") + answerer.last().text);
    result.print();
    QDir(uploadFolder).removeRecursively();
    QDir(cardFolder).removeRecursively();
    return 0;
}
