#pragma once

#include "CardFiles.h"
#include "common/Sha1Digest.h"
#include "net/Transfer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QFile;
class QNetworkAccessManager;

// Fetches one chart file from the file server onto the card. The file comes in
// slices of 4 MiB, each its own GET naming its byte range in the "x-Riridi-Range"
// header, over one network access manager kept for the whole file (so its
// connections stay open between slices). Up to window() slice requests are in
// flight at once, so a link with a long round trip does not sit idle between
// slices (the first slice goes alone; the others follow once the server has
// answered it with 200, and only when that answer took a noticeable round trip).
// Slices in flight share the link and tend to end together, so once they have
// less than a slice left to come up to two more requests go out: the next answer
// is on its way before the link runs dry. The bytes are still written and hashed
// strictly in file order: the slice whose turn it is goes to the file as it
// arrives (in pieces of at most 512 KiB), the ones after it wait in memory (at
// most window() + 1 slices) until the file reaches them. A partial file is
// resumed, a digest mismatch fetches the whole file once more, and the finished
// file is read back and verified before success is reported. The file is reached below the card
// folder without following a symbolic link (CardFiles), and it is flushed to the card before it
// counts as done.
//
// Files of one product can follow each other without an idle link between them:
// given the next file (setNextFile()) and a shared network access manager, once
// every slice of this file has been asked for, the free places in the window go to
// the first slices of the next file (the first alone, the others once it has been
// answered with 200). Their bytes wait in memory, never on the card; after a
// success takeSlicesAhead() hands those requests on, and the next file's downloader
// takes them (setSlicesAhead()) as its first slices. After a failure or a cancel
// they are aborted with the rest.
//
// Created and driven on the thread of one file task: downloadProduct() returns
// when the file is done or has failed, after exactly one of downloadSuccessful or
// downloadUnsuccessful (nothing at all when the shared cancel flag was already
// set). A slice that fails fails the file: the bytes before it stay on the card,
// nothing after it is written, and every other request is stopped. The cancel flag
// is shared by every downloader of the process and may be set from any thread;
// the transfers in progress stop within a fraction of a second.
class Downloader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 SliceSize = 4 * 1024 * 1024;
    static constexpr int DefaultStallTimeoutMs = 60 * 1000;

    enum class Outcome { None, Succeeded, Failed };

    // One slice request in flight.
    struct Slice
    {
        QString url;
        qint64 offset = 0;
        qint64 length = 0;
        QByteArray range; // the "x-Riridi-Range" value
        std::unique_ptr<Transfer> transfer;
        // Where the bytes go as they arrive; by default into `held`.
        std::function<bool(const char *data, qint64 length)> sink;
        // The bytes that came before the slice's turn; written once it is its turn.
        QByteArray held;
        qint64 received = 0; // the bytes that came, written or held
        bool writing = false; // its turn: the bytes go straight to the file
        bool writeFailed = false;
    };
    using Slices = std::deque<std::unique_ptr<Slice>>;

    // Creates the destination folder (with missing parents) and sets the shared
    // cancel flag to !run, so a downloader made for a running product clears an
    // earlier cancel.
    Downloader(QString fileName, qint64 fileSize, QString sha1, QString url, QString destinationDir,
               bool run, QString userAgent);
    ~Downloader() override;

    // The card folder the destination folder lies in: no symbolic link below it is
    // followed, and missing folders are made there. Without one, the destination
    // folder is made as given and only the file's own name is never followed.
    void setCardFolder(const QString &cardPath);

    // A transfer that moves no byte for this long fails the file.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }
    int stallTimeout() const { return m_stallTimeoutMs; }

    // How many slice requests may be in flight at once (1 to
    // DeploymentConfig::MaxDownloadWindow; by default the deployment's setting).
    void setWindow(int slices);
    int window() const { return m_window; }

    // The requests go through `manager` (which must outlive the downloader and
    // belong to its thread) instead of one of the downloader's own, so the
    // connections stay open from one file to the next.
    void setNetworkManager(QNetworkAccessManager *manager) { m_sharedManager = manager; }
    // The file that follows this one: its first slice may be asked for while this
    // one is finishing.
    void setNextFile(const QString &fileName, const QString &url, qint64 fileSize);
    // The first slices of this file, asked for by the downloader of the file
    // before; taken as this file's first requests when the file starts from its
    // beginning, aborted otherwise.
    void setSlicesAhead(Slices slices);
    // The next file's first slices, when this file succeeded and asked for them.
    Slices takeSlicesAhead();

    // What downloadProduct() reported; None when it returned without a signal.
    Outcome outcome() const { return m_outcome; }
    QString localPath() const { return m_destinationDir + m_fileName; }

    static void setCancelled(bool cancelled) { s_cancelled.store(cancelled); }
    static bool isCancelled() { return s_cancelled.load(); }

