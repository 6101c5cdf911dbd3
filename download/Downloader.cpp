#include "Downloader.h"

#include "DownloadLog.h"

#include "model/LogText.h"
#include "net/Transfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
}

Downloader::~Downloader() = default;

void Downloader::setCardFolder(const QString &cardPath)
{
    const QString root = QDir::cleanPath(cardPath) + QLatin1Char('/');
    const QString destination = QDir::cleanPath(m_destinationDir) + QLatin1Char('/');
    if (!cardPath.isEmpty() && destination.startsWith(root)) {
        m_cardFolder = root;
        m_relativeFolder = destination.mid(root.size());
    } else {
        qCWarning(lcDownload) << m_destinationDir << "is not below the card folder" << cardPath;
        m_cardFolder.clear();
        m_relativeFolder.clear();
    }
}

CardFiles Downloader::card() const
{
    return CardFiles(m_cardFolder.isEmpty() ? m_destinationDir : m_cardFolder);
}

qint64 Downloader::localSize() const
{
    QFile file;
    return card().openForReading(relativePath(), file) ? file.size() : -1;
}

bool Downloader::flushComplete()
{
    CardFiles files = card();
    QFile file;
    if (files.openForReading(relativePath(), file) && CardFiles::flush(file))
        return true;
    qCWarning(lcDownload) << "Cannot flush" << localPath() << ":" << files.errorString();
    setCancelled(true);
    emit eWrite(m_fileName);
    return false;
}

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
    QFile file;
    if (!card().openForReading(relativePath(), file) || file.size() != m_fileSize)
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
        return flushComplete();
    if (isCancelled())
        return false;

    m_digest.reset();
    qint64 offset = 0;
    CardFiles files = card();
    const qint64 local = localSize();
    if (local >= 0) {
        if (local >= m_fileSize)
            files.remove(relativePath()); // wrong content or oversized: start again
        else
            offset = rereadPartialFile(local);
    }
    if (isCancelled())
        return false;

    // Without a card folder the destination folder is the root: made as given.
    if (m_cardFolder.isEmpty() && !QDir(m_destinationDir).exists()
        && !QDir().mkpath(m_destinationDir))
        qCWarning(lcDownload) << "Cannot create the folder" << m_destinationDir;

    // Opened in place (the bytes already there are kept; resize() drops a stale
    // tail, and whatever is left of a full-size file that could not be removed),
    // unbuffered: every piece goes straight to the card, without another copy.
    QFile file;
    if (!files.openForWriting(relativePath(), file)) {
        qCWarning(lcDownload) << "Cannot open" << localPath()
                              << "for writing:" << files.errorString();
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
    // On the card, name included, before the file counts as done.
    const bool flushed = CardFiles::flush(file) && files.flushFolderOf(relativePath());
    file.close();
    if (!flushed || file.error() != QFileDevice::NoError) {
        qCWarning(lcDownload) << "Cannot finish" << localPath() << ":" << file.errorString()
                              << files.errorString();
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
    QFile file;
    if (!card().openForReading(relativePath(), file))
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
    // The address is a signed ticket: the log names the file instead.
    qCDebug(lcDownload).noquote() << "File:" << logText(m_fileName);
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
        qCDebug(lcDownload).noquote() << "File:" << logText(m_fileName);
        qCDebug(lcDownload).noquote() << "Error String:" << logText(transfer.errorString());
        qCDebug(lcDownload).noquote() << "Error Code:" << int(transfer.error());
        m_failureReason =
            stop != Transfer::Stop::None ? transfer.stopReason() : transfer.errorString();
    } else if (status != 200) {
        const QString phrase = transfer.reasonPhrase();
        qCDebug(lcDownload).noquote() << "File:" << logText(m_fileName);
        qCDebug(lcDownload).noquote() << "Error String:" << logText(transfer.errorString());
        qCDebug(lcDownload).noquote() << "Error Code:" << int(transfer.error());
        qCDebug(lcDownload).noquote() << "Error Message:" << logText(transfer.body());
        qCDebug(lcDownload).noquote() << "Status Code:" << status;
        qCDebug(lcDownload).noquote() << "Status Message:" << logText(phrase);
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
