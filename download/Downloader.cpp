#include "Downloader.h"

#include "DownloadLog.h"

#include "app/DeploymentConfig.h"
#include "model/LogText.h"
#include "net/Transfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <exception>
#include <memory>

namespace {

// How often a running transfer looks at the shared cancel flag, and how often
// progress is reported while a slice is still coming in.
constexpr int CancelPollMs = 100;
constexpr qint64 ProgressIntervalMs = 250;
// Extra attempts of a slice request that failed with an exception before any of
// its bytes were written.
constexpr int MaxReissues = 2;
// The least wait for a file's first answer (a new connection: two round trips) for
// which more than one slice is kept in flight.
constexpr qint64 WindowRoundTripMs = 20;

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
    , m_window(DeploymentConfig::instance().downloadWindow())
    , m_buffer(static_cast<size_t>(SliceSize))
{
    setCancelled(!run);
}

void Downloader::setWindow(int slices)
{
    m_window = qBound(1, slices, DeploymentConfig::MaxDownloadWindow);
}

Downloader::~Downloader() = default;

void Downloader::setNextFile(const QString &fileName, const QString &url, qint64 fileSize)
{
    m_nextName = fileName;
    m_nextUrl = url;
    m_nextSize = qMax<qint64>(0, fileSize);
}

void Downloader::setSlicesAhead(Slices slices)
{
    m_aheadIn = std::move(slices);
}

Downloader::Slices Downloader::takeSlicesAhead()
{
    Slices slices = std::move(m_aheadOut);
    m_aheadOut.clear();
    return slices;
}

QNetworkAccessManager &Downloader::networkManager()
{
    if (m_sharedManager)
        return *m_sharedManager;
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    return *m_manager;
}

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
    m_aheadOut.clear();
    const bool verified = downloadFile(false);
    // The next file's first slices go on only after a success.
    if (!verified)
        m_aheadOut.clear();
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

