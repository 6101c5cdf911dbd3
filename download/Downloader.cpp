/*
 * Drives one file through the stages in m_stage: Preparing, Fetching and Finishing, then straight
 * to Done on success or through Closing otherwise. Calls to the writer are queued to its thread
 * and its answers return as signals. The writer and scheduler are shared between files, and
 * answers can arrive after a step has ended, so the handlers test index and stage before acting.
 * Bytes go from piece() to the card, and written() then acknowledges them to the scheduler.
 */
#include "Downloader.h"

#include "DownloadLog.h"

#include "common/QueuedCall.h"
#include "model/LogText.h"

namespace {

// How often progress is reported while a file comes in.
constexpr qint64 ProgressIntervalMs = 250;

} // namespace

Downloader::Downloader(const CardWriter::Task &task, SliceScheduler &scheduler, CardWriter &writer,
                       CancelToken::Pointer cancel, QObject *parent)
    : QObject(parent)
    , m_task(task)
    , m_scheduler(scheduler)
    , m_writer(writer)
    , m_cancel(std::move(cancel))
{
    // The writer answers from its thread: queued, in the order it answered.
    connect(&m_writer, &CardWriter::prepared, this, &Downloader::prepared);
    connect(&m_writer, &CardWriter::written, this, &Downloader::written);
    connect(&m_writer, &CardWriter::writeFailed, this, &Downloader::writeFailed);
    connect(&m_writer, &CardWriter::finished, this, &Downloader::finished);
    connect(&m_writer, &CardWriter::closed, this, &Downloader::closed);
    connect(&m_writer, &CardWriter::progress, this, &Downloader::writerProgress);
    connect(&m_scheduler, &SliceScheduler::piece, this, &Downloader::piece);
    connect(&m_scheduler, &SliceScheduler::arrived, this, &Downloader::arrived);
    connect(&m_scheduler, &SliceScheduler::failed, this, &Downloader::fetchFailed);
    connect(m_cancel.get(), &CancelToken::cancelled, this, &Downloader::stopped);
}

qint64 Downloader::bytesKept() const
{
    // A file found complete on the card is verified without m_onCard being set, so the full size
    // is returned here. Otherwise integer division rounds down: two and a half slices on the card
    // count as two.
    if (m_outcome.result == FileOutcome::Result::Verified)
        return m_task.size;
    // A later run keeps the whole slices on the card.
    return m_onCard / SliceSize * SliceSize;
}

template<typename Call>
void Downloader::toWriter(Call call)
{
    // Queued calls run in the order they were posted, which is what puts the writes of a file
    // before its finish() or close().
    queueCall(&m_writer, std::move(call));
}

void Downloader::downloadProduct()
{
    // A second call is ignored because the stage is no longer Idle.
    if (m_stage != Stage::Idle || m_cancel->isCancelled())
        return;
    prepare(false);
}

void Downloader::prepare(bool again)
{
    m_stage = Stage::Preparing;
    m_again = again;
    // The task is copied into the call, which runs later on the writer's thread. With `again` set,
    // the writer skips its check for a complete file.
    CardWriter::Task task = m_task;
    task.again = again;
    CardWriter *writer = &m_writer;
    toWriter([writer, task] { writer->prepare(task); });
}

void Downloader::prepared(int index, CardWriter::Prepared result, qint64 offset)
{
    if (index != m_task.index || m_stage != Stage::Preparing)
        return;
    switch (result) {
    case CardWriter::Prepared::Complete:
        succeed();
        return;
    case CardWriter::Prepared::Resume:
        m_stage = Stage::Fetching;
        // Both counters start at the offset, so the percentage includes what the card already had.
        // Those bytes were reported while preparing, so m_unreported starts at 0.
        m_arrived = offset;
        m_onCard = offset;
        m_unreported = 0;
        m_sinceReport.start();
        m_scheduler.fetch(index, offset);
        return;
    case CardWriter::Prepared::OpenFailed:
        endWith(FileOutcome::Failure::OpenFile);
        return;
    case CardWriter::Prepared::WriteFailed:
        endWith(FileOutcome::Failure::Write);
        return;
    case CardWriter::Prepared::Cancelled:
        endWith(FileOutcome::Failure::None);
        return;
    }
}

void Downloader::piece(int file, const QByteArray &bytes)
{
    if (file != m_task.index || m_stage != Stage::Fetching)
        return;
    CardWriter *writer = &m_writer;
    const int index = m_task.index;
    // The lambda holds its own QByteArray, which keeps the data alive until the writer gets to it.
    // m_arrived grows now, m_onCard when written() comes back.
    toWriter([writer, index, bytes] { writer->write(index, bytes); });
    m_arrived += bytes.size();
    m_unreported += bytes.size();
    if (m_sinceReport.elapsed() >= ProgressIntervalMs)
        reportArrival();
}

void Downloader::written(int index, qint64 bytes)
{
    // Finishing is accepted as well, because writes queued ahead of finish() can still be answered
    // after the stage has changed.
    if (index != m_task.index || (m_stage != Stage::Fetching && m_stage != Stage::Finishing))
        return;
    m_onCard += bytes;
    m_scheduler.acknowledge(bytes);
}

void Downloader::arrived(int file)
{
    if (file != m_task.index || m_stage != Stage::Fetching)
        return;
    // Reports the remainder now, as the last pieces may have come within the progress interval.
    reportArrival();
    m_stage = Stage::Finishing;
    CardWriter *writer = &m_writer;
    const int index = m_task.index;
    toWriter([writer, index] { writer->finish(index); });
}