public slots:
    void downloadProduct();
    void setCancelStatus(bool cancelStatus) { setCancelled(cancelStatus); }

signals:
    // bytesWritten counts the bytes of this step only, not a running total.
    void progressChanged(double bytesWritten, QString progressText);
    void downloadSuccessful(QString pName);
    void downloadUnsuccessful(QString pName);
    void eWrite(QString pName);
    void eSha1(QString pName);
    void eOpenFile(QString pName);
    // The transfer failed for a network reason (no answer, an error status, no
    // data, a stall); `reason` says which, for the user.
    void eNetwork(QString pName, QString reason);

private:
    enum class SliceResult { Received, Cancelled, NetworkFailed, WriteFailed };

    bool verifyFile(bool quiet);
    // The card below which the file is reached, and its path there.
    CardFiles card() const;
    QString relativePath() const { return m_relativeFolder + m_fileName; }
    // The local file's size; -1 when it is missing or cannot be read.
    qint64 localSize() const;
    // Flushes a file that was already complete to the card.
    bool flushComplete();
    bool downloadFile(bool retried);
    // Re-reads the whole blocks of a partial file (but the last) into the digest;
    // returns the offset to resume from.
    qint64 rereadPartialFile(qint64 localSize);
    // Fetches the file from `offset` (a slice boundary) to its end into `file`.
    SliceResult fetchSlices(QFile &file, qint64 offset);
    QNetworkAccessManager &networkManager();
    // Asks for the slice of the file at `url` (`fileSize` bytes) that starts at
    // `from`; its bytes go to the slice's `held` until its sink is changed.
    std::unique_ptr<Slice> startSlice(const QString &fileName, const QString &url, qint64 fileSize,
                                      qint64 from);
    // Whether the slice's request was answered with 200.
    static bool isAnswered(const Slice &slice);
    // What became of a slice whose transfer has ended.
    SliceResult sliceResult(const Slice &slice);
    void reportProgress(qint64 bytes, qint64 offset);
    void fail(SliceResult result);

    static std::atomic<bool> s_cancelled;

    const QString m_fileName;
    const qint64 m_fileSize;
    const QString m_sha1;
    const QString m_url;
    const QString m_destinationDir;
    const QString m_userAgent;
    QString m_cardFolder; // empty: the destination folder is the root
    QString m_relativeFolder; // the destination folder below the card, with "/"

    int m_stallTimeoutMs = DefaultStallTimeoutMs;
    int m_window = 1;
    Outcome m_outcome = Outcome::None;
    QString m_failureReason;
    Sha1Digest m_digest;
    QNetworkAccessManager *m_manager = nullptr; // the downloader's own
    QNetworkAccessManager *m_sharedManager = nullptr;
    QString m_nextName;
    QString m_nextUrl;
    qint64 m_nextSize = 0; // 0: no next file, or nothing to ask for
    Slices m_aheadIn; // this file's first slices, asked for before
    Slices m_aheadOut; // the next file's first slices
    std::vector<char> m_buffer;
};
