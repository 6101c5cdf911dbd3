#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QSslError;

// One HTTP request to the services and the watch over its reply: the one place
// where the application's transfer policy lives. Every request, reply and upload of
// the application goes through it; callers keep only what they do with the bytes.
//
// The policy:
//   - a reply body never grows past its limit (a JSON reply: the deployment's
//     limit, 64 MiB unless it says otherwise; the update feed: 1 MiB; a file slice:
//     exactly the length asked for). The announced Content-Length is checked before
//     a byte is read, and the bytes are counted as they arrive; past the limit the
//     reply is aborted.
//   - Qt holds at most ReadBufferBytes of a reply that has not been read yet (a
//     caller that knows the reply's exact length may allow up to that length).
//   - a reply may come compressed (gzip; asked for unless the bytes go to a
//     receiver): it is decoded here, in pieces of at most PieceBytes, and the limit
//     counts the decoded bytes, so a small compressed body that decodes to gigabytes
//     costs no more memory than its limit. Qt never decodes a reply itself: it
//     would decode all that arrived at once, ahead of any limit. Another encoding,
//     or a damaged compressed body, fails the transfer.
//   - a transfer that moves no byte for the silence limit, or fewer bytes than the
//     minimum rate over a whole rate window, is aborted.
//   - a request that carries credentials, a session or a permit follows a redirect
//     only to its own origin (scheme, host and port); any other request follows
//     redirects unless they lead from HTTPS to plain HTTP.
//   - TLS errors are logged with the host and the certificate's subject, issuer and
//     validity, and never ignored: the request fails.
//
// A transfer runs on the thread that starts it. Its caller either waits for its end
// in a local event loop (wait()), so that thread keeps processing events meanwhile,
// or follows finished() and returns to its own event loop.
class Transfer : public QObject
{
    Q_OBJECT

public:
    enum class Method { Get, Post, Put };

    // Where a redirect may lead.
    enum class Redirects {
        NoLessSafe, // anywhere but from HTTPS to plain HTTP
        SameOrigin, // only to the same scheme, host and port
    };

    // Why the policy ended a transfer.
    enum class Stop {
        None,
        Silent, // no byte moved for the silence limit
        TooSlow, // fewer bytes than the minimum rate over a rate window
        TooLarge, // the body is (or was announced) longer than its limit
        WrongLength, // a reply that must have an exact length had another one
        Redirected, // a redirect this request may not follow
        Cancelled, // cancel()
        ByReceiver, // the receiver of the bytes refused them
        BadEncoding, // an encoding not asked for, or a damaged compressed body
    };

    // The process's policy figures.
    struct Limits
    {
        int silenceMs = 60 * 1000;
        qint64 minimumBytesPerSecond = 1024;
        int rateWindowMs = 60 * 1000;
        // 0: the deployment configuration's limit.
        qint64 jsonReplyBytes = 0;
        qint64 feedReplyBytes = 1024 * 1024;
    };

    // Kept of a reply whose bytes go to a receiver but whose status is not 200 (for
    // the log).
    static constexpr qint64 ErrorBodyBytes = 64 * 1024;
    // What Qt may hold of a reply before it is read.
    static constexpr qint64 ReadBufferBytes = 1024 * 1024;
    // The pieces in which received bytes are handed on (and compressed bytes
    // decoded).
    static constexpr qint64 PieceBytes = 512 * 1024;

    static Limits limits();
    // Changes the policy for transfers started from then on (a deployment with other
    // needs, or a test that must not wait a minute).
    static void setLimits(const Limits &limits);
    // The longest JSON reply accepted now.
    static qint64 jsonReplyLimit();

    // The agent text of this build, followed by a space and the signed-in user's
    // e-mail hash once there is one (Latin-1, for the User-Agent header).
    static QByteArray userAgent();

    // A request for `url` with the redirect rule and, when `agent` is not empty, the
    // User-Agent header.
    static QNetworkRequest request(const QUrl &url, Redirects redirects,
                                   const QByteArray &agent = userAgent());

    // One certificate problem as the log tells it: what is wrong, the host, and the
    // certificate's subject, issuer and validity.
    static QString describeTlsError(const QSslError &error, const QString &host);

    // A byte count for the user: "64 MiB", "4 KiB" or "1060505 bytes".
    static QString sizeText(qint64 bytes);

    // `manager` sends the request; it must outlive the transfer.
    explicit Transfer(QNetworkAccessManager &manager, QObject *parent = nullptr);
    ~Transfer() override;