void Downloader::fetchFailed(int file, const QString &reason)
{
    if (file != m_task.index || m_stage != Stage::Fetching)
        return;
    if (m_unreported > 0)
        reportArrival();
    endWith(FileOutcome::Failure::Network, reason);
}

void Downloader::writeFailed(int index)
{
    if (index != m_task.index || (m_stage != Stage::Fetching && m_stage != Stage::Finishing))
        return;
    // The rest of the file has nowhere to go, so the requests end before the file is closed.
    m_scheduler.stop();
    endWith(FileOutcome::Failure::Write);
}

void Downloader::finished(int index, CardWriter::Finished result)
{
    if (index != m_task.index || m_stage != Stage::Finishing)
        return;
    switch (result) {
    case CardWriter::Finished::Verified:
        succeed();
        return;
    case CardWriter::Finished::WrongDigest:
        // m_again limits this to one retry. finish() has already closed the file, so the retry can
        // go back to prepare() directly.
        if (!m_again) {
            qCInfo(lcDownload).noquote()
                << "SHA-1 of" << logText(m_task.name) << "wrong; downloading it once more";
            // The second attempt asks for this file from its start: the next file's
            // requests made ahead go, and are asked for again in their turn.
            m_scheduler.dropAfter(m_task.index);
            prepare(true);
            return;
        }
        qCWarning(lcDownload).noquote()
            << "SHA-1 of" << logText(m_task.name) << "still wrong after a second download";
        endWith(FileOutcome::Failure::Digest);
        return;
    case CardWriter::Finished::ReadBackFailed:
        endWith(FileOutcome::Failure::ReadBack);
        return;
    case CardWriter::Finished::WriteFailed:
        endWith(FileOutcome::Failure::Write);
        return;
    case CardWriter::Finished::Cancelled:
        endWith(FileOutcome::Failure::None);
        return;
    }
}

void Downloader::writerProgress(int index, qint64 bytes, const QString &text)
{
    // The read-back in Finishing is quiet, so this passes on the progress of checking and
    // resuming.
    if (index == m_task.index && m_stage == Stage::Preparing)
        emit progressChanged(double(bytes), text);
}

void Downloader::stopped()
{
    // A file not yet started stays Idle, and downloadProduct() then refuses to start it. One that
    // is Closing keeps the ending it already has.
    switch (m_stage) {
    case Stage::Preparing:
    case Stage::Fetching:
    case Stage::Finishing:
        m_scheduler.stop();
        endWith(FileOutcome::Failure::None);
        return;
    case Stage::Idle:
    case Stage::Closing:
    case Stage::Done:
        return;
    }
}

void Downloader::endWith(FileOutcome::Failure failure, const QString &reason)
{
    // Failure::None stands for a stop and gives Cancelled. The result waits in m_ending, so
    // outcome() does not change until the writer has closed the file.
    m_ending = FileOutcome();
    m_ending.result = failure == FileOutcome::Failure::None ? FileOutcome::Result::Cancelled
                                                            : FileOutcome::Result::Failed;
    m_ending.failure = failure;
    m_ending.reason = reason;
    // Set before the close is queued, so that late pieces, writes and answers of the abandoned
    // step are ignored from here on.
    m_stage = Stage::Closing;
    // Reported once the card's file is closed, after whatever the writer was doing.
    CardWriter *writer = &m_writer;
    const int index = m_task.index;
    toWriter([writer, index] { writer->close(index); });
}

void Downloader::closed(int index)
{
    if (index != m_task.index || m_stage != Stage::Closing)
        return;
    // Stage and outcome are final before any signal goes out, so a receiver can read outcome() at
    // once.
    m_stage = Stage::Done;
    m_outcome = m_ending;
    const QString name = m_task.name;
    switch (m_outcome.failure) {
    case FileOutcome::Failure::Write:
        emit eWrite(name);
        break;
    case FileOutcome::Failure::OpenFile:
        emit eOpenFile(name);
        break;
    // Both digest failures share one signal; outcome() tells them apart.
    case FileOutcome::Failure::Digest:
    case FileOutcome::Failure::ReadBack:
        emit eSha1(name);
        break;
    case FileOutcome::Failure::Network:
        emit eNetwork(name, m_outcome.reason);
        break;
    // A stopped file gets no signal of its own kind, just downloadUnsuccessful() below.
    case FileOutcome::Failure::None:
        break;
    }
    emit downloadUnsuccessful(name);
}

void Downloader::succeed()
{
    // No close is needed: the writer has closed the file before it answers Complete or Verified.
    m_stage = Stage::Done;
    m_outcome = FileOutcome();
    m_outcome.result = FileOutcome::Result::Verified;
    emit downloadSuccessful(m_task.name);
}

void Downloader::reportArrival()
{
    if (m_unreported <= 0)
        return;
    // With 2,000,000 of 8,000,000 bytes the text ends in "(25.00%)". A size of 0 gives 100 rather
    // than a division by zero.
    const double percent =
        m_task.size > 0 ? 100.0 * double(m_arrived) / double(m_task.size) : 100.0;
    // The three texts go into one arg() call, so a "%1" inside a file name is not replaced.
    emit progressChanged(
        double(m_unreported),
        QStringLiteral("%1 %2 (%3%)")
            .arg(QStringLiteral("Downloading: "), m_task.name, QString::number(percent, 'f', 2)));
    // Cleared after each report, so a receiver can add the amounts up.
    m_unreported = 0;
    m_sinceReport.restart();
}
