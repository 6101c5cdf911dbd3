/*
 * Takes one chart file at a time from whatever the card already holds to a verified copy.
 * prepare() settles the starting offset, write() appends from there, and finish() flushes,
 * compares digests and reads the file back. The open file, the current task and the running digest
 * carry over between these calls, so their order matters: the digest must cover exactly the bytes
 * in the file. write() and finish() ignore an index that is not the open file's.
 */
#include "CardWriter.h"

#include "CardFiles.h"
#include "DownloadLog.h"

CardWriter::CardWriter(const QString &cardFolder, CancelToken::Pointer cancel, QObject *parent)
    : QObject(parent)
    , m_cardFolder(cardFolder)
    , m_cancel(std::move(cancel))
{
    // Its answers cross to the engine's thread.
    qRegisterMetaType<CardWriter::Prepared>();
    qRegisterMetaType<CardWriter::Finished>();
}

CardWriter::~CardWriter() = default;

void CardWriter::prepare(const Task &task)
{
    m_file.close();
    m_task = task;
    m_failed = false;
    // Both keepWholeSlices() and write() add to this digest, so it has to start empty for the new
    // file.
    m_digest.reset();
    // Allocated on first use and then shared by check() and keepWholeSlices(), which run one after
    // the other.
    if (m_buffer.empty())
        m_buffer.resize(size_t(BlockSize));
    CardFiles files(m_cardFolder);

    // A complete, correct file costs one read and no request at all.
    if (!task.again) {
        switch (check(files, false, false)) {
        case Check::Right:
            // The matching digest may have come from cached pages, so the file is opened again and
            // flushed before it is reported complete.
            if (files.openForReading(task.relativePath, m_file) && CardFiles::flush(m_file)) {
                m_file.close();
                emit prepared(task.index, Prepared::Complete, task.size);
            } else {
                qCWarning(lcDownload).noquote()
                    << "Cannot flush" << task.relativePath << ":" << files.errorString();
                m_file.close();
                emit prepared(task.index, Prepared::WriteFailed, 0);
            }
            return;
        case Check::Cancelled:
            emit prepared(task.index, Prepared::Cancelled, 0);
            return;
        case Check::Wrong:
            break;
        }
    }

    // Stays 0 when there is no readable file, which means fetching from the start.
    qint64 offset = 0;
    {
        QFile existing;
        if (files.openForReading(task.relativePath, existing)) {
            const qint64 local = existing.size();
            existing.close();
            // A file of exactly the expected size gets here after failing the check, or on a
            // second attempt that skipped it. Either way there is no good part to resume from.
            if (local >= task.size)
                files.remove(task.relativePath); // wrong content or oversized: from the start
            else
                offset = keepWholeSlices(files, local);
        }
    }
    // A stop makes keepWholeSlices() return early with a smaller offset. Leaving here keeps
    // resize() below from cutting off slices that are still good.
    if (cancelled()) {
        emit prepared(task.index, Prepared::Cancelled, 0);
        return;
    }
    // Opened in place: the bytes before the offset stay; a stale tail is cut off.
    // Unbuffered, so each piece goes straight to the card without another copy.
    if (!files.openForWriting(task.relativePath, m_file)) {
        qCWarning(lcDownload).noquote()
            << "Cannot open" << task.relativePath << "for writing:" << files.errorString();
        emit prepared(task.index, Prepared::OpenFailed, 0);
        return;
    }
    // Size and position must both equal the offset, because the digest covers just that many bytes
    // and the next write has to land right after them.
    if ((m_file.size() != offset && !m_file.resize(offset))
        || (m_file.pos() != offset && !m_file.seek(offset))) {
        qCWarning(lcDownload).noquote()
            << "Cannot prepare" << task.relativePath << ":" << m_file.errorString();
        m_file.close();
        emit prepared(task.index, Prepared::WriteFailed, 0);
        return;
    }
    emit prepared(task.index, Prepared::Resume, offset);
}

void CardWriter::write(int index, const QByteArray &bytes)
{
    // After a stop the queued bytes are dropped: the file keeps what it has.
    if (!isCurrent(index) || m_failed || cancelled())
        return;
    // A short write counts as a failure too. The digest is fed after this test, so it does not
    // include bytes the card refused.
    if (m_file.write(bytes) != bytes.size()) {
        qCWarning(lcDownload).noquote()
            << "Cannot write" << m_task.relativePath << ":" << m_file.errorString();
        m_failed = true;
        emit writeFailed(index);
        return;
    }
    m_digest.addData(bytes);
    emit written(index, bytes.size());
}

