#include "Downloader.h"

#include "DownloadLog.h"

#include "net/Transfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <exception>

namespace {

// How often a running transfer looks at the shared cancel flag, and how often
// progress is reported while a slice is still coming in.
constexpr int CancelPollMs = 100;
constexpr qint64 ProgressIntervalMs = 250;
// Extra attempts of a slice request that failed with an exception before any of
// its bytes were taken.
constexpr int MaxReissues = 2;

} // namespace

std::atomic<bool> Downloader::s_cancelled {false};

Downloader::Downloader(QString fileName, qint64 fileSize, QString sha1, QString url,
                       QString destinationDir, bool run, QString userAgent)
    : m_fileName(std::move(fileName))
    , m_fileSize(fileSize)
    , m_sha1(std::move(sha1))
    , m_url(std::move(url))
    , m_destinationDir(std::move(destinationDir))
    , m_userAgent(std::move(userAgent))
    , m_buffer(static_cast<size_t>(SliceSize))
{
    setCancelled(!run);
    if (!QDir(m_destinationDir).exists() && !QDir().mkpath(m_destinationDir))
        qCWarning(lcDownload) << "Cannot create the folder" << m_destinationDir;
}

Downloader::~Downloader() = default;

void Downloader::downloadProduct()
{
    if (isCancelled())
        return;
    const bool verified = downloadFile(false);
    m_outcome = verified ? Outcome::Succeeded : Outcome::Failed;
    if (verified)
        emit downloadSuccessful(m_fileName);
    else
        emit downloadUnsuccessful(m_fileName);
}

bool Downloader::verifyFile(bool quiet)
{
    if (QFileInfo(localPath()).size() != m_fileSize)
        return false;
    QFile file(localPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Sha1Digest digest;
    qint64 total = 0;
    while (!isCancelled() && total < m_fileSize) {
        const qint64 read = file.read(m_buffer.data(), qMin(SliceSize, m_fileSize - total));
        if (read < 0)
            return false;
        if (read == 0)
            break;
        if (!quiet)
            emit progressChanged(double(read), QStringLiteral("Verifying: ") + m_fileName);
        digest.addData(m_buffer.data(), read);
        total += read;
    }
    return total == m_fileSize && digest.hexResult() == m_sha1;
}

bool Downloader::downloadFile(bool retried)
{
    // A complete, correct file costs one read and no request at all.
    if (!retried && verifyFile(false))
        return true;
    if (isCancelled())
        return false;

    m_digest.reset();
    qint64 offset = 0;
    const QFileInfo local(localPath());
    if (local.exists()) {
        if (local.size() >= m_fileSize)
            QFile::remove(localPath()); // wrong content or oversized: start again
        else
            offset = rereadPartialFile(local.size());
    }
    if (isCancelled())
        return false;

    // ReadWrite keeps the bytes already there; resize() drops a stale tail (and
    // whatever is left of a full-size file that could not be removed).
    // Unbuffered: every piece goes straight to the card, without another copy.
    QFile file(localPath());
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        qCWarning(lcDownload) << "Cannot open" << localPath()
                              << "for writing:" << file.errorString();
        setCancelled(true);
        emit eOpenFile(m_fileName);
        return false;
    }
    if ((file.size() != offset && !file.resize(offset))
        || (file.pos() != offset && !file.seek(offset))) {
        qCWarning(lcDownload) << "Cannot prepare" << localPath() << ":" << file.errorString();
        fail(SliceResult::WriteFailed);
        return false;
    }

    while (offset < m_fileSize) {
        qint64 received = 0;
        const SliceResult result = fetchSlice(file, offset, &received);
        if (result != SliceResult::Received) {
            file.close();
            fail(result);
            return false;
        }
        offset += received;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lcDownload) << "Cannot finish" << localPath() << ":" << file.errorString();
        fail(SliceResult::WriteFailed);
        return false;
    }

    if (m_digest.hexResult() != m_sha1) {
        if (retried) {
            qCWarning(lcDownload) << "SHA-1 of" << m_fileName
                                  << "still wrong after a second download";
            emit eSha1(m_fileName);
            setCancelled(true);
            return false;
        }
        qCInfo(lcDownload) << "SHA-1 of" << m_fileName << "wrong; downloading it once more";
        return downloadFile(true);
    }
    // Read the file back from the card before calling it done.
    return verifyFile(true);
}

