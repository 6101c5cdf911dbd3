#include "DownloadRun.h"

#include "UiLog.h"
#include "download/Message.h"
#include "download/ProductDownload.h"

#include <QThread>

DownloadRun::DownloadRun(QVector<user_ptr> users, QObject *parent)
    : QObject(parent)
    , m_users(std::move(users))
{
    m_graceTimer.setSingleShot(true);
    connect(&m_fileTimer, &QTimer::timeout, this, &DownloadRun::doDownloadFile);
    connect(&m_nextTimer, &QTimer::timeout, this, &DownloadRun::doDownloadNext);
    connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        if (m_state != State::Stopping)
            return;
        stopWorker();
        end();
    });
}

DownloadRun::~DownloadRun()
{
    stopWorker();
}

bool DownloadRun::start(const QList<product_ptr> &products, int mediaLayout,
                        const QString &cardFolder, int freeMB)
{
    if (m_state != State::Idle || products.isEmpty())
        return false;
    m_queue = products;
    m_mediaLayout = mediaLayout;
    m_cardFolder = cardFolder;
    m_freeMB = freeMB;
    m_state = State::Running;
    m_nextTimer.start(0);
    return true;
}

void DownloadRun::stop()
{
    if (m_state != State::Running)
        return;
    m_state = State::Stopping;
    m_queue.clear();
    // Thread-safe: the file in flight stops after its current slice.
    if (m_worker)
        m_worker->downloadCanceled();
    m_graceTimer.start(StopGraceMs);
}

void DownloadRun::doDownloadNext()
{
    m_nextTimer.stop();
    if (!startNextProduct())
        end();
}

bool DownloadRun::startNextProduct()
{
    if (m_state != State::Running)
        return false;
    // The run's last word comes after its end, so that the progress row is gone
    // behind the box.
    const Message texts;
    if (m_queue.isEmpty()) {
        end();
        emit message(texts.text(&Message::DOWNLOAD_STATUS),
                     texts.text(&Message::DOWNLOAD_COMPLETED));
        return false;
    }
    const product_ptr product = m_queue.takeFirst();
    if (!product) {
        end();
        emit message(texts.text(&Message::ERROR_TITLE), texts.text(&Message::NO_PRODUCT_SELECTED));
        return false;
    }
    emit productStarted(qint64(product->diskSizeBytes));
    // The worker compares the product with what the card has left now.
    measureSpace();

    m_thread = new QThread(this);
    // The figure is the worker's own copy: it never reads this run's state.
    m_worker = new ProductDownload(m_freeMB, m_users, product);
    m_worker->setMediaLayout(m_mediaLayout);
    m_worker->setStallTimeout(m_stallTimeoutMs);
    connect(m_thread, &QThread::started, m_worker, &ProductDownload::checkCardStatus);
    // The worker's signals come from its thread: queued to this run's.
    connect(m_worker, &ProductDownload::displayMsg, this, &DownloadRun::message,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::displayError, this, &DownloadRun::message,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::updatePBarText, this, &DownloadRun::progressChanged,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::downloaded, this, &DownloadRun::itemDownloaded,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::finished, this, &DownloadRun::productDownloaded,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::cancelled, this, &DownloadRun::cancelledProductDownload,
            Qt::QueuedConnection);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);

    m_worker->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
    return true;
}

void DownloadRun::measureSpace()
{
    CardStatus::VolumeSpace space;
    QString error;
    if (!m_spaceQuery || !m_spaceQuery(m_cardFolder, &space, &error)) {
        qCDebug(lcUi).noquote() << "Error finding space info:" << error;
        return;
    }
    m_freeMB = CardStatus::megabytes(space.available);
    emit spaceMeasured(m_freeMB, CardStatus::megabytes(space.capacity));
}

void DownloadRun::doDownloadFile()
{
    m_fileTimer.stop();
    // The worker starts the file on its own thread; nothing here waits for it.
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, &ProductDownload::doDownload, Qt::QueuedConnection);
}

void DownloadRun::itemDownloaded(int index)
{
    if (index >= 0)
        m_fileTimer.start(0);
}

void DownloadRun::productDownloaded()
{
    if (!m_worker)
        return; // a late signal of a worker already stopped
    deleteDownloadThread();
    emit progressChanged(0, Message().text(&Message::CALCULATING_NEXT_DOWNLOAD));
    m_nextTimer.start(0);
}

void DownloadRun::cancelledProductDownload()
{
    if (!m_worker)
        return;
    deleteDownloadThread();
    end();
}

void DownloadRun::deleteDownloadThread()
{
    if (m_worker) {
        disconnect(m_worker, nullptr, this, nullptr);
        m_worker->deleteLater();
        m_worker = nullptr;
    }
    if (m_thread) {
        if (m_thread->isRunning()) {
            m_thread->quit();
            m_thread->wait();
        }
        m_thread = nullptr; // deletes itself once finished
    }
}

void DownloadRun::end()
{
    m_fileTimer.stop();
    m_nextTimer.stop();
    m_graceTimer.stop();
    m_queue.clear();
    if (m_state == State::Idle)
        return;
    m_state = State::Idle;
    emit finished();
}

void DownloadRun::stopWorker()
{
    if (!m_worker && !m_thread)
        return;
    if (m_worker) {
        m_worker->downloadCanceled();
        disconnect(m_worker, nullptr, this, nullptr);
    }
    if (m_thread) {
        // Ends the worker's event loops, a request it may be waiting for included.
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    delete m_worker; // waits for its file task, which stops within a moment
    m_worker = nullptr;
}