void CardWriter::finish(int index)
{
    // After a failed write this stays silent, since writeFailed() has already answered for the
    // file.
    if (!isCurrent(index) || m_failed)
        return;
    if (cancelled()) {
        m_file.close();
        emit finished(index, Finished::Cancelled);
        return;
    }
    step(Stage::Flush);
    // On the card, name included, before the file counts as done.
    CardFiles files(m_cardFolder);
    // The folder is flushed after the file, and not at all if the file's flush failed.
    const bool flushed = CardFiles::flush(m_file) && files.flushFolderOf(m_task.relativePath);
    m_file.close();
    // Closing can fail as well, so the error is looked at after close().
    if (!flushed || m_file.error() != QFileDevice::NoError) {
        qCWarning(lcDownload).noquote() << "Cannot finish" << m_task.relativePath << ":"
                                        << m_file.errorString() << files.errorString();
        emit finished(index, Finished::WriteFailed);
        return;
    }
    // Compared before the read-back to tell bad bytes from the network, which the Downloader may
    // fetch again, from a card that returns something else.
    if (!Sha1Digest::sameHex(m_digest.hexResult(), m_task.sha1)) {
        qCInfo(lcDownload).noquote()
            << "SHA-1 of" << m_task.relativePath << "is" << m_digest.hexResult() << "instead of"
            << m_task.sha1.toLower();
        emit finished(index, Finished::WrongDigest);
        return;
    }
    step(Stage::ReadBack);
    switch (check(files, true, true)) {
    case Check::Right:
        emit finished(index, Finished::Verified);
        return;
    case Check::Cancelled:
        emit finished(index, Finished::Cancelled);
        return;
    case Check::Wrong:
        qCWarning(lcDownload).noquote()
            << "The card gives back other bytes of" << m_task.relativePath << "than it was given";
        emit finished(index, Finished::ReadBackFailed);
        return;
    }
}

void CardWriter::close(int index)
{
    // The answer goes out even when the index is not the current one, so a caller waiting for it
    // can go on.
    if (index == m_task.index)
        m_file.close();
    emit closed(index);
}

CardWriter::Check CardWriter::check(CardFiles &files, bool quiet, bool fromDevice)
{
    QFile file;
    // A wrong size settles the matter without reading or hashing anything.
    if (!files.openForReading(m_task.relativePath, file) || file.size() != m_task.size)
        return Check::Wrong;
    if (fromDevice && !CardFiles::dropCachedPages(file))
        qCDebug(lcDownload).noquote() << "The cache keeps" << m_task.relativePath;
    Sha1Digest digest;
    qint64 total = 0;
    while (total < m_task.size) {
        if (cancelled())
            return Check::Cancelled;
        // Reads no further than the expected size: 10,000,000 bytes take blocks of 4,194,304,
        // 4,194,304 and 1,611,392 when the reads come back full. A read of 0 before the end means
        // the file got shorter, and without the return below the loop would not end.
        const qint64 read = file.read(m_buffer.data(), qMin(BlockSize, m_task.size - total));
        if (read <= 0)
            return Check::Wrong;
        if (!quiet)
            emit progress(m_task.index, read, QStringLiteral("Verifying: ") + m_task.name);
        digest.addData(m_buffer.data(), read);
        total += read;
    }
    return Sha1Digest::sameHex(digest.hexResult(), m_task.sha1) ? Check::Right : Check::Wrong;
}

qint64 CardWriter::keepWholeSlices(CardFiles &files, qint64 localSize)
{
    // The whole slices on the card go through the digest again and are kept; the
    // tail after them is fetched again. The whole-file digest still decides.
    const qint64 blocks = localSize / BlockSize;
    QFile file;
    if (blocks == 0 || !files.openForReading(m_task.relativePath, file))
        return 0;
    qint64 position = 0;
    for (qint64 block = 0; block < blocks && !cancelled(); ++block) {
        const qint64 read = file.read(m_buffer.data(), BlockSize);
        // A short block is left out of both digest and position, so the two still agree.
        if (read != BlockSize)
            break;
        m_digest.addData(m_buffer.data(), read);
        position += read;
        emit progress(m_task.index, read, QStringLiteral("Resuming Download: ") + m_task.name);
    }
    return position;
}

void CardWriter::step(Stage stage)
{
    // Runs directly on the writer's thread, so a slow hook holds up the file. The path is a plain
    // join and relies on the folder ending in "/".
    if (m_hook)
        m_hook(stage, m_cardFolder + m_task.relativePath);
}
