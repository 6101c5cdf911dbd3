#pragma once

#include "CardWriter.h"
#include "DownloadOutcome.h"
#include "SliceScheduler.h"

#include "net/CancelToken.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

// Fetches one chart file of a product onto the card, within the product's
// DownloadEngine: the card side (CardWriter, on its own thread) says what the card
// holds, the network side (SliceScheduler) brings the slices in file order, the
// writer writes and hashes them, flushes the file and reads it back from the card.
// A complete, correct file is done without a request; a partial one is resumed
// after its whole slices; a wrong digest fetches the whole file once more (the
// next file's requests made ahead are dropped for it); a second wrong digest, a
// failed slice, write or open fails the file. Nothing here waits: each step is a
// reaction to the step before.
//
// downloadProduct() starts the file and returns at once; exactly one of
// downloadSuccessful() or downloadUnsuccessful() follows (after its e-signal for a
// failure), or nothing at all when the run was already stopped. A stop of the run
// ends the file at once: its requests are aborted, the bytes on the card stay for
// the next run, and downloadUnsuccessful() follows once the card's file is closed.
class Downloader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 SliceSize = SliceScheduler::SliceSize;
    static constexpr int DefaultStallTimeoutMs = 60 * 1000;

    // File `task.index` of the scheduler's list, written by `writer` (which lives
    // on another thread).
    Downloader(const CardWriter::Task &task, SliceScheduler &scheduler, CardWriter &writer,
               CancelToken::Pointer cancel, QObject *parent = nullptr);

    const FileOutcome &outcome() const { return m_outcome; }
    QString fileName() const { return m_task.name; }
    // The file's bytes on the card that a later run keeps (its whole slices, or
    // all of it once verified).
    qint64 bytesKept() const;

public slots:
    void downloadProduct();

signals:
    // bytesWritten counts the bytes of this step only, not a running total.
    void progressChanged(double bytesWritten, QString progressText);
    void downloadSuccessful(QString pName);
    void downloadUnsuccessful(QString pName);
    void eWrite(QString pName);
    void eSha1(QString pName);
    void eOpenFile(QString pName);
    // A network failure (no answer, an error status, no data, a stall): `reason`
    // says which, for the user.
    void eNetwork(QString pName, QString reason);

private:
    enum class Stage {
        Idle,
        Preparing, // the writer looks at the card
        Fetching, // slices come and are written
        Finishing, // flush, digest, read-back
        Closing, // ending: the writer closes the file
        Done,
    };

    void prepare(bool again);
    void prepared(int index, CardWriter::Prepared result, qint64 offset);
    void piece(int file, const QByteArray &bytes);
    void written(int index, qint64 bytes);
    void arrived(int file);
    void fetchFailed(int file, const QString &reason);
    void writeFailed(int index);
    void finished(int index, CardWriter::Finished result);
    void closed(int index);
    void writerProgress(int index, qint64 bytes, const QString &text);
    void stopped();
    // Ends the file with `outcome` once the writer has closed it.
    void endWith(FileOutcome::Failure failure, const QString &reason = QString());
    void succeed();
    void reportArrival();
    template<typename Call>
    void toWriter(Call call);

    const CardWriter::Task m_task;
    SliceScheduler &m_scheduler;
    CardWriter &m_writer;
    const CancelToken::Pointer m_cancel;

    Stage m_stage = Stage::Idle;
    bool m_again = false;
    FileOutcome m_outcome;
    FileOutcome m_ending; // while Closing
    qint64 m_arrived = 0; // bytes of the file that came (or were on the card)
    qint64 m_onCard = 0; // bytes of the file written
    qint64 m_unreported = 0;
    QElapsedTimer m_sinceReport;
};
