/*
 * Runs one HTTP exchange on a borrowed network access manager and ends it early when it breaks a
 * rule on silence, speed, size or encoding. start() sends the request and watch() connects the
 * reply's signals; headersArrived() judges the announced length, and consume() moves the body
 * through take() or, for gzip, takeEncoded() and deliver(), to the receiver or into m_body. stop()
 * records the first reason and aborts the reply. finish() drains what is left and settles the
 * outcome once, whether it is reached from the reply's end or from wait().
 */
#include "Transfer.h"

#include "NetLog.h"
#include "UserIdentity.h"
#include "app/ApplicationInfo.h"
#include "app/DeploymentConfig.h"
#include "model/LogText.h"

#include <QEventLoop>
#include <QIODevice>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslError>

#include <cstring>
#include <zlib.h>

namespace {

// Guards currentLimits, which one thread may replace while another constructs a transfer.
QMutex limitsMutex;
Transfer::Limits currentLimits;

// How an address is named in the log and to the user: scheme, host and port only.
QString originOf(const QUrl &url)
{
    return url
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                  | QUrl::RemoveFragment)
        .toString();
}

} // namespace

// Decodes a gzip body as its pieces arrive (RFC 1952; several members one after
// the other are one body).
class Transfer::Decoder
{
public:
    Decoder()
    {
        // zlib reads the allocator fields during set-up; zeroed, they select its default
        // allocator.
        std::memset(&m_stream, 0, sizeof m_stream);
        // 15: the largest window; + 16: a gzip header and trailer, not zlib's.
        m_ready = inflateInit2(&m_stream, 15 + 16) == Z_OK;
    }
    ~Decoder()
    {
        // Only a stream that was set up has state to free.
        if (m_ready)
            inflateEnd(&m_stream);
    }
    // A copy would share the zlib state behind m_stream, and both destructors would free it.
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // The next compressed bytes; they must stay in place until hasInput() is false.
    void setInput(const char *data, qint64 length)
    {
        // next_in points to non-const bytes unless zlib is configured otherwise; inflate() only
        // reads them, hence the cast.
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(length);
    }
    bool hasInput() const { return m_stream.avail_in > 0; }
    // Whether the last member read so far is complete.
    bool atEnd() const { return m_atEnd; }

    // Decodes into `out`, at most `capacity` bytes; -1 when the data is damaged.
    qint64 decode(char *out, qint64 capacity)
    {
        if (!m_ready)
            return -1;
        m_stream.next_out = reinterpret_cast<Bytef *>(out);
        m_stream.avail_out = uInt(capacity);
        while (m_stream.avail_out > 0 && m_stream.avail_in > 0) {
            // Input left after a complete member is read as the header of another, so trailing
            // bytes that are not gzip count as damage.
            if (m_atEnd) {
                // Another member follows.
                if (inflateReset(&m_stream) != Z_OK)
                    return -1;
                m_atEnd = false;
            }
            // With both input and output room present inflate() can always progress, so any result
            // but Z_OK and Z_STREAM_END is a real failure and not a mere lack of room.
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                m_atEnd = true;
            else if (result != Z_OK)
                return -1;
        }
        // Zero is a valid result: a piece holding only header bytes produces no output.
        return capacity - qint64(m_stream.avail_out);
    }

private:
    z_stream m_stream;
    bool m_ready = false;
    // Turns true once a member's trailer has been checked; finish() uses it to tell a whole body
    // from one that was cut short.
    bool m_atEnd = false;
};

Transfer::Limits Transfer::limits()
{
    QMutexLocker lock(&limitsMutex);
    return currentLimits;
}

void Transfer::setLimits(const Limits &limits)
{
    QMutexLocker lock(&limitsMutex);
    currentLimits = limits;
}

// A positive value from setLimits() overrides the deployment's limit; zero or less falls back to
// it.
qint64 Transfer::jsonReplyLimit()
{
    const qint64 set = limits().jsonReplyBytes;
    return set > 0 ? set : DeploymentConfig::instance().jsonReplyLimitBytes();
}

QByteArray Transfer::userAgent()
{
    return ApplicationInfo::instance().agent(UserIdentity::instance().emailHash()).toLatin1();
}