    const SliceResult result = fetchSlices(file, offset);
    if (result != SliceResult::Received) {
        file.close();
        fail(result);
        return false;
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
        // The next file's first slices would hold the window's places, and the
        // second attempt asks for this file's slices from its start: they are
        // dropped, and the next file asks for them again when its turn comes.
        m_aheadOut.clear();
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

std::unique_ptr<Downloader::Slice>
Downloader::startSlice(const QString &fileName, const QString &url, qint64 fileSize, qint64 from)
{
    auto slice = std::make_unique<Slice>();
    slice->url = url;
    slice->offset = from;
    slice->length = qMin(SliceSize, fileSize - from);
    slice->range =
        "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(from + slice->length - 1);
    Slice *s = slice.get();
    // Captures the slice alone: the next file's first slices outlive the
    // downloader that asked for them.
    s->sink = [s](const char *data, qint64 length) {
        if (s->held.isEmpty())
            s->held.reserve(int(s->length));
        s->held.append(data, int(length));
        s->received += length;
        return true;
    };
    QNetworkRequest request =
        Transfer::request(QUrl(url), Transfer::Redirects::NoLessSafe, m_userAgent.toLatin1());
    request.setRawHeader("x-Riridi-Range", slice->range);
    // The address is a signed ticket: the log names the file instead.
    qCDebug(lcDownload).noquote() << "File:" << logText(fileName);
    qCDebug(lcDownload) << "Byte Range:" << slice->range;

    slice->transfer = std::make_unique<Transfer>(networkManager());
    Transfer &transfer = *slice->transfer;
    transfer.setSilenceLimit(m_stallTimeoutMs);
    // A slice is exactly its range: a longer reply writes nothing past it, so
    // the file never grows beyond its listed size. Of an error reply the log
    // keeps a little.
    transfer.expectExactly(slice->length);
    transfer.setBodyLimit(Transfer::ErrorBodyBytes);
    // The whole slice may wait in Qt's buffer while this thread flushes and reads
    // back the file before: the link keeps carrying the slices in flight. Each byte
    // is either there or in `held`, so the memory bound stays one slice per request.
    transfer.setReadBufferLimit(slice->length);
    transfer.setReceiver([s](const char *data, qint64 length) { return s->sink(data, length); });
    QNetworkReply *reply = transfer.start(Transfer::Method::Get, request);
    // Ended at once, not when its turn comes: its watch (silence, rate) stops.
    connect(reply, &QNetworkReply::finished, &transfer, [&transfer] { transfer.wait(); });
    return slice;
}

Downloader::SliceResult Downloader::fetchSlices(QFile &file, qint64 offset)
{
    qint64 arrived = offset; // the bytes in the file or on their way to it
    qint64 unreported = 0;
    QElapsedTimer sinceReport;
    sinceReport.start();

    const auto write = [&](Slice &slice, const char *data, qint64 length) {
        if (file.write(data, length) != length) {
            qCWarning(lcDownload) << "Cannot write" << file.fileName() << ":" << file.errorString();
            slice.writeFailed = true;
            return false;
        }
        m_digest.addData(data, length);
        return true;
    };

    // Told of every byte of this file that arrives.
    std::function<void()> bytesArrived;

    const auto receive = [&](Slice &slice, const char *data, qint64 length) {
        slice.received += length;
        if (slice.writing) {
            if (!write(slice, data, length))
                return false;
        } else {
            if (slice.held.isEmpty())
                slice.held.reserve(int(slice.length));
            slice.held.append(data, int(length));
        }
        arrived += length;
        unreported += length;
        if (sinceReport.elapsed() >= ProgressIntervalMs) {
            reportProgress(unreported, arrived);
            unreported = 0;
            sinceReport.restart();
        }
        if (bytesArrived)
            bytesArrived();
        return true;
    };
    // This file's slices: their bytes count for this file as they arrive.
    const auto own = [&](std::unique_ptr<Slice> slice) {
        Slice *s = slice.get();
        s->sink = [&receive, s](const char *data, qint64 length) {
            return receive(*s, data, length);
        };
        return slice;
    };
    const auto start = [&](qint64 from) {
        return own(startSlice(m_fileName, m_url, m_fileSize, from));
    };

    // Declared after what its transfers' receivers refer to, so it goes first.
    std::deque<std::unique_ptr<Slice>> window;
    // How many requests may be in flight (this file's and the next one's).
    int limit = 1;
    const auto inFlight = [&] { return int(window.size() + m_aheadOut.size()); };
    // The bytes still to come of every request in flight.
    const auto toCome = [&] {
        qint64 bytes = 0;
        for (const auto &slice : window)
            bytes += slice->length - slice->received;
        for (const auto &slice : m_aheadOut)
            bytes += slice->length - slice->received;
        return bytes;
    };
    // Slices in flight share the link, so they tend to end together: were the next
    // request sent only when one of them ends, the link would wait a round trip for
    // its answer. Up to two requests more than the window go out once those in
    // flight have less than a slice left to come (a slice is more than a round
    // trip's worth of bytes on the links this is for).
    const auto mayAsk = [&] {
        const int count = inFlight();
        return count < limit || (limit > 1 && count <= limit + 1 && toCome() < SliceSize);
    };
    QEventLoop loop;
    // While the window is full, this file's bytes end the wait as soon as one
    // request more may go out.
    bool waitingForRoom = false;
    bytesArrived = [&] {
        if (waitingForRoom && mayAsk()) {
            waitingForRoom = false;
            loop.quit();
        }
    };
    // Forgotten before what it refers to: the window's requests may still hand
    // on bytes while they are being aborted.
    const auto forgetWaiting = qScopeGuard([&] { bytesArrived = nullptr; });

    qint64 next = offset; // where the next slice to ask for starts

    // The first slices, asked for by the file before, when they are the ones wanted:
    // what came of them so far counts for this file now.
    for (std::unique_ptr<Slice> &slice : m_aheadIn) {
        if (slice->url != m_url || slice->offset != next
            || slice->length != qMin(SliceSize, m_fileSize - next))
            break;
        arrived += slice->held.size();
        unreported += slice->held.size();
        next += slice->length;
        window.push_back(own(std::move(slice)));
    }
    m_aheadIn.clear(); // any other is aborted
    const bool adopted = !window.empty();

    QTimer cancelPoll;
    cancelPoll.setInterval(CancelPollMs);
    connect(&cancelPoll, &QTimer::timeout, this, [&] {
        if (isCancelled()) {
            for (const auto &slice : window)
                slice->transfer->cancel();
            for (const auto &slice : m_aheadOut)
                slice->transfer->cancel();
        }
    });
    cancelPoll.start();

    int reissues = 0;
    // The first slice goes alone: the others follow once the server has answered it
    // with 200, so a server that refuses the file gets one request, not a window of
    // them, and the first request of a file is always the first slice. They follow
    // only when that answer took a noticeable round trip: without one, a slice at a
    // time keeps the connection busy, and several connections at once only cost
    // processor time. A first slice asked for by the file before comes from a run
    // whose window is open already.
    //
    // Once every slice of this file is asked for, the free places in the window go
    // to the next file's first slices, the first alone and the others once it has
    // been answered with 200 (so a server that refuses that file gets one request):
    // the link stays busy while this file ends and is flushed.
    bool decided = m_window == 1;
    // A first slice asked for by the file before and answered already: the window
    // opens at once (its answer will not come again).
    if (!decided && adopted && isAnswered(*window.front())) {
        decided = true;
        limit = m_window;
    }
    QElapsedTimer sinceFirstRequest;
    sinceFirstRequest.start();
    while (offset < m_fileSize) {
        try {
            while (next < m_fileSize && mayAsk()) {
                window.push_back(start(next));
                next += window.back()->length;
            }
            while (next >= m_fileSize && limit > 1 && m_nextSize > 0 && mayAsk()) {
                const qint64 from =
                    m_aheadOut.empty() ? 0 : m_aheadOut.back()->offset + m_aheadOut.back()->length;
                if (from >= m_nextSize || (!m_aheadOut.empty() && !isAnswered(*m_aheadOut.front())))
                    break;
                m_aheadOut.push_back(startSlice(m_nextName, m_nextUrl, m_nextSize, from));
            }
            // Waits for the next file's first answer too: more may follow it.
            QNetworkReply *aheadReply =
                m_aheadOut.size() == 1 && limit > 1 && !isAnswered(*m_aheadOut.front())
                    ? m_aheadOut.front()->transfer->reply()
                    : nullptr;
            if (aheadReply && aheadReply->isFinished())
                aheadReply = nullptr;
            Slice &head = *window.front();
            if (!head.writing) {
                // Its turn: what came already goes first, the rest as it comes.
                head.writing = true;
                if (!head.held.isEmpty() && !write(head, head.held.constData(), head.held.size()))
                    return SliceResult::WriteFailed;
                head.held = QByteArray();
            }
            QNetworkReply *reply = head.transfer->reply();
            if (!reply->isFinished()) {
                const QMetaObject::Connection ended =
                    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                QMetaObject::Connection answered;
                if (!decided)
                    answered =
                        connect(reply, &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
                QMetaObject::Connection aheadAnswered;
                QMetaObject::Connection aheadEnded;
                if (aheadReply) {
                    aheadAnswered = connect(aheadReply, &QNetworkReply::metaDataChanged, &loop,
                                            &QEventLoop::quit);
                    aheadEnded =
                        connect(aheadReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                }
                waitingForRoom = limit > 1 && !mayAsk();
                loop.exec();
                waitingForRoom = false;
                disconnect(ended);
                disconnect(answered);
                disconnect(aheadAnswered);
                disconnect(aheadEnded);
            }
            if (!decided && head.transfer->hasStatus() && head.transfer->status() == 200) {
                decided = true;
                if (adopted || sinceFirstRequest.elapsed() >= WindowRoundTripMs) {
                    limit = m_window;
                    if (!reply->isFinished())
                        continue; // the rest of the window goes out now
                }
            }
            if (!reply->isFinished())
                continue;
            head.transfer->wait();
            const SliceResult result = sliceResult(head);
            // Leaving clears the window: every other request is aborted.
            if (result != SliceResult::Received)
                return result;
            offset += head.length;
            window.pop_front();
        } catch (const std::exception &error) {
            const qint64 written = window.empty() ? offset : file.pos();
            qCWarning(lcDownload) << "Slice request at" << offset << "failed:" << error.what();
            window.clear();
            if (written != offset || reissues >= MaxReissues || !file.seek(offset)) {
                m_failureReason =
                    tr("the transfer failed (%1)").arg(QString::fromLocal8Bit(error.what()));
                return SliceResult::NetworkFailed;
            }
            ++reissues;
            next = offset;
        }
    }
    if (unreported > 0)
        reportProgress(unreported, arrived);
    return SliceResult::Received;
}

bool Downloader::isAnswered(const Slice &slice)
{
    return slice.transfer->hasStatus() && slice.transfer->status() == 200;
}

Downloader::SliceResult Downloader::sliceResult(const Slice &slice)
{
    const Transfer &transfer = *slice.transfer;
    const Transfer::Stop stop = transfer.stopped();
    const int status = transfer.status();
    if (slice.writeFailed)
        return SliceResult::WriteFailed;
    if (stop == Transfer::Stop::Cancelled || isCancelled())
        return SliceResult::Cancelled;
    if (!transfer.hasStatus()) {
        qCDebug(lcDownload).noquote() << "File:" << logText(m_fileName);
        qCDebug(lcDownload).noquote() << "Error String:" << logText(transfer.errorString());
        qCDebug(lcDownload).noquote() << "Error Code:" << int(transfer.error());
        m_failureReason =
            stop != Transfer::Stop::None ? transfer.stopReason() : transfer.errorString();
        return SliceResult::NetworkFailed;
    }
    if (status != 200) {
        const QString phrase = transfer.reasonPhrase();
        qCDebug(lcDownload).noquote() << "File:" << logText(m_fileName);
        qCDebug(lcDownload).noquote() << "Error String:" << logText(transfer.errorString());
        qCDebug(lcDownload).noquote() << "Error Code:" << int(transfer.error());
        qCDebug(lcDownload).noquote() << "Error Message:" << logText(transfer.body());
        qCDebug(lcDownload).noquote() << "Status Code:" << status;
        qCDebug(lcDownload).noquote() << "Status Message:" << logText(phrase);
        m_failureReason = tr("the server answered %1 %2").arg(status).arg(phrase).trimmed();
        return SliceResult::NetworkFailed;
    }
    if (stop != Transfer::Stop::None) {
        qCWarning(lcDownload).noquote()
            << "Slice" << slice.range << "of" << m_fileName << "failed:" << transfer.stopReason();
        m_failureReason = transfer.stopReason();
        return SliceResult::NetworkFailed;
    }
    if (transfer.error() != QNetworkReply::NoError) {
        // The connection broke after the status line. The bytes that came are kept
        // on the card and a later run resumes them.
        qCWarning(lcDownload) << "Transfer of" << m_fileName
                              << "broke off:" << transfer.errorString();
        m_failureReason = transfer.errorString();
        return SliceResult::NetworkFailed;
    }
    return SliceResult::Received;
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
