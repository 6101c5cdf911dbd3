/*
 * Carries one request from its parsed parts to its reply. The reply methods only record a status,
 * a body source and a content type, so a later call replaces an earlier one; sendBody then hands
 * the record to ResponseBody together with the fault. The exceptions are replyWithReason,
 * cutConnection and hangUp, which act on the connection at once and set m_connectionCut, after
 * which sendBody sends nothing. paceReceived applies faults while the request body arrives and
 * notes this, so that the same fault is not applied again to the reply.
 */
#include "RequestContext.h"

#include "ClientConnection.h"
#include "ResponseBody.h"
#include "StopSignal.h"

#include <httplib.h>

#include <QJsonDocument>

#include <sys/socket.h>

namespace {

const std::string jsonType = "application/json";

// Bodies up to this size are read and dropped when a request is refused.
constexpr qint64 drainLimit = 16 << 20;

} // namespace

RequestContext::RequestContext(const httplib::Request &request, httplib::Response &response,
                               std::optional<Fault> fault, StopSignal &stop)
    : m_request(request)
    , m_response(response)
    , m_fault(std::move(fault))
    , m_stop(stop)
{
}

RequestContext::~RequestContext() = default;

std::optional<QJsonObject> RequestContext::jsonBody()
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(m_body, &error);
    // A parse error leaves a null document, so this one test covers broken JSON as well as arrays.
    if (!document.isObject()) {
        replyError(400, QStringLiteral("The request body is not a JSON object"));
        return std::nullopt;
    }
    return document.object();
}

QString RequestContext::match(int index) const
{
    if (index < 0 || size_t(index) >= m_request.matches.size())
        return QString();
    return QString::fromStdString(m_request.matches[size_t(index)].str());
}

QString RequestContext::header(const char *name) const
{
    return QString::fromStdString(m_request.get_header_value(name));
}

QString RequestContext::cookie(const char *name) const
{
    // The equals sign belongs to the prefix so that "id" does not match "idx=1". From "a=1; id=7"
    // the second part is trimmed to "id=7" and gives "7".
    const QString prefix = QLatin1String(name) + QLatin1Char('=');
    const size_t count = m_request.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) {
        const QString cookies = QString::fromStdString(m_request.get_header_value("Cookie", i));
        for (const QString &part : cookies.split(QLatin1Char(';'))) {
            const QString trimmed = part.trimmed();
            if (trimmed.startsWith(prefix))
                return trimmed.mid(prefix.size());
        }
    }
    return QString();
}

void RequestContext::replyJson(int status, const QJsonObject &object)
{
    // Error replies come through here too, so a json_value fault can also change their "message".
    const QJsonObject reply = m_fault ? m_fault->rewriteJson(object) : object;
    m_response.status = status;
    m_source =
        BodySource::fromText(QJsonDocument(reply).toJson(QJsonDocument::Indented).toStdString());
    m_contentType = jsonType;
}

void RequestContext::replyWithReason(int status, const QString &reason, const QString &message)
{
    // cpp-httplib writes the standard reason phrase itself: the reply goes straight
    // onto the connection, which then ends.
    const int socket = ClientConnection::plainSocket(m_request);
    // Over TLS, raw text on the socket would break the encrypted stream, so the reply falls back
    // to the standard reason phrase.
    if (socket < 0) {
        replyError(status, message);
        return;
    }
    const std::string body =
        QJsonDocument(QJsonObject {{QStringLiteral("message"), message}}).toJson().toStdString();
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status) + ' ' + reason.toStdString()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < reply.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a connection
        // closed by the client an error return instead of a SIGPIPE, which would by default end
        // the process.
        const ssize_t written =
            ::send(socket, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (written <= 0)
            break;
        sent += size_t(written);
    }
    ClientConnection::closeConnection(m_request);
    m_connectionCut = true; // nothing more goes out
    m_source.reset();
}

void RequestContext::replyError(int status, const QString &message)
{
    replyJson(status, QJsonObject {{QStringLiteral("message"), message}});
}

void RequestContext::replyBytes(int status, const QByteArray &bytes, const char *contentType)
{
    m_response.status = status;
    m_source = BodySource::fromText(bytes.toStdString());
    m_contentType = contentType;
}

bool RequestContext::replyFile(const QString &path, qint64 offset, qint64 length)
{
    std::shared_ptr<BodySource> source = BodySource::fromFile(path, offset, length);
    // Checked before the status is set to 200, so an unreadable file turns into a complete error
    // reply.
    if (!source) {
        replyError(500, QStringLiteral("The chart file cannot be read"));
        return false;
    }
    m_response.status = 200;
    m_source = source;
    m_contentType = "application/octet-stream";
    return true;
}

