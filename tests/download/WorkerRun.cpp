#include "WorkerRun.h"

#include <QDeadlineTimer>
#include <QTest>

WorkerRun::WorkerRun(int freeSpaceMB, const QVector<user_ptr> &users, product_ptr product,
                     int mediaLayout, int stallMs)
    : worker(new ProductDownload(freeSpaceMB, users, std::move(product)))
{
    worker->setMediaLayout(mediaLayout);
    worker->setStallTimeout(stallMs);
    connect(&m_thread, &QThread::started, worker, &ProductDownload::checkCardStatus);
    connect(worker, &ProductDownload::finished, this, [this] {
        end = QStringLiteral("finished");
        ++endSignals;
    });
    connect(worker, &ProductDownload::cancelled, this, [this] {
        end = QStringLiteral("cancelled");
        ++endSignals;
    });
    // What the worker's requests tell goes to the same list: a box nobody expects is
    // a failing comparison, not a modal box waiting for an answer.
    const auto record = [this](QString title, QString body) { errors.append({title, body}); };
    connect(worker, &ProductDownload::displayMsg, this, record);
    connect(worker, &ProductDownload::displayError, this, record);
    connect(worker, &ProductDownload::updatePBarText, this, [this](double percent, QString text) {
        lastPercent = percent;
        progressTexts.append(text);
    });
    connect(worker, &ProductDownload::downloaded, this, [this](int index) {
        downloaded.append(index);
        if (stopAfterFirstFile) {
            worker->downloadCanceled();
            return;
        }
        QMetaObject::invokeMethod(worker, &ProductDownload::doDownload, Qt::QueuedConnection);
    });
    worker->moveToThread(&m_thread);
}

WorkerRun::~WorkerRun()
{
    m_thread.quit();
    m_thread.wait();
    delete worker;
}

void WorkerRun::start()
{
    m_thread.start();
}

bool WorkerRun::waitForEnd(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!isEnded() && !deadline.hasExpired())
        QTest::qWait(10);
    // Signals that may still be on their way (a second end would be a fault).
    QTest::qWait(50);
    return isEnded();
}