    // The longest body accepted of any reply (by default the JSON limit).
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }
    // A reply with status 200 must carry exactly `bytes`: not one more, not one less.
    void expectExactly(qint64 bytes) { m_exact = bytes; }
    // What Qt may hold of the reply before it is read (by default ReadBufferBytes;
    // at most the exact length given to expectExactly()). A larger buffer keeps the
    // bytes coming while the reading thread is busy elsewhere.
    void setReadBufferLimit(qint64 bytes) { m_readBuffer = bytes; }
    // The silence limit of this transfer (by default the process's).
    void setSilenceLimit(int milliseconds) { m_silenceMs = milliseconds; }
    // The bytes of a reply with status 200 go to `receiver` as they arrive, in pieces
    // of at most PieceBytes, instead of into body(). It returns false to stop the
    // transfer (Stop::ByReceiver). Other replies keep at most ErrorBodyBytes.
    using Receiver = std::function<bool(const char *data, qint64 length)>;
    void setReceiver(Receiver receiver) { m_receiver = std::move(receiver); }

    // Sends the request. A POST or PUT carries `body`; a PUT may instead stream
    // `device`, which must stay open until the end. The reply is there for signals
    // that a caller wants to follow.
    QNetworkReply *start(Method method, const QNetworkRequest &request,
                         const QByteArray &body = QByteArray());
    QNetworkReply *start(const QNetworkRequest &request, QIODevice *device);
    // A POST or PUT whose body comes from `device` (open until the end).
    QNetworkReply *start(Method method, const QNetworkRequest &request, QIODevice *device);

    // Waits until the reply has ended (at once when it has).
    void wait();
    // Whether the reply has ended and its outcome is settled (finished() was emitted).
    bool isFinished() const { return m_finished; }
    // Stops the transfer: the reply is aborted.
    void cancel() { stop(Stop::Cancelled); }

    QNetworkReply *reply() const { return m_reply.get(); }
    QUrl url() const { return m_url; }
    QVariant statusAttribute() const;
    bool hasStatus() const { return statusAttribute().isValid(); }
    int status() const { return statusAttribute().toInt(); }
    QString reasonPhrase() const;
    int error() const;
    QString errorString() const;
    // The body of the reply, or what is kept of it (see setReceiver()).
    const QByteArray &body() const { return m_body; }
    // Every body byte that came (decoded), those handed to the receiver included.
    qint64 received() const { return m_received; }
    // The length the reply announced; -1 when it did not, or when it is encoded.
    qint64 declaredLength() const { return m_declared; }

    Stop stopped() const { return m_stop; }
    // Why the transfer stopped, for the user ("the server stopped sending data").
    QString stopReason() const { return m_stopReason; }

signals:
    // The reply has ended and everything above tells its outcome. Emitted once, also
    // for a reply the policy or cancel() ended (then from within that call).
    void finished();

private:
    class Decoder;

    void replyFinished();
    // `request` with the encodings this transfer reads.
    QNetworkRequest withEncodings(const QNetworkRequest &request) const;
    QNetworkReply *watch(QNetworkReply *reply);
    // Sets the decoder up for the reply's Content-Encoding; false when the
    // transfer stopped for it.
    bool chooseDecoder();
    void headersArrived();
    void consume();
    void moved();
    void checkRate();
    void stop(Stop why, const QString &reason = QString());
    void finish();
    void refuseRedirect();
    qint64 limitNow() const;
    // Reads `length` available bytes to the receiver or the body; false when the
    // receiver stopped the transfer.
    bool take(qint64 length);
    // Reads one piece of a compressed body and hands on what it decodes to, up to
    // the limit; false when the transfer stopped.
    bool takeEncoded();
    // Hands `length` bytes on to the receiver or the body; false when the receiver
    // stopped the transfer.
    bool deliver(const char *data, qint64 length);

    QNetworkAccessManager &m_manager;
    std::unique_ptr<QNetworkReply> m_reply;
    QUrl m_url;
    Limits m_limits;
    qint64 m_bodyLimit;
    qint64 m_exact = -1;
    qint64 m_readBuffer = ReadBufferBytes;
    int m_silenceMs;
    Receiver m_receiver;
    QByteArray m_piece;
    std::unique_ptr<Decoder> m_decoder; // while the body is compressed
    QByteArray m_encoded; // a piece of the compressed body
    qint64 m_encodedReceived = 0;

    QTimer m_silence;
    QTimer m_rate;
    qint64 m_uploaded = 0;
    qint64 m_downloaded = 0;
    qint64 m_movedAtWindow = 0;

    int m_status = 0; // 0 until the headers came
    qint64 m_declared = -1;
    qint64 m_received = 0;
    QByteArray m_body;
    Stop m_stop = Stop::None;
    QString m_stopReason;
    bool m_finished = false;
};