QNetworkRequest Transfer::request(const QUrl &url, Redirects redirects, const QByteArray &agent)
{
    QNetworkRequest request(url);
    // A redirect that the chosen policy forbids fails the reply with InsecureRedirectError, which
    // refuseRedirect() turns into a reason for the user.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         redirects == Redirects::SameOrigin
                             ? QNetworkRequest::SameOriginRedirectPolicy
                             : QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!agent.isEmpty())
        request.setRawHeader("User-Agent", agent);
    return request;
}

QString Transfer::describeTlsError(const QSslError &error, const QString &host)
{
    QString text = error.errorString();
    const QSslCertificate certificate = error.certificate();
    // Some TLS errors concern no certificate; they are described by text and host alone.
    if (certificate.isNull())
        return QStringLiteral("%1 (host %2)").arg(text, host);
    const QString subject =
        certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    const QString issuer =
        certificate.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    // The arg() overload with several strings fills all places in one pass, so a "%1" inside a
    // certificate's name is not mistaken for a place to fill.
    return QStringLiteral("%1 (host %2; certificate of \"%3\" issued by \"%4\", valid %5 to %6)")
        .arg(text, host, subject, issuer, certificate.effectiveDate().toUTC().toString(Qt::ISODate),
             certificate.expiryDate().toUTC().toString(Qt::ISODate));
}

// Uses a larger unit only when it divides the size exactly, so no figure is rounded: 2097152 gives
// "2 MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
QString Transfer::sizeText(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    if (bytes >= MiB && bytes % MiB == 0)
        return tr("%1 MiB").arg(bytes / MiB);
    if (bytes >= KiB && bytes % KiB == 0)
        return tr("%1 KiB").arg(bytes / KiB);
    return tr("%1 bytes").arg(bytes);
}

// The limits are copied here, so a later setLimits() does not change a transfer that already
// exists.
Transfer::Transfer(QNetworkAccessManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_limits(limits())
    , m_bodyLimit(jsonReplyLimit())
    , m_silenceMs(m_limits.silenceMs)
{
    // The silence timer fires once unless moved() restarts it; the rate timer below repeats,
    // judging one window after another.
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        qCWarning(lcNet).noquote() << "No data for" << m_silenceMs << "ms from" << originOf(m_url);
        stop(Stop::Silent);
    });
    connect(&m_rate, &QTimer::timeout, this, &Transfer::checkRate);
}

Transfer::~Transfer()
{
    // abort() emits finished() synchronously, which would run replyFinished() on an object being
    // destroyed; the disconnect therefore has to come first.
    if (m_reply && !m_reply->isFinished()) {
        // Nothing may reach this object any more.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

// An Accept-Encoding that the caller set is kept, but chooseDecoder() still accepts only gzip and
// identity in the reply.
QNetworkRequest Transfer::withEncodings(const QNetworkRequest &request) const
{
    QNetworkRequest prepared(request);
    // Naming the encodings keeps Qt from decoding the reply by itself. Bytes for a
    // receiver (chart files, already compressed) come as they are.
    if (!prepared.hasRawHeader("Accept-Encoding"))
        prepared.setRawHeader("Accept-Encoding", m_receiver ? "identity" : "gzip");
    return prepared;
}

QNetworkReply *Transfer::start(Method method, const QNetworkRequest &request,
                               const QByteArray &body)
{
    switch (method) {
    case Method::Get:
        return watch(m_manager.get(withEncodings(request)));
    case Method::Post:
        return watch(m_manager.post(withEncodings(request), body));
    case Method::Put:
        return watch(m_manager.put(withEncodings(request), body));
    }
    return nullptr;
}

// Sends a PUT whose body Qt reads from the device while sending, so the device must stay open and
// alive until the reply has finished.
QNetworkReply *Transfer::start(const QNetworkRequest &request, QIODevice *device)
{
    return watch(m_manager.put(withEncodings(request), device));
}

QNetworkReply *Transfer::start(Method method, const QNetworkRequest &request, QIODevice *device)
{
    Q_ASSERT(method != Method::Get);
    if (method == Method::Post)
        return watch(m_manager.post(withEncodings(request), device));
    return watch(m_manager.put(withEncodings(request), device));
}

QNetworkReply *Transfer::watch(QNetworkReply *reply)
{
    m_reply.reset(reply);
    // Kept from the start, because the reply's own address can change when a redirect is followed.
    m_url = reply->url();
    // With a bounded buffer Qt stops reading from the network when it is full, so an overlong body
    // cannot pile up before consume() judges it. With an exact length m_readBuffer applies, but
    // never below ReadBufferBytes nor above the larger of that and m_exact; an m_exact smaller
    // than ReadBufferBytes thus gives ReadBufferBytes.
    reply->setReadBufferSize(
        m_exact >= 0 ? qBound(ReadBufferBytes, m_readBuffer, qMax(ReadBufferBytes, m_exact))
                     : ReadBufferBytes);

    // First of all the reply's handlers: the outcome is settled before a caller's
    // own handler of the reply's end looks at it.
    connect(reply, &QNetworkReply::finished, this, &Transfer::replyFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, &Transfer::headersArrived);
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        moved();
        consume();
    });
    // Each progress signal reports a running total of its own direction, so the two are stored
    // apart and added up in checkRate().
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 bytes, qint64) {
        m_downloaded = bytes;
        moved();
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 bytes, qint64) {
        m_uploaded = bytes;
        moved();
    });
    // Before any receiver a caller connects: the reason is there when it looks.
    connect(reply, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError code) {
        if (code == QNetworkReply::InsecureRedirectError)
            refuseRedirect();
    });
    // Logged the same way for every request, and never ignored: the reply fails.
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            qCWarning(lcNet).noquote() << "TLS error:" << describeTlsError(error, m_url.host());
    });

    // Zero or less switches the silence watch off; moved() then finds the timer inactive and
    // leaves it so.
    if (m_silenceMs > 0) {
        m_silence.setInterval(m_silenceMs);
        m_silence.start();
    }
    if (m_limits.rateWindowMs > 0 && m_limits.minimumBytesPerSecond > 0) {
        m_rate.setInterval(m_limits.rateWindowMs);
        m_rate.start();
    }
    return reply;
}