qint64 Downloader::rereadPartialFile(qint64 localSize)
{
    // The last whole block and the tail are fetched again; the blocks before them
    // only go through the digest.
    const qint64 blocks = localSize / SliceSize;
    if (blocks <= 1)
        return 0;
    QFile file(localPath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 position = 0;
    for (qint64 block = 0; block < blocks - 1 && !isCancelled(); ++block) {
        const qint64 read = file.read(m_buffer.data(), SliceSize);
        if (read != SliceSize)
            break;
        m_digest.addData(m_buffer.data(), read);
        position += read;
        emit progressChanged(double(read), QStringLiteral("Resuming Download: ") + m_fileName);
    }
    return position;
}

Downloader::SliceResult Downloader::fetchSlice(QFile &file, qint64 offset, qint64 *received)
{
    for (int attempt = 0;; ++attempt) {
        try {
            return fetchSliceOnce(file, offset, received);
        } catch (const std::exception &error) {
            qCWarning(lcDownload) << "Slice request at" << offset << "failed:" << error.what();
            if (*received > 0 || attempt >= MaxReissues || !file.seek(offset)) {
                m_failureReason =
                    tr("the transfer failed (%1)").arg(QString::fromLocal8Bit(error.what()));
                return SliceResult::NetworkFailed;
            }
        }
    }
}

Downloader::SliceResult Downloader::fetchSliceOnce(QFile &file, qint64 offset, qint64 *received)
{
    *received = 0;
    const qint64 last = qMin(offset + SliceSize - 1, m_fileSize - 1);
    const QByteArray range = "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(last);

    QNetworkRequest request =
        Transfer::request(QUrl(m_url), Transfer::Redirects::NoLessSafe, m_userAgent.toLatin1());
    request.setRawHeader("x-Riridi-Range", range);
    qCDebug(lcDownload) << "Url:" << m_url;
    qCDebug(lcDownload) << "Byte Range:" << range;

    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    Transfer transfer(*m_manager);
    transfer.setSilenceLimit(m_stallTimeoutMs);
    // A slice is exactly its range: a longer reply writes nothing past it, so the
    // file never grows beyond its listed size. Of an error reply the log keeps a
    // little.
    transfer.expectExactly(last - offset + 1);
    transfer.setBodyLimit(Transfer::ErrorBodyBytes);

    QElapsedTimer sinceReport;
    sinceReport.start();
    bool writeFailed = false;
    qint64 unreported = 0;
    // The bytes of the slice go to the file and the digest as they arrive.
    transfer.setReceiver([&](const char *data, qint64 length) {
        if (file.write(data, length) != length) {
            qCWarning(lcDownload) << "Cannot write" << file.fileName() << ":" << file.errorString();
            writeFailed = true;
            return false;
        }
        m_digest.addData(data, length);
        *received += length;
        unreported += length;
        if (sinceReport.elapsed() >= ProgressIntervalMs) {
            reportProgress(unreported, offset + *received);
            unreported = 0;
            sinceReport.restart();
        }
        return true;
    });

    QTimer cancelPoll;
    cancelPoll.setInterval(CancelPollMs);
    connect(&cancelPoll, &QTimer::timeout, &transfer, [&] {
        if (isCancelled())
            transfer.cancel();
    });
    transfer.start(Transfer::Method::Get, request);
    cancelPoll.start();
    transfer.wait();
    cancelPoll.stop();

    const Transfer::Stop stop = transfer.stopped();
    const int status = transfer.status();
    SliceResult result = SliceResult::NetworkFailed;
    if (writeFailed) {
        result = SliceResult::WriteFailed;
    } else if (stop == Transfer::Stop::Cancelled || isCancelled()) {
        result = SliceResult::Cancelled;
    } else if (!transfer.hasStatus()) {
        qCDebug(lcDownload) << "URL:" << m_url;
        qCDebug(lcDownload) << "Error String:" << transfer.errorString();
        qCDebug(lcDownload) << "Error Code:" << transfer.error();
        m_failureReason =
            stop != Transfer::Stop::None ? transfer.stopReason() : transfer.errorString();
    } else if (status != 200) {
        const QString phrase = transfer.reasonPhrase();
        qCDebug(lcDownload) << "URL:" << m_url;
        qCDebug(lcDownload) << "Error String:" << transfer.errorString();
        qCDebug(lcDownload) << "Error Code:" << transfer.error();
        qCDebug(lcDownload) << "Error Message:" << transfer.body();
        qCDebug(lcDownload) << "Status Code:" << status;
        qCDebug(lcDownload) << "Status Message:" << phrase;
        qCDebug(lcDownload) << "";
        m_failureReason = tr("the server answered %1 %2").arg(status).arg(phrase).trimmed();
    } else if (stop != Transfer::Stop::None) {
        qCWarning(lcDownload).noquote()
            << "Slice" << range << "of" << m_fileName << "failed:" << transfer.stopReason();
        m_failureReason = transfer.stopReason();
    } else if (transfer.error() != QNetworkReply::NoError) {
        // The connection broke after the status line. The bytes that came are kept
        // on the card and a later run resumes them.
        qCWarning(lcDownload) << "Transfer of" << m_fileName
                              << "broke off:" << transfer.errorString();
        m_failureReason = transfer.errorString();
    } else {
        result = SliceResult::Received;
        if (unreported > 0)
            reportProgress(unreported, offset + *received);
    }
    return result;
}

void Downloader::reportProgress(qint64 bytes, qint64 offset)
{
    const double percent = m_fileSize > 0 ? 100.0 * double(offset) / double(m_fileSize) : 100.0;
    emit progressChanged(double(bytes), QStringLiteral("%1 %2 (%3%)")
                                            .arg(QStringLiteral("Downloading: "), m_fileName,
                                                 QString::number(percent, 'f', 2)));
}

void Downloader::fail(SliceResult result)
{
    switch (result) {
    case SliceResult::WriteFailed:
        setCancelled(true);
        emit eWrite(m_fileName);
        break;
    case SliceResult::NetworkFailed:
        emit eNetwork(m_fileName, m_failureReason);
        break;
    case SliceResult::Cancelled:
    case SliceResult::Received:
        break;
    }
}
