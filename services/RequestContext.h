#pragma once

#include "FaultInjector.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
} // namespace httplib
class BodySource;
class StopSignal;

// One request on its way through the services: the request, the reply being
// built, the request body (for JSON routes), and the fault armed for it. Handlers
// answer through the reply functions; the router sends the body afterwards.
class RequestContext
{
public:
    RequestContext(const httplib::Request &request, httplib::Response &response,
                   std::optional<Fault> fault, StopSignal &stop);
    ~RequestContext();

    const httplib::Request &request() const { return m_request; }
    httplib::Response &response() { return m_response; }
    const std::optional<Fault> &fault() const { return m_fault; }
    StopSignal &stop() { return m_stop; }

    // The largest request body this route takes.
    qint64 bodyLimit() const { return m_bodyLimit; }
    void setBodyLimit(qint64 limit) { m_bodyLimit = limit; }
    // The declared Content-Length; -1 when the body is chunked or absent.
    qint64 declaredLength() const;

    // The body of a JSON route (read by the router, within the size limit).
    const QByteArray &body() const { return m_body; }
    void setBody(const QByteArray &body) { m_body = body; }
    // The body as a JSON object; nullopt (and a 400 reply) when it is not one.
    std::optional<QJsonObject> jsonBody();

    // A path parameter of the route's pattern, decoded.
    QString match(int index) const;
    QString header(const char *name) const;
    QString cookie(const char *name) const;

    void replyJson(int status, const QJsonObject &object);
    // An error reply: {"message": text}.
    void replyError(int status, const QString &message);
    void replyBytes(int status, const QByteArray &bytes, const char *contentType);
    // An error reply ({"message": message}) whose status line carries `reason`
    // instead of the standard phrase; the connection closes after it. Over TLS the
    // standard phrase is sent.
    void replyWithReason(int status, const QString &reason, const QString &message);
    // `length` bytes of a file from `offset`, streamed from disk.
    bool replyFile(const QString &path, qint64 offset, qint64 length);

    // Refuses a request whose body has not been read: a small body is read and
    // dropped so the connection stays usable; a large one is left unread and the
    // connection closes after the reply.
    void refuseUnreadBody(const httplib::ContentReader &reader, int status, const QString &message);
    // Reads and drops a request body that was not read, when it is small enough;
    // otherwise the connection closes after the reply.
    void dropUnreadBody(const httplib::ContentReader &reader);
    // The connection closes after this reply (its request body was not read).
    void closeAfterReply();

    // Upload faults: call as body bytes arrive. It delays (stall, throttle) or cuts
    // the connection (close after N bytes, then it returns false).
    bool paceReceived(qint64 received, qint64 expected);

    // Called by the router after the handler: puts the body into the reply.
    // `atEnd` runs once the reply is over (its body went out, or the connection
    // broke).
    void sendBody(std::function<void()> atEnd = {});
    // The connection was cut by a fault: no status went out.
    bool connectionCut() const { return m_connectionCut; }
    void cutConnection();
    // Ends the connection in order instead of the reply: the client reads the end of
    // the connection where the status should be (as when a server closes a kept
    // connection while the request is on its way).
    void hangUp();

private:
    const httplib::Request &m_request;
    httplib::Response &m_response;
    std::optional<Fault> m_fault;
    StopSignal &m_stop;
    QByteArray m_body;
    qint64 m_bodyLimit = 0;
    std::shared_ptr<BodySource> m_source;
    std::string m_contentType;
    bool m_connectionCut = false;
    bool m_closeAfterReply = false;
    bool m_stalledReceiving = false;
    bool m_faultShapedRequest = false; // the fault acted on the request body
    std::chrono::steady_clock::time_point m_receiveStarted;
};
