#include "ProductUpload.h"

#include "TimingLog.h"
#include "UploadLog.h"
#include "Uploader.h"

#include <QNetworkAccessManager>

ProductUpload::ProductUpload(QPointer<QNetworkCookieJar> cookieJar, QString baseUrl,
                             product_ptr product, QObject *parent)
    : QObject(parent)
    , m_baseUrl(std::move(baseUrl))
    , m_sku(product->properties.sku())
    , m_productFolder(product->productFolder)
    , m_totalSize(product->totalSize)
    , m_cookieJar(std::move(cookieJar))
{
    for (const FileDetails &file : qAsConst(product->productFiles))
        m_files.append(file.fileInfo);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ProductUpload::pump);
}

ProductUpload::~ProductUpload()
{
    // Nothing may reach the owner any more. The uploaders (those at work abort what
    // they have in flight, and those waiting for their deletion) go before the
    // manager their transfers belong to.
    const QList<Uploader *> uploaders =
        findChildren<Uploader *>(QString(), Qt::FindDirectChildrenOnly);
    for (Uploader *uploader : uploaders) {
        uploader->disconnect(this);
        delete uploader;
    }
    m_uploaders.clear();
}

void ProductUpload::start()
{
    if (m_started || m_outcome != Outcome::Running)
        return;
    m_started = true;
    m_timing = std::make_unique<TimingLog>(QStringLiteral("ProductUpload: %1").arg(m_sku));
    if (!m_managers[0]) {
        for (int lane = 0; lane < 2; ++lane) {
            m_ownManagers[lane] = std::make_unique<QNetworkAccessManager>();
            if (m_cookieJar) {
                m_ownManagers[lane]->setCookieJar(m_cookieJar);
                m_cookieJar->setParent(nullptr); // the session's store: not this manager's
            }
            m_managers[lane] = m_ownManagers[lane].get();
        }
    }
    if (m_files.isEmpty()) {
        finish(Outcome::Sent);
        return;
    }
    pump();
}

Uploader *ProductUpload::makeUploader(int index)
{
    auto *uploader = new Uploader(m_baseUrl, m_cookieJar, m_sku, m_productFolder, m_files.at(index),
                                  index, this);
    uploader->setNetworkAccessManager(m_managers[0]);
    connect(uploader, &Uploader::verified, this, &ProductUpload::verified);
    connect(uploader, &Uploader::busy, this, &ProductUpload::busy);
    connect(uploader, &Uploader::completed, this, &ProductUpload::completed);
    connect(uploader, &Uploader::error, this, &ProductUpload::failed);
    connect(uploader, &Uploader::progressReport, this, &ProductUpload::progress);
    connect(uploader, &Uploader::statusChanged, this, &ProductUpload::statusChanged);
    m_uploaders.insert(index, uploader);
    return uploader;
}

void ProductUpload::pump()
{
    if (m_outcome != Outcome::Running || m_retryTimer.isActive())
        return;
    // The next body, while fewer than allowed are in flight.
    while (!m_verified.isEmpty() && m_bodies.size() < m_bodiesAllowed) {
        const int index = m_verified.takeFirst();
        // The manager that no other body in flight uses.
        const int lane = m_managers[1] && m_lanes.key(0, -1) >= 0 ? 1 : 0;
        m_bodies.append(index);
        m_lanes.insert(index, lane);
        m_sentBytes.insert(index, 0);
        qCDebug(lcUpload).noquote()
            << "Body of file" << index << "starts;" << m_bodies.size() << "in flight";
        Uploader *uploader = m_uploaders.value(index);
        uploader->setNetworkAccessManager(m_managers[lane]);
        uploader->send();
        if (m_outcome != Outcome::Running)
            return; // it failed at once (the file could not be opened)
    }
    // The next file's questions, while the bodies before it are on their way: one
    // file is asked about at a time, and none ahead of a file still waiting to send.
    if (m_asking < 0 && m_verified.isEmpty() && m_nextToVerify < m_files.size()) {
        m_asking = m_nextToVerify++;
        makeUploader(m_asking)->verify();
    }
}

