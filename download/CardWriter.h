#pragma once

#include "common/Sha1Digest.h"
#include "net/CancelToken.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class CardFiles;

// The card's side of a product's chart files: everything that reads or writes the
// card happens here, on a thread of its own, so that the requests in flight are
// served while the card is slow. One file at a time, in the order the engine asks:
//   prepare()  looks at what the card holds: a complete file with the right digest
//              is done without a request; a partial one keeps its whole slices
//              (they go through the digest again) and is resumed after them;
//   write()    appends the bytes that arrive, in file order, and feeds the digest;
//   finish()   flushes the file and its folder to the card, compares the digest
//              and reads the file back from the card itself before it counts;
//   close()    ends the file where it is (a failure elsewhere, or a stop).
// Each answer is a signal that carries the file's index. Files are reached below
// the card folder without following a symbolic link (CardFiles). A stop of the
// run is seen between blocks: what is written stays, what is queued is dropped.
class CardWriter : public QObject
{
    Q_OBJECT

public:
    // The blocks of a read, and the slices whose whole ones a partial file keeps.
    static constexpr qint64 BlockSize = 4 * 1024 * 1024;

    struct Task
    {
        int index = -1;
        QString name; // for the progress texts
        QString relativePath; // below the card folder
        qint64 size = 0;
        QString sha1; // expected, hexadecimal
        bool again = false; // a second attempt after a wrong digest: from the start
    };

    enum class Prepared {
        Complete, // the card has the file, right digest, flushed: nothing to fetch
        Resume, // open for writing from the offset given
        OpenFailed, // cannot be opened for writing
        WriteFailed, // cannot be cut to the offset, or flushed
        Cancelled,
    };
    Q_ENUM(Prepared)

    enum class Finished {
        Verified, // flushed, digest right, and read back right from the card
        WrongDigest, // the bytes that came have another digest
        WriteFailed, // flushing the file or its folder failed
        ReadBackFailed, // the card gives back other bytes than it was given
        Cancelled,
    };
    Q_ENUM(Finished)

    // Points where a test may step in, on the writer's thread: before the flush
    // of a finished file, and before it is read back.
    enum class Stage { Flush, ReadBack };
    using StageHook = std::function<void(Stage stage, const QString &path)>;

    CardWriter(const QString &cardFolder, CancelToken::Pointer cancel, QObject *parent = nullptr);
    ~CardWriter() override;

    void setStageHook(StageHook hook) { m_hook = std::move(hook); }

public slots:
    void prepare(const CardWriter::Task &task);
    void write(int index, const QByteArray &bytes);
    void finish(int index);
    void close(int index);

signals:
    void prepared(int index, CardWriter::Prepared result, qint64 offset);
    // `bytes` more of the file are written (and hashed).
    void written(int index, qint64 bytes);
    // Writing failed; later writes of the file are dropped until close().
    void writeFailed(int index);
    void finished(int index, CardWriter::Finished result);
    void closed(int index);
    // Bytes read for a check ("Verifying: ") or a resume ("Resuming Download: ").
    void progress(int index, qint64 bytes, QString text);

private:
    enum class Check { Right, Wrong, Cancelled };

    bool cancelled() const { return m_cancel->isCancelled(); }
    bool isCurrent(int index) const { return index == m_task.index && m_file.isOpen(); }
    // Reads the whole file and compares its digest; progress unless `quiet`.
    // `fromDevice` drops its cached pages first.
    Check check(CardFiles &files, bool quiet, bool fromDevice);
    // Feeds the whole slices of a partial file to the digest; the offset they reach.
    qint64 keepWholeSlices(CardFiles &files, qint64 localSize);
    void step(Stage stage);

    const QString m_cardFolder;
    const CancelToken::Pointer m_cancel;
    StageHook m_hook;
    Task m_task;
    QFile m_file;
    Sha1Digest m_digest;
    bool m_failed = false;
    std::vector<char> m_buffer;
};

Q_DECLARE_METATYPE(CardWriter::Task)
