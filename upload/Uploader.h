#pragma once

#include <QFileInfo>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class QNetworkCookieJar;
class Transfer;

// Sends one file of a product to the stamping server under the remote key
// "<SKU>/<path below the product folder>". Before sending it asks the server for the
// size and, when that matches, the SHA-1 of its copy; a file the server already
// holds counts as sent. Otherwise the file is streamed from disk with an HTTP PUT.
//
// upload() runs the whole transfer and returns when it has ended; it may run on
// another thread than the one the uploader lives on (a thread-pool task), where it
// makes its network objects and waits in a local event loop. Its signals then reach
// receivers on the uploader's thread queued, in the order they were emitted.
// cancel() may be called from the uploader's thread while upload() runs elsewhere.
// The stamping server's session cookies are copied from the shared cookie store
// when the uploader is made, so the transfer never touches that store from another
// thread; the three requests of a file share one store of their own, and the
// cookies the server sets on them are kept (receivedCookies()) for the owner to
// put into the shared store once upload() has returned.
//
// Every signal carries the file's index in its product. A transfer ends with
// `completed`; a failed one emits `error` first (a file that cannot be opened emits
// only `error`).
class Uploader : public QObject
{
    Q_OBJECT

public:
    Uploader(QString baseUrl, QPointer<QNetworkCookieJar> cookieJar, QString sku,
             QString productFolder, QFileInfo file, int index);
    ~Uploader() override;

    // The key under which the server keeps `file`: the SKU, "/", and the file's path
    // below `productFolder` as the folder was listed (never a path outside it).
    static QString remoteKeyFor(const QString &sku, const QString &productFolder,
                                const QFileInfo &file);
    QString remoteKey() const { return m_remoteKey; }
    // The address of one of the server's file operations ("size", "sha1", "put")
    // for this file: the key is percent-encoded as a whole, "/" included.
    QUrl requestUrl(const QString &operation) const;

    // Whether the server holds a file of this file's size, and of its SHA-1.
    bool remoteSizeMatches();
    bool remoteSha1Matches();
    // The SHA-1 of the file at `path` as 40 lowercase hexadecimal digits; a null
    // text when it cannot be read (or the upload was cancelled meanwhile).
    QString fileSha1(const QString &path) const;

    // The cookies the server set on one reply, with the reply's address.
    struct ReceivedCookies
    {
        QUrl url;
        QList<QNetworkCookie> cookies;
    };
    // Every Set-Cookie of this file's replies, in order. Read it only after
    // upload() has returned (on the thread that waited for it).
    QList<ReceivedCookies> receivedCookies() const;

signals:
    void statusChanged(int index, QString status);
    void progressReport(int index, qlonglong bytesSent, qlonglong bytesTotal);
    void completed(int index);
    void error(int index, QString error);
    // Aborts the request in flight.
    void abort();

public slots:
    void upload();
    // Stops the transfer: a request in flight is aborted and nothing more is sent.
    void cancel();

private slots:
    void finished();
    void uploadProgress(qlonglong bytesSent, qlonglong bytesTotal);
    void uploadError(QNetworkReply::NetworkError code);
    void uploadSslErrors(const QList<QSslError> &errors);

private:
    // Sends one request through `manager` and waits for its end. "GET" asks for
    // `operation` of this file; "PUT_FILE" sends the file at `filePath`. The ended
    // transfer; null for another method or when the file cannot be opened.
    std::unique_ptr<Transfer> sendRequest(QNetworkAccessManager &manager, const QString &method,
                                          const QString &operation,
                                          const QString &filePath = QString());
    // A GET of `operation`; the body of a 200 reply, else a null array.
    QByteArray askServer(const QString &operation);
    // Gives `manager` the running upload()'s cookie store, or outside upload() one
    // holding the session cookies taken at construction.
    void attachCookieJar(QNetworkAccessManager &manager) const;
    // Notes the cookies a finished reply set.
    void keepCookies(const QNetworkReply &reply);
    void reportCancelled();

    const QString m_baseUrl;
    const bool m_hasCookieJar;
    const QList<QNetworkCookie> m_cookies;
    const QString m_sku;
    const QString m_productFolder;
    const QFileInfo m_file;
    const int m_index;
    const QString m_remoteKey;
    std::atomic_bool m_cancelled {false};
    // The PUT in flight and what it reported; used on the thread running upload() only.
    QNetworkReply *m_reply = nullptr;
    QNetworkCookieJar *m_jar = nullptr; // the store of the running upload()
    // Written by upload(), read by the owner's thread: the hand-over is locked here,
    // where thread checkers see it.
    mutable std::mutex m_receivedMutex;
    QList<ReceivedCookies> m_received;
    Transfer *m_transfer = nullptr;
    bool m_failed = false;
    bool m_sizeReported = false;
};