qint64 RequestContext::declaredLength() const
{
    if (!m_request.has_header("Content-Length"))
        return -1;
    const std::string declared = m_request.get_header_value("Content-Length");
    char *end = nullptr;
    const long long length = std::strtoll(declared.c_str(), &end, 10);
    // Text after the number makes the length unknown: "12x" stops at the x and gives -1, the same
    // as a missing header or a negative number.
    return end && *end == '\0' && length >= 0 ? length : -1;
}

void RequestContext::refuseUnreadBody(const httplib::ContentReader &reader, int status,
                                      const QString &message)
{
    replyError(status, message);
    dropUnreadBody(reader);
}

void RequestContext::dropUnreadBody(const httplib::ContentReader &reader)
{
    const qint64 length = declaredLength();
    bool drained = false;
    // A small body is read to its end so that the connection can serve another request. One over
    // 16 MiB, or of unknown length, is not worth reading and costs the connection instead.
    if (length >= 0 && length <= drainLimit) {
        qint64 left = drainLimit;
        // Counts what really arrives and stops the reader once the limit is passed.
        drained = reader([&left](const char *, size_t size) {
            left -= qint64(size);
            return left >= 0;
        });
    }
    if (!drained)
        closeAfterReply();
}

void RequestContext::closeAfterReply()
{
    m_response.set_header("Connection", "close");
    m_closeAfterReply = true;
}

void RequestContext::cutConnection()
{
    ClientConnection::resetConnection(m_request);
    m_connectionCut = true;
    m_response.status = 500; // never sent: the connection is gone
    m_source.reset();
}

void RequestContext::hangUp()
{
    ClientConnection::closeConnection(m_request);
    m_connectionCut = true;
    m_response.status = 500; // never sent: the connection is closed
    m_source.reset();
}

bool RequestContext::paceReceived(qint64 received, qint64 expected)
{
    // Without a fault, only a stopping server ends the receiving; false tells the caller to stop.
    if (!m_fault || m_stop.requested())
        return !m_stop.requested();
    const Fault &fault = *m_fault;
    // Set from the first call on, even if the point where the fault acts has not been reached yet.
    m_faultShapedRequest = fault.kind == Fault::Kind::Close || fault.kind == Fault::Kind::Stall
                           || fault.kind == Fault::Kind::Throttle;
    switch (fault.kind) {
    case Fault::Kind::Close:
        if (fault.afterBytes >= 0 && received >= fault.afterBytes) {
            cutConnection();
            return false;
        }
        return true;
    case Fault::Kind::Stall:
        // Stalls once: with 1000 bytes expected, at the first call that reports 500 or more. The
        // flag keeps later calls from waiting again.
        if (fault.stallInMiddle && !m_stalledReceiving && received >= expected / 2) {
            m_stalledReceiving = true;
            return m_stop.sleepFor(std::chrono::milliseconds(qint64(fault.seconds * 1000)));
        }
        return true;
    case Fault::Kind::Throttle: {
        const auto now = std::chrono::steady_clock::now();
        if (m_receiveStarted == std::chrono::steady_clock::time_point())
            m_receiveStarted = now;
        // The time at which this many bytes may have arrived, counted from the first call. At 1000
        // bytes per second, 5000 bytes are due after 5 s; if 3 s have passed, the wait is 2 s.
        const auto due =
            m_receiveStarted + std::chrono::microseconds(received * 1000000 / fault.rate);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        return wait.count() <= 0 || m_stop.sleepFor(wait);
    }
    default:
        return true;
    }
}

void RequestContext::sendBody(std::function<void()> atEnd)
{
    // Nothing can be sent any more, but the caller's end step must still run.
    if (m_connectionCut) {
        if (atEnd)
            atEnd();
        return;
    }
    // Only a successful reply is relabelled; errors keep their status.
    if (m_fault && m_fault->kind == Fault::Kind::Partial && m_response.status == 200)
        m_response.status = 206;
    // A handler that set no body still gets a source, an empty one.
    if (!m_source)
        m_source = BodySource::fromText(std::string());
    // A fault that already cut, stalled or paced the request body leaves the
    // reply alone.
    const httplib::Request *request = &m_request;
    // The connection hooks below capture the request's address and not this context, so the
    // request must stay alive until the body has been sent.
    ResponseBody::Hooks hooks;
    hooks.atEnd = std::move(atEnd);
    hooks.beforeCut = [request] { ClientConnection::resetConnection(*request); };
    if (m_closeAfterReply) {
        // The rest of the request body is still on the connection: end it as soon
        // as the reply is out, rather than read that body as the next request.
        hooks.afterLastByte = [request] { ClientConnection::closeConnection(*request); };
    }
    ResponseBody::install(m_response, m_source, m_contentType.empty() ? jsonType : m_contentType,
                          m_faultShapedRequest ? std::nullopt : m_fault, m_stop, hooks);
}
