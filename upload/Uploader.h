#pragma once

#include <QFileInfo>
#include <QFutureWatcher>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

class FileBody;
class QNetworkRequest;
class QNetworkAccessManager;
class QNetworkCookieJar;
class Transfer;

// Sends one file of a product to the stamping server under the remote key
// "<SKU>/<path below the product folder>". Before sending it asks the server for the
// size and, when that matches, the SHA-1 of its copy; a file the server already
// holds counts as sent. Otherwise the file is streamed from disk with an HTTP PUT.
//
// Every step returns at once and goes on from the replies' signals on the
// uploader's thread (no waiting, no local event loop): upload() runs the whole
// transfer; an owner that overlaps files calls the two halves itself, verify()
// (size, then SHA-1: verified()) and send() (the PUT). The local SHA-1 is computed
// by a task on the global thread pool.
//
// The requests go through the network access manager given to
// setNetworkAccessManager() (an owner's, kept for many files: its connections stay
// open and its cookie store carries the stamping server's session), or else
// through one of the uploader's own with `cookieJar` attached. Everything happens
// on the uploader's thread, the thread of that manager and cookie store.
//
// A request refused with 401 although it carried a session cookie that the server
// has replaced meanwhile (a reply to another request in flight renewed the
// session) is sent once more with the new cookie. A PUT that the server refuses
// for the moment ends with busy(): it takes no further body of the account now
// (429), or a body for the same key is still coming in (409, as when an upload
// stopped a moment ago has not ended on the server's side yet). Nothing of it was
// stored, and send() may be called again later.
//
// Every signal carries the file's index in its product. A transfer ends with
// `completed`; a failed one emits `error` first (a file that cannot be opened emits
// only `error`).
class Uploader : public QObject
{
    Q_OBJECT

public:
    Uploader(QString baseUrl, QPointer<QNetworkCookieJar> cookieJar, QString sku,
             QString productFolder, QFileInfo file, int index, QObject *parent = nullptr);
    ~Uploader() override;

    // The manager for every request of this uploader; it must outlive them. Without
    // one the uploader makes its own.
    void setNetworkAccessManager(QNetworkAccessManager *manager) { m_manager = manager; }

    // The key under which the server keeps `file`: the SKU, "/", and the file's path
    // below `productFolder` as the folder was listed (never a path outside it).
    static QString remoteKeyFor(const QString &sku, const QString &productFolder,
                                const QFileInfo &file);
    QString remoteKey() const { return m_remoteKey; }
    // The address of one of the server's file operations ("size", "sha1", "put")
    // for this file: the key is percent-encoded as a whole, "/" included.
    QUrl requestUrl(const QString &operation) const;
    int index() const { return m_index; }
    QFileInfo file() const { return m_file; }

    // Asks the server whether it holds this file: verified() follows.
    void verify();
    // Sends the file: `completed` (or `error` and `completed`), or busy().
    void send();
    // Whether a request or the SHA-1 task is under way.
    bool isRunning() const;

signals:
    void statusChanged(int index, QString status);
    void progressReport(int index, qlonglong bytesSent, qlonglong bytesTotal);
    void completed(int index);
    void error(int index, QString error);
    // The server's answer to verify(): whether it holds this very file.
    void verified(int index, bool onServer);
    // The server took no body now (`status` 429: too many at once; 409: this key's
    // body is still coming), saying `reason`; send() may be called again.
    void busy(int index, int status, QString reason);

public slots:
    // Verifies, then sends unless the server holds the file: the whole transfer.
    void upload();
    // Stops the transfer: a request in flight is aborted and nothing more is sent.
    // A step under way ends with `error` and `completed`.
    void cancel();

private:
    enum class Step { Idle, AskingSize, AskingSha1, Verified, Sending, Done };

    QNetworkAccessManager &manager();
    // A transfer for `operation` of this file, made the one in flight and followed
    // by `finished`; the request to start it with (URL, type, the session's cookie).
    QNetworkRequest newTransfer(const QString &operation, void (Uploader::*finished)());
    // Starts a GET of `operation` for this file.
    void ask(const QString &operation);
    void askFinished();
    void sizeAnswered(const QByteArray &body);
    void sha1Answered(const QByteArray &body);
    // Both SHA-1s are in (the server's and the local one): the verification ends.
    void compareSha1();
    void endVerification(bool onServer);
    void putFinished();
    void putProgress(qint64 bytesSent, qint64 bytesTotal);
    // The stamping server's session cookies for this file's requests now.
    QList<QNetworkCookie> sessionCookies() const;
    // Whether a 401 of the request that carried `sent` is worth one more attempt:
    // the server's session cookie has changed since.
    bool sessionRenewedSince(const QList<QNetworkCookie> &sent) const;
    void failRunning(const QString &text);
    QString putErrorText() const;
    // Drops the transfer that ended (later: its signal may still be on the stack).
    void releaseTransfer();

    const QString m_baseUrl;
    const QPointer<QNetworkCookieJar> m_cookieJar;
    const QString m_sku;
    const QString m_productFolder;
    const QFileInfo m_file;
    const int m_index;
    const QString m_remoteKey;

    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    Step m_step = Step::Idle;
    bool m_sendWhenVerified = false; // upload(): the PUT follows a verification that fails
    bool m_cancelled = false;
    Transfer *m_transfer = nullptr; // the request in flight
    QString m_operation; // its operation ("size", "sha1", "put")
    QList<QNetworkCookie> m_sentCookies; // the session cookies it carried
    bool m_renewedOnce = false; // this step was sent again after a renewed session
    FileBody *m_body = nullptr; // the PUT's body, owned by its transfer
    qint64 m_size = 0; // the file's size when the step began

    QString m_remoteSha1; // null until the server answered
    bool m_remoteSha1Answered = false;
    // The local SHA-1 task's state, shared with the task: its stop, and its result,
    // handed over under a lock of its own (the future carries no result: Qt's
    // hand-over of one is hidden from the thread checkers).
    struct HashTask
    {
        std::atomic_bool cancelled {false};
        std::mutex mutex;
        QString result; // null until the task has ended, or when the file was unreadable
    };
    std::shared_ptr<HashTask> m_hash;
    QFutureWatcher<void> m_hashWatcher;
};