void ProductUpload::verified(int index, bool onServer)
{
    if (m_outcome != Outcome::Running)
        return;
    m_asking = -1;
    if (onServer)
        return; // completed() follows at once
    m_verified.append(index);
    pump();
}

void ProductUpload::busy(int index, int status, const QString &reason)
{
    if (m_outcome != Outcome::Running)
        return;
    m_bodies.removeAll(index);
    m_lanes.remove(index);
    m_sentBytes.remove(index);
    if (++m_refusals[index] > MaxRefusals) {
        failed(index, reason);
        return;
    }
    m_verified.prepend(index);
    if (status == 429) {
        if (m_bodiesAllowed > 1)
            qCInfo(lcUpload).noquote()
                << "The stamping server takes one body at a time: file" << index
                << "is sent again, and the files after it one by one";
        m_bodiesAllowed = 1;
        if (!m_bodies.isEmpty()) {
            pump(); // our other body is what the server counts: the file goes after it
            return;
        }
    }
    // Something of the server's own holds it: asked again a moment later.
    m_retryTimer.start(RetryDelayMs);
}

void ProductUpload::completed(int index)
{
    if (m_outcome != Outcome::Running)
        return;
    m_bodies.removeAll(index);
    m_lanes.remove(index);
    m_sentBytes.remove(index);
    if (Uploader *uploader = m_uploaders.take(index)) {
        uploader->disconnect(this);
        uploader->deleteLater();
    }
    m_bytesDone += static_cast<double>(m_files.at(index).size());
    ++m_count;
    reportNow(index);
    emit uploaded(index);
    if (m_outcome != Outcome::Running)
        return;
    if (m_count == m_files.size()) {
        emit reportProgress(100.0, QStringLiteral("%1: %2").arg(tr("Uploaded"), m_sku));
        finish(Outcome::Sent);
        return;
    }
    pump();
}

void ProductUpload::failed(int index, const QString &text)
{
    if (m_outcome != Outcome::Running)
        return;
    m_errorFileName = m_files.at(index).fileName();
    m_errorText = text;
    // The other transfer in flight, if any, is of no use any more.
    dropUploaders();
    m_outcome = Outcome::Failed;
    emit reportError(tr("%1: %2").arg(tr("Uploading"), m_errorFileName), text);
    finish(Outcome::Failed);
}

void ProductUpload::cancel()
{
    if (m_outcome != Outcome::Running)
        return;
    dropUploaders();
    finish(Outcome::Cancelled);
}

void ProductUpload::dropUploaders()
{
    for (Uploader *uploader : qAsConst(m_uploaders)) {
        uploader->disconnect(this);
        uploader->cancel();
        uploader->deleteLater();
    }
    m_uploaders.clear();
}

void ProductUpload::progress(int index, qint64 bytesSent, qint64 bytesTotal)
{
    Q_UNUSED(bytesTotal)
    if (m_outcome != Outcome::Running || !m_sentBytes.contains(index))
        return;
    m_sentBytes.insert(index, bytesSent);
    // Told every so often: the window repaints no faster than it can be read.
    if (m_lastReport.isValid() && m_lastReport.elapsed() < m_progressIntervalMs)
        return;
    reportNow(index);
}

void ProductUpload::reportNow(int index)
{
    m_lastReport.start();
    double numerator = m_bytesDone;
    for (const qint64 sent : qAsConst(m_sentBytes))
        numerator += static_cast<double>(sent);
    const qint64 size = m_files.at(index).size();
    const qint64 sent = m_sentBytes.value(index, size);
    const double filePercent = size == 0 ? 100.0 : static_cast<double>(sent) / size * 100.0;
    emit reportProgress(
        numerator / m_totalSize * 100.0,
        QStringLiteral("%1 (%2%)").arg(m_files.at(index).fileName()).arg(filePercent, 0, 'f', 1));
}

void ProductUpload::finish(Outcome outcome)
{
    m_outcome = outcome;
    m_retryTimer.stop();
    m_timing.reset();
    emit finished(m_count);
}
