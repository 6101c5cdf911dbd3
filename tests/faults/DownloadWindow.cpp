/*
 * Operates a real MainWindow through its widgets, found by object name, and through simulated
 * mouse clicks. A test constructs it with a plotter, chooses a card, ticks products, then calls
 * run(), which is startRun() followed by waitForEnd(). unusableReason() afterwards tells whether
 * the window has returned to rest. Waiting is done with QTest::qWait, so the window's own events
 * go on being handled meanwhile.
 */
#include "DownloadWindow.h"

#include "ProductTableClicks.h"
#include "ui/ProgressBarWidget.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QTest>
#include <QThread>

const QString DownloadWindow::MultiProductPlotter = QStringLiteral("Quillfin Helix 9");
const QString DownloadWindow::SingleProductPlotter = QStringLiteral("Quillfin Echo 5");

DownloadWindow::DownloadWindow(StoreSession &session, MessageBoxAnswerer &boxes,
                               const QString &plotter)
    : m_session(session)
    , m_boxes(boxes)
    , m_window(std::make_unique<MainWindow>(session.users))
{
    m_window->show();
    auto *plotters = m_window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    const int index = plotters->findText(plotter);
    // findText gives -1 for a name that is not in the list; then, as for entry 0, the current
    // choice is left alone.
    if (index > 0)
        plotters->setCurrentIndex(index);
}

DownloadWindow::~DownloadWindow()
{
    // Its message table must not outlive a box it may still have open.
    m_window.reset();
}

QPushButton *DownloadWindow::downloadButton() const
{
    return m_window->findChild<QPushButton *>(QStringLiteral("downloadButton"));
}

void DownloadWindow::pretendFreeSpace(quint64 bytes)
{
    m_freeBytes = bytes;
    // The lambda reads m_freeBytes at each query, so it holds this object by pointer and reports
    // the latest value set.
    m_window->setSpaceQuery([this](const QString &, CardStatus::VolumeSpace *space, QString *) {
        space->capacity = m_freeBytes * 2;
        space->free = m_freeBytes;
        space->available = m_freeBytes;
        return true;
    });
}

void DownloadWindow::chooseCard(const QString &folder)
{
    // Set before the click that brings up the dialog, and cleared after it so that no later dialog
    // is answered with this folder.
    m_boxes.setDialogHandler([folder](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files) {
            dialog->reject();
            return;
        }
        files->selectFile(folder + QStringLiteral("/ENCRYPT.TXT"));
        // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog *>(files)->accept();
    });
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("browseButton")),
                      Qt::LeftButton);
    m_boxes.setDialogHandler(nullptr);
}

bool DownloadWindow::tick(int productId)
{
    const int position = positionOfProduct(*m_window, productId);
    const ProductSelection &selection = m_window->selection();
    if (position < 0 || !selection.isTickable(position))
        return false;
    // A product already ticked is not clicked, since a second click would untick it.
    return selection.isTicked(position) || clickProduct(*m_window, position);
}

bool DownloadWindow::startRun()
{
    if (!downloadButton()->isEnabled())
        return false;
    QTest::mouseClick(downloadButton(), Qt::LeftButton);
    return true;
}

bool DownloadWindow::waitForEnd(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_window->isDownloading() && !deadline.hasExpired())
        QTest::qWait(20);
    // Boxes of the worker's requests travel through queued calls: let them arrive.
    QTest::qWait(50);
    // Asks the window rather than the deadline: a run that ended just as time ran out still counts
    // as ended.
    return !m_window->isDownloading();
}

bool DownloadWindow::run(int timeoutMs)
{
    return startRun() && waitForEnd(timeoutMs);
}

QString DownloadWindow::unusableReason() const
{
    if (m_window->isDownloading())
        return QStringLiteral("a run is still going");
    if (!downloadButton()->isEnabled())
        return QStringLiteral("Download is disabled");
    if (!m_window->findChild<QPushButton *>(QStringLiteral("browseButton"))->isEnabled())
        return QStringLiteral("Browse is disabled");
    if (m_window->findChild<ProgressBarWidget *>())
        return QStringLiteral("the progress row is still there");
    // A QThread is found here until its object is deleted, which can come after the run's end, so
    // the threads get up to ten seconds to go.
    QDeadlineTimer deadline(10000);
    while (!m_window->findChildren<QThread *>().isEmpty() && !deadline.hasExpired())
        QTest::qWait(20);
    if (!m_window->findChildren<QThread *>().isEmpty())
        return QStringLiteral("a worker thread is left");
    return QString();
}