// Without a started reply this returns at once. A stop made before the wait has already finished
// the reply, so the loop must not be entered then: nothing would end it.
void Transfer::wait()
{
    if (!m_reply)
        return;
    if (!m_reply->isFinished()) {
        QEventLoop loop;
        // Connected after replyFinished(), so the outcome is settled before the loop is told to
        // quit.
        connect(m_reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Does nothing when replyFinished() has already settled the outcome.
    finish();
}

// Emits finished() at most once, and not at all when wait() settled the outcome first.
void Transfer::replyFinished()
{
    if (m_finished)
        return;
    finish();
    emit finished();
}

void Transfer::moved()
{
    // Starting an active timer begins a new silence period. A stopped one stays stopped, so late
    // progress signals cannot revive the watch.
    if (m_silence.isActive())
        m_silence.start();
}

void Transfer::checkRate()
{
    const qint64 moved = m_uploaded + m_downloaded;
    const qint64 inWindow = moved - m_movedAtWindow;
    m_movedAtWindow = moved;
    // At 100 bytes per second and a window of 30000 ms the floor is 3000 bytes: 3000 in a window
    // pass, 2999 end the transfer as TooSlow and 0 as Silent.
    const qint64 floor = m_limits.minimumBytesPerSecond * m_limits.rateWindowMs / 1000;
    if (inWindow >= floor)
        return;
    if (inWindow == 0) {
        qCWarning(lcNet).noquote()
            << "No data for" << m_limits.rateWindowMs << "ms from" << originOf(m_url);
        stop(Stop::Silent);
        return;
    }
    qCWarning(lcNet).noquote() << "Only" << inWindow << "bytes in" << m_limits.rateWindowMs
                               << "ms from" << originOf(m_url);
    stop(Stop::TooSlow,
         tr("the server sent data too slowly (less than %1 in %2 seconds)")
             .arg(sizeText(floor), QString::number(double(m_limits.rateWindowMs) / 1000.0)));
}

// The largest body accepted at this moment. An exact length takes the place of m_bodyLimit for
// status 200, even when it is larger. With a receiver, a reply of another status is held to
// ErrorBodyBytes at most, as it is kept in memory instead of being passed on. The answer depends
// on m_status, so the headers must be handled first.
qint64 Transfer::limitNow() const
{
    if (m_status == 200 && m_exact >= 0)
        return m_exact;
    if (m_receiver && m_status != 200)
        return qMin(m_bodyLimit, ErrorBodyBytes);
    return m_bodyLimit;
}

void Transfer::headersArrived()
{
    moved();
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Nothing can be judged without a status; consume() looks again before it takes the first
    // bytes.
    if (!status.isValid())
        return;
    m_status = status.toInt();
    if (!chooseDecoder())
        return;
    // A compressed body has another length once decoded: only a plain one tells.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // -1 stands for an unknown length; the limits are then enforced by counting in consume().
    m_declared =
        length.isValid() && !m_reply->hasRawHeader("Content-Encoding") ? length.toLongLong() : -1;
    if (m_declared < 0)
        return;
    // Ends a wrong reply before its body is read: with m_exact at 1000, an announced 1200 is
    // TooLarge and 800 is WrongLength.
    if (m_status == 200 && m_exact >= 0 && m_declared != m_exact) {
        qCWarning(lcNet).noquote() << "The reply from" << originOf(m_url) << "announces"
                                   << m_declared << "bytes instead of" << m_exact;
        if (m_declared > m_exact)
            stop(Stop::TooLarge);
        else
            stop(Stop::WrongLength);
        return;
    }
    if (m_declared > limitNow()) {
        qCWarning(lcNet).noquote() << "The reply from" << originOf(m_url) << "announces"
                                   << m_declared << "bytes; the limit is" << limitNow();
        stop(Stop::TooLarge);
    } else if (!m_receiver || m_status != 200) {
        // The announced length has passed the limit check above, so a server's claim cannot make
        // this reservation exceed limitNow().
        m_body.reserve(int(m_declared));
    }
}

// Returns false only after it has stopped the transfer, so the caller must leave at once.
bool Transfer::chooseDecoder()
{
    // Once the body has begun, its encoding is settled.
    if (m_received > 0 || m_encodedReceived > 0)
        return true;
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    // Headers can be handled more than once before the body begins; a decoder chosen from earlier
    // ones must not remain.
    m_decoder.reset();
    if (encoding.isEmpty() || encoding == "identity")
        return true;
    if (encoding == "gzip" || encoding == "x-gzip") {
        m_decoder = std::make_unique<Decoder>();
        return true;
    }
    // The value is the server's own text, so only its first 64 bytes go to the log, by way of
    // logText().
    qCWarning(lcNet).noquote() << "The reply from" << originOf(m_url)
                               << "comes in an encoding that was not asked for:"
                               << logText(encoding.left(64));
    stop(Stop::BadEncoding,
         tr("the server sent its reply in an encoding this application does not read"));
    return false;
}

void Transfer::consume()
{
    if (m_stop != Stop::None || !m_reply)
        return;
    // The status decides the limit, the decoder and whether the receiver is used, so it has to be
    // known before the first byte is taken. Handling the headers may itself stop the transfer.
    if (m_status == 0) {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            headersArrived();
        if (m_stop != Stop::None)
            return;
    }
    while (m_reply->bytesAvailable() > 0) {
        if (m_decoder) {
            if (!takeEncoded())
                return;
            continue;
        }
        // With a limit of 1000 and 900 received, room is 100: 100 waiting bytes are taken whole,
        // while of 150 only 100 are taken and the transfer ends as TooLarge.
        const qint64 room = limitNow() - m_received;
        const qint64 available = m_reply->bytesAvailable();
        if (available > room) {
            // Not a byte past the limit: what fits is taken, then the reply ends.
            if (room > 0 && !take(room))
                return;
            qCWarning(lcNet).noquote()
                << "The reply from" << originOf(m_url) << "goes on past" << limitNow() << "bytes";
            stop(Stop::TooLarge);
            return;
        }
        if (!take(available))
            return;
    }
}

// Decodes one piece of at most PieceBytes compressed bytes and delivers the result; false means
// that the transfer was stopped.
bool Transfer::takeEncoded()
{
    if (m_encoded.size() < PieceBytes)
        m_encoded.resize(int(PieceBytes));
    const qint64 read = m_reply->read(m_encoded.data(), PieceBytes);
    // consume() comes here only with bytes waiting, so an empty read is a failure; carrying on
    // would repeat its loop without progress.
    if (read <= 0) {
        stop(Stop::BadEncoding, tr("the server's compressed reply is damaged"));
        return false;
    }
    // Counted apart from m_received, which holds decoded bytes, because the limits and the exact
    // length apply to the decoded body.
    m_encodedReceived += read;
    m_decoder->setInput(m_encoded.constData(), read);
    if (m_piece.size() < PieceBytes)
        m_piece.resize(int(PieceBytes));
    while (m_decoder->hasInput()) {
        const qint64 room = limitNow() - m_received;
        // One byte more than fits tells that the body goes on past the limit.
        const qint64 made = m_decoder->decode(m_piece.data(), qMin(PieceBytes, room + 1));
        if (made < 0) {
            qCWarning(lcNet).noquote() << "The compressed reply from" << originOf(m_url)
                                       << "is damaged after" << m_received << "decoded bytes";
            stop(Stop::BadEncoding, tr("the server's compressed reply is damaged"));
            return false;
        }
        // With a room of 10, decode() may make 11 bytes; getting 11 proves the excess, and only 10
        // are delivered. At a room of 0 the one spare byte still lets the gzip trailer be read, so
        // a body of exactly the limit passes.
        if (made > room) {
            if (room > 0 && !deliver(m_piece.constData(), room))
                return false;
            qCWarning(lcNet).noquote() << "The reply from" << originOf(m_url)
                                       << "decodes to more than" << limitNow() << "bytes";
            stop(Stop::TooLarge);
            return false;
        }
        // decode() stops short of any output only when it has used up the input, as with a header
        // or trailer alone.
        if (made == 0)
            break;
        if (!deliver(m_piece.constData(), made))
            return false;
    }
    return true;
}

bool Transfer::deliver(const char *data, qint64 length)
{
    // Counted before the receiver is asked, so a piece that it refuses is included.
    m_received += length;
    if (m_receiver && m_status == 200) {
        if (!m_receiver(data, length)) {
            stop(Stop::ByReceiver);
            return false;
        }
        return true;
    }
    const int kept = m_body.size();
    if (m_body.capacity() - kept < length && kept + length > PieceBytes)
        m_body.reserve(int(limitNow()));
    m_body.append(data, int(length));
    return true;
}

bool Transfer::take(qint64 length)
{
    // Only the body of a 200 reply goes to the receiver; an error's text is collected in m_body.
    if (m_receiver && m_status == 200) {
        if (m_piece.size() < PieceBytes)
            m_piece.resize(int(PieceBytes));
        while (length > 0) {
            const qint64 read = m_reply->read(m_piece.data(), qMin(length, PieceBytes));
            if (read <= 0)
                return true;
            m_received += read;
            length -= read;
            if (!m_receiver(m_piece.constData(), read)) {
                stop(Stop::ByReceiver);
                return false;
            }
        }
        return true;
    }
    const int kept = m_body.size();
    if (m_body.capacity() - kept < length && kept + length > PieceBytes) {
        // A long body of unknown length: room for all it may hold at once, used as it
        // fills, rather than copies of ever larger buffers.
        m_body.reserve(int(limitNow()));
    }
    // Reads straight into the body, which is grown first and then cut back to what came: with 500
    // bytes kept and 200 wanted, a read of 150 leaves 650, and a failed read leaves 500.
    m_body.resize(kept + int(length));
    const qint64 read = m_reply->read(m_body.data() + kept, length);
    m_body.resize(kept + int(qMax<qint64>(read, 0)));
    m_received += qMax<qint64>(read, 0);
    return true;
}

// The first reason stands and later calls change nothing. abort() emits finished() before it
// returns, so m_stop and its text must be set by then, and finish() finds them and skips its own
// checks. Handlers of finished() may thus have run when this returns.
void Transfer::stop(Stop why, const QString &reason)
{
    if (m_stop != Stop::None || m_finished || !m_reply)
        return;
    m_stop = why;
    switch (why) {
    case Stop::None:
    case Stop::ByReceiver:
        m_stopReason = reason;
        break;
    case Stop::Silent:
        m_stopReason = tr("the server stopped sending data");
        break;
    case Stop::TooSlow:
        m_stopReason = reason;
        break;
    case Stop::TooLarge:
        m_stopReason = m_exact >= 0 && m_status == 200
                           ? tr("the server sent more than the %1 asked for").arg(sizeText(m_exact))
                           : tr("the server's reply is larger than %1").arg(sizeText(limitNow()));
        break;
    case Stop::WrongLength: {
        // Before any of the body has come, the announced length is the one to name; afterwards it
        // is the number of bytes received.
        const qint64 length = m_declared >= 0 && m_received == 0 ? m_declared : m_received;
        m_stopReason = length == 0 ? tr("the server sent no data")
                                   : tr("the server sent %1 instead of the %2 asked for")
                                         .arg(sizeText(length), sizeText(m_exact));
        break;
    }
    case Stop::Redirected:
    case Stop::BadEncoding:
        m_stopReason = reason;
        break;
    case Stop::Cancelled:
        m_stopReason = tr("the transfer was cancelled");
        break;
    }
    m_silence.stop();
    m_rate.stop();
    // Sets the reply's error and emits finished() at once.
    if (!m_reply->isFinished())
        m_reply->abort();
}

void Transfer::finish()
{
    if (m_finished)
        return;
    m_silence.stop();
    m_rate.stop();
    // Bytes can still be waiting when the reply ends. They are taken before m_finished is set,
    // because stop() ignores every call after that and an excess found here would be lost.
    if (m_stop == Stop::None)
        consume();
    m_finished = true;
    if (m_stop != Stop::None)
        return;

    // Covers a refused redirect that the errorOccurred handler has not already recorded.
    if (m_reply->error() == QNetworkReply::InsecureRedirectError) {
        refuseRedirect();
        return;
    }
    // Catches a gzip body cut off without a network error. A reply that names gzip but has no body
    // is left alone, as m_encodedReceived is 0.
    if (m_decoder && m_encodedReceived > 0 && !m_decoder->atEnd()
        && m_reply->error() == QNetworkReply::NoError) {
        qCWarning(lcNet).noquote()
            << "The compressed reply from" << originOf(m_url) << "ends before its end";
        // Set directly, since stop() does nothing once m_finished is true.
        m_stop = Stop::BadEncoding;
        m_stopReason = tr("the server's compressed reply is damaged");
        return;
    }
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                           ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                           : 0;
    if (status == 200 && m_exact >= 0 && m_reply->error() == QNetworkReply::NoError
        && m_received != m_exact) {
        qCWarning(lcNet).noquote() << "The reply from" << originOf(m_url) << "carried" << m_received
                                   << "bytes instead of" << m_exact;
        m_stop = Stop::WrongLength;
        // With m_exact at 1000 and 600 bytes received, an announced 1000 means that the connection
        // closed early; with no announced length m_declared is -1, and the message names both
        // sizes.
        if (m_received == 0)
            m_stopReason = tr("the server sent no data");
        else if (m_received < m_declared)
            m_stopReason = tr("the connection closed early"); // the network stack said nothing
        else
            m_stopReason = tr("the server sent %1 instead of the %2 asked for")
                               .arg(sizeText(m_received), sizeText(m_exact));
    }
}

// Only records the outcome: Qt has already failed the reply, so there is nothing to abort.
void Transfer::refuseRedirect()
{
    if (m_stop != Stop::None)
        return;
    // Qt refused to follow: the redirect left the origin, or HTTPS.
    QUrl location = QUrl::fromEncoded(m_reply->rawHeader("Location"), QUrl::TolerantMode);
    // Without a usable Location header, the target that Qt noted itself is used.
    if (location.isEmpty())
        location = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // A relative Location takes its missing parts from the address first asked for.
    const QUrl target = m_url.resolved(location);
    const QString where = originOf(target);
    qCWarning(lcNet).noquote() << "Refused to follow a redirect from" << originOf(m_url) << "to"
                               << where;
    m_stop = Stop::Redirected;
    // Going from https to http gets its own message; any other refusal is told as a redirect to
    // another site.
    const bool unencrypted =
        m_url.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http");
    m_stopReason =
        unencrypted
            ? tr("the server redirected the request to an unencrypted address (%1)").arg(where)
            : tr("the server redirected the request to another site (%1)").arg(where);
}

// Invalid, not 0, when no HTTP status came or nothing was started.
QVariant Transfer::statusAttribute() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
}

QString Transfer::reasonPhrase() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()
                   : QString();
}

int Transfer::error() const
{
    // A transfer that was never started reports an error, so it cannot be read as a success.
    return m_reply ? int(m_reply->error()) : int(QNetworkReply::UnknownNetworkError);
}

QString Transfer::errorString() const
{
    return m_reply ? m_reply->errorString() : QString();
}
