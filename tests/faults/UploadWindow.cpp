/*
 * Drives a real main window through upload runs: construction points the session's user at the
 * folder and switches mode, run() clicks and polls, and unusableReason() inspects what a run left
 * behind. The waits use QTest::qWait, which keeps events flowing so the window can progress on
 * this same thread.
 */
#include "UploadWindow.h"

#include "ui/DialogDistributorProduct.h"
#include "ui/ProgressBarWidget.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

UploadWindow::UploadWindow(DistributorSession &session, MessageBoxAnswerer &boxes,
                           const QString &folder)
    : m_boxes(boxes)
{
    session.user().uploadPath = folder;
    m_window = std::make_unique<MainWindow>(session.users);
    m_window->show();
    QPushButton *mode = button("modeUpload");
    // A hidden mode button is left alone; m_ready below records whether upload mode was reached.
    if (mode && mode->isVisible())
        mode->click();
    m_ready = m_window->isUploadMode() && button("downloadButton")->isEnabled();
    m_boxes.setDialogHandler([this](QDialog *dialog) {
        if (!qobject_cast<DialogDistributorProduct *>(dialog))
            return;
        ++m_formsCancelled;
        // Rejecting is deferred to the event loop, after this handler has returned; with the
        // dialog as context, the call is dropped if the dialog dies first.
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
    });
}

UploadWindow::~UploadWindow()
{
    // The handler captures this object, so it is removed before the members go.
    m_boxes.setDialogHandler(nullptr);
    m_window.reset();
}

bool UploadWindow::isReady() const
{
    return m_ready;
}

QPushButton *UploadWindow::button(const char *name) const
{
    return m_window->findChild<QPushButton *>(QLatin1String(name));
}

bool UploadWindow::run(int timeoutMs)
{
    if (!button("downloadButton")->isEnabled())
        return false;
    QTest::mouseClick(button("downloadButton"), Qt::LeftButton);
    QDeadlineTimer deadline(timeoutMs);
    QTest::qWait(20);
    while (m_window->isBusy() && !deadline.hasExpired())
        QTest::qWait(20);
    QTest::qWait(50);
    // Still busy here means the deadline passed.
    return !m_window->isBusy();
}

QString UploadWindow::unusableReason() const
{
    if (m_window->isBusy())
        return QStringLiteral("a run is still going");
    if (!button("downloadButton")->isEnabled())
        return QStringLiteral("Upload is disabled");
    if (!button("browseButton")->isEnabled())
        return QStringLiteral("Browse is disabled");
    if (m_window->findChild<ProgressBarWidget *>())
        return QStringLiteral("the progress row is still there");
    QDeadlineTimer deadline(10000);
    // A thread counts until its QThread object is deleted, so finished ones get up to 10 seconds
    // to disappear.
    while (!m_window->findChildren<QThread *>().isEmpty() && !deadline.hasExpired())
        QTest::qWait(20);
    if (!m_window->findChildren<QThread *>().isEmpty())
        return QStringLiteral("a worker thread is left");
    return QString();
}
