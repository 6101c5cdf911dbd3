#include "ProductUpload.h"

#include "TimingLog.h"
#include "Uploader.h"

#include <QtConcurrent/QtConcurrentRun>

ProductUpload::ProductUpload(QPointer<QNetworkCookieJar> cookieJar, QString baseUrl,
                             product_ptr product)
    : m_baseUrl(std::move(baseUrl))
    , m_sku(product->properties.sku())
    , m_productFolder(product->productFolder)
    , m_totalSize(product->totalSize)
    , m_cookieJar(std::move(cookieJar))
{
    for (const FileDetails &file : qAsConst(product->productFiles)) {
        m_pending.append(m_files.size());
        m_files.append(file.fileInfo);
    }
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, &ProductUpload::taskEnded);
}

ProductUpload::~ProductUpload()
{
    // Nothing may reach the owner any more: stop the transfer and wait for its task.
    blockSignals(true);
    if (m_uploader) {
        disconnect(m_uploader, nullptr, this, nullptr);
        m_uploader->cancel();
    }
    m_watcher.waitForFinished();
    delete m_uploader;
}

void ProductUpload::start()
{
    connect(this, &ProductUpload::nextUpload, this, &ProductUpload::doUpload, Qt::UniqueConnection);
    emit nextUpload();
}

void ProductUpload::doUpload()
{
    if (m_finishedEmitted || !m_running)
        return;
    if (m_uploader) {
        // The previous file's task is still ending: go on when it has.
        m_nextRequested = true;
        return;
    }
    if (m_pending.isEmpty()) {
        m_running = false;
        m_outcome = Outcome::Sent;
        finish();
        return;
    }

    const int index = m_pending.takeFirst();
    m_fileTiming =
        std::make_unique<TimingLog>(QStringLiteral("ProductUpload::doUpload: %1").arg(index));
    m_countedIndex = -1;
    m_uploader =
        new Uploader(m_baseUrl, m_cookieJar, m_sku, m_productFolder, m_files.at(index), index);
    // Emitted on the pool thread: queued to this worker, in emission order.
    connect(m_uploader, &Uploader::completed, this, &ProductUpload::completed);
    connect(m_uploader, &Uploader::progressReport, this, &ProductUpload::calculateProgress);
    connect(m_uploader, &Uploader::statusChanged, this, &ProductUpload::statusChange);
    connect(m_uploader, &Uploader::error, this, &ProductUpload::error);
    connect(this, &ProductUpload::canceled, m_uploader, &Uploader::cancel);
    m_watcher.setFuture(QtConcurrent::run(&ProductUpload::uploadFile, m_uploader, index));
}

void ProductUpload::uploadFile(Uploader *uploader, int index)
{
    TimingLog timing(QStringLiteral("ProductUpload::uploadFile: %1").arg(index));
    uploader->upload();
}

void ProductUpload::taskEnded()
{
    // Every signal the uploader emitted has been handled before this point.
    m_fileTiming.reset();
    // The cookies the server set during the file reach the shared store here, on
    // this (the store's) thread, so the next file and the activation send them.
    if (m_cookieJar) {
        for (const Uploader::ReceivedCookies &received : m_uploader->receivedCookies())
            m_cookieJar->setCookiesFromUrl(received.cookies, received.url);
    }
    delete m_uploader;
    m_uploader = nullptr;
    if (m_finishRequested) {
        finish();
    } else if (m_nextRequested) {
        m_nextRequested = false;
        doUpload();
    }
}

void ProductUpload::cancel()
{
    if (m_finishedEmitted)
        return;
    m_running = false;
    if (m_outcome == Outcome::Running)
        m_outcome = Outcome::Cancelled;
    emit canceled();
    if (!m_uploader)
        finish();
}

void ProductUpload::finish()
{
    if (m_finishedEmitted)
        return;
    if (m_uploader) {
        m_finishRequested = true;
        return;
    }
    m_finishedEmitted = true;
    emit finished(m_count);
}

void ProductUpload::statusChange(int index, QString status)
{
    emit statusChanged(index, status);
}

void ProductUpload::calculateProgress(int index, qlonglong bytesSent, qlonglong bytesTotal)
{
    double numerator = m_bytesDone + static_cast<double>(bytesSent);
    if (bytesSent == bytesTotal && bytesTotal > 0) {
        // The file is complete; its bytes count once however often this is reported.
        if (m_countedIndex == index) {
            numerator = m_bytesDone;
        } else {
            m_bytesDone += static_cast<double>(bytesTotal);
            m_countedIndex = index;
        }
    } else if (bytesTotal == 0) {
        m_bytesDone += static_cast<double>(bytesSent);
    }
    const double overall = numerator / m_totalSize * 100.0;
    const double filePercent =
        bytesTotal == 0 ? 100.0 : static_cast<double>(bytesSent) / bytesTotal * 100.0;
    emit reportProgress(
        overall,
        QStringLiteral("%1 (%2%)").arg(m_files.at(index).fileName()).arg(filePercent, 0, 'f', 1));
}

void ProductUpload::completed(int index)
{
    TimingLog timing(QStringLiteral("completed: %1").arg(index));
    if (m_finishedEmitted || m_outcome == Outcome::Failed)
        return; // a failed file's end: error() has ended the product
    if (m_running) {
        ++m_count;
        emit uploaded(index);
    } else {
        finish();
    }
}

void ProductUpload::error(int index, QString error)
{
    if (m_finishedEmitted || m_outcome == Outcome::Failed)
        return;
    m_running = false;
    if (m_outcome == Outcome::Cancelled) {
        finish(); // the abort asked for; nothing to tell
        return;
    }
    m_outcome = Outcome::Failed;
    emit reportError(tr("%1: %2").arg(tr("Uploading"), m_files.at(index).fileName()), error);
    finish();
}
