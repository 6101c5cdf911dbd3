/*
 * Registers routes with cpp-httplib and takes every routed request through the same steps in
 * run(): take a fault, read the body of a JSON route, apply the faults that come before the
 * handler, call the handler, then send and log the reply. finish() adds the catch-all routes and
 * the server-wide hooks. The hooks and run() share the log id and the answered flag through
 * thread-local variables, which works because cpp-httplib handles a request on one thread. Control
 * paths get no faults, log entries or delay.
 */
#include "Router.h"

#include "ConnectionPool.h"
#include "FaultInjector.h"
#include "RequestContext.h"
#include "RequestLog.h"
#include "SessionStore.h"
#include "StopSignal.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

namespace {

// The request being handled on this thread: its log entry, and whether a route
// answered it (otherwise the error handler gives library errors their JSON body).
thread_local qint64 currentLogId = 0;
thread_local bool routeAnswered = false;

std::string messageBody(const QString &message)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("message"), message}})
        .toJson(QJsonDocument::Indented)
        .toStdString();
}

QString statusText(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad request");
    case 404:
        return QStringLiteral("Not found");
    case 413:
        return QStringLiteral("The request body is too large");
    case 414:
        return QStringLiteral("The request address is too long");
    case 416:
        return QStringLiteral("Range not satisfiable");
    default:
        return QStringLiteral("HTTP error %1").arg(status);
    }
}

} // namespace

Router::Router(httplib::Server &server, RequestLog &log, FaultInjector *faults,
               SessionStore &sessions, StopSignal &stop, Limits limits)
    : m_server(server)
    , m_log(log)
    , m_faults(faults)
    , m_sessions(sessions)
    , m_stop(stop)
    , m_limits(limits)
{
}

bool Router::isControlPath(const std::string &path)
{
    // rfind with position 0 tests only the start of the path. "/_control" without the final slash
    // does not count.
    return path.rfind("/_control/", 0) == 0;
}

void Router::get(const std::string &pattern, Handler handler)
{
    // The lambda keeps its own copy of the handler, and run() gets a pointer to that copy for the
    // length of the call. It also holds `this`, so the router must outlive the server's use of its
    // routes. With no reader, run() skips the body.
    m_server.Get(pattern,
                 [this, handler](const httplib::Request &request, httplib::Response &response) {
                     run(request, response, nullptr, &handler, nullptr);
                 });
}

void Router::del(const std::string &pattern, Handler handler)
{
    m_server.Delete(pattern,
                    [this, handler](const httplib::Request &request, httplib::Response &response,
                                    const httplib::ContentReader &reader) {
                        run(request, response, &reader, &handler, nullptr);
                    });
}

void Router::post(const std::string &pattern, Handler handler)
{
    m_server.Post(pattern,
                  [this, handler](const httplib::Request &request, httplib::Response &response,
                                  const httplib::ContentReader &reader) {
                      run(request, response, &reader, &handler, nullptr);
                  });
}

void Router::put(const std::string &pattern, Handler handler)
{
    m_server.Put(pattern,
                 [this, handler](const httplib::Request &request, httplib::Response &response,
                                 const httplib::ContentReader &reader) {
                     run(request, response, &reader, &handler, nullptr);
                 });
}

void Router::putStream(const std::string &pattern, StreamHandler handler)
{
    // Kept a second time as a regex so that limitFor() can tell upload paths from the path alone,
    // before any route has been chosen.
    m_streamRoutes.emplace_back(pattern);
    m_server.Put(pattern,
                 [this, handler](const httplib::Request &request, httplib::Response &response,
                                 const httplib::ContentReader &reader) {
                     run(request, response, &reader, nullptr, &handler);
                 });
}

qint64 Router::limitFor(const std::string &path) const
{
    for (const std::regex &route : m_streamRoutes) {
        if (std::regex_match(path, route))
            return m_limits.uploadBytes;
    }
    return m_limits.jsonBytes;
}

// Refuses by the declared length before reading anything. A chunked body declares -1 and passes
// that test, so the bytes are counted again as they arrive. On false the reply is already set and
// the caller only has to conclude.
bool Router::readJsonBody(RequestContext &context, const httplib::ContentReader &reader)
{
    const qint64 limit = context.bodyLimit();
    if (context.declaredLength() > limit) {
        context.refuseUnreadBody(
            reader, 413, QStringLiteral("The request body is larger than %1 bytes").arg(limit));
        return false;
    }
    QByteArray body;
    bool tooLarge = false;
    const bool complete = reader([&](const char *data, size_t length) {
        // The limit itself is allowed: with a limit of 100, a body of 100 bytes passes and one of
        // 101 does not. The flag tells this stop from a read that failed by itself.
        if (body.size() + qint64(length) > limit) {
            tooLarge = true;
            return false;
        }
        body.append(data, int(length));
        return true;
    });
    if (!complete) {
        context.replyError(
            tooLarge ? 413 : 400,
            tooLarge ? QStringLiteral("The request body is larger than %1 bytes").arg(limit)
                     : QStringLiteral("The request body could not be read"));
        // The rest of the body may still be on its way and would be read as the next request on a
        // kept connection.
        context.closeAfterReply();
        return false;
    }
    context.setBody(body);
    return true;
}

void Router::applyFaultBeforeHandler(RequestContext &context, bool &answered)
{
    answered = false;
    if (!context.fault())
        return;
    const Fault &fault = *context.fault();
    switch (fault.kind) {
    case Fault::Kind::ExpireSession:
        // Not an answer: the handler still runs and meets the expired sessions itself.
        m_sessions.expireAll();
        break;
    case Fault::Kind::Status:
        // A message takes precedence over a body, and a body with a coding over a plain one. With
        // neither, the status goes out with an empty body.
        if (fault.message) {
            context.replyError(fault.status, *fault.message);
        } else if (fault.body && !fault.encoding.isEmpty()) {
            // The body as given under the named coding, in a type cpp-httplib
            // never compresses by itself.
            if (fault.encoding != QLatin1String("identity"))
                context.response().set_header("Content-Encoding", fault.encoding.toStdString());
            context.replyBytes(fault.status, *fault.body, "application/octet-stream");
        } else if (fault.body) {
            context.replyBytes(fault.status, *fault.body, "text/plain");
        } else {
            context.replyBytes(fault.status, QByteArray(), "application/json");
        }
        answered = true;
        break;
    case Fault::Kind::Reason:
        context.replyWithReason(fault.status, fault.reason,
                                fault.message.value_or(QStringLiteral("Refused")));
        answered = true;
        break;
    case Fault::Kind::Redirect:
        // The same request, sent on to another origin.
        context.response().set_header("Location",
                                      fault.redirectTo.toStdString() + context.request().target);
        context.replyError(fault.status, QStringLiteral("Moved to %1").arg(fault.redirectTo));
        answered = true;
        break;
    case Fault::Kind::Close:
        // A close at 0 or more bytes is left to the sending of the body; only a negative value
        // cuts before any reply.
        if (fault.afterBytes < 0) {
            context.cutConnection();
            answered = true;
        }
        break;
    case Fault::Kind::Stall:
        // If the sleep does not run its course, the request is dropped instead of handled. A stall
        // in the middle is left to the body.
        if (!fault.stallInMiddle
            && !m_stop.sleepFor(std::chrono::milliseconds(qint64(fault.seconds * 1000)))) {
            context.cutConnection();
            answered = true;
        }
        break;
    default:
        break;
    }
}

void Router::waitRoundTrip(const httplib::Request &request)
{
    // Comes before the early return, so it is also called for control requests and when no round
    // trip is set.
    const bool newConnection = ConnectionPool::takeFirstRequest();
    if (m_roundTrip.count() <= 0 || isControlPath(request.path))
        return;
    // The reply leaves when its request would have arrived and the reply crossed
    // back. A new connection's handshake took a round trip from the moment it was
    // opened, so its first reply leaves two round trips after that at the
    // earliest: a connection opened ahead of its first request has had its
    // handshake meanwhile.
    auto wait = m_roundTrip;
    if (newConnection) {
        // With a round trip of 100 ms, a connection accepted 30 ms ago has its end 170 ms ahead,
        // so the reply waits 170 ms. One accepted 500 ms ago gives a negative time, and the usual
        // 100 ms applies.
        const auto handshakeEnd = ConnectionPool::acceptedAt() + 2 * m_roundTrip;
        wait = std::max(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  handshakeEnd - ConnectionPool::Clock::now()));
    }
    // The result is not needed: if the sleep ends early, the reply simply leaves sooner.
    m_stop.sleepFor(wait);
}

void Router::run(const httplib::Request &request, httplib::Response &response,
                 const httplib::ContentReader *reader, const Handler *handler,
                 const StreamHandler *streamHandler)
{
    // Set before anything can reply, so the error handler leaves the route's error replies alone,
    // even those with an empty body.
    routeAnswered = true;
    // Copied because the callback given to sendBody may run after the logger has reset the
    // thread's id.
    const qint64 logId = currentLogId;
    std::optional<Fault> fault;
    if (m_faults && !isControlPath(request.path))
        fault = m_faults->take(QString::fromStdString(request.path),
                               QString::fromStdString(request.get_header_value("x-Riridi-Range")));
    RequestContext context(request, response, fault, m_stop);
    context.setBodyLimit(limitFor(request.path));

    // Every way out of run() below ends here. The hang-up comes first because it replaces the
    // reply. A cut connection is logged with status 0 and sends no body. The status is read after
    // sendBody, since installing a body can still change it.
    auto conclude = [&] {
        // The request was carried out; its answer never leaves.
        if (context.fault() && context.fault()->kind == Fault::Kind::HangUp
            && !context.connectionCut())
            context.hangUp();
        if (context.connectionCut()) {
            m_log.finish(logId, 0);
            return;
        }
        context.sendBody([this, logId] { m_log.end(logId); });
        waitRoundTrip(request);
        m_log.finish(logId, response.status);
    };

    // Only JSON routes of methods with a body: a GET has no reader, and a stream handler reads for
    // itself. As the body is read before the faults apply, a fault's answer on these routes leaves
    // nothing unread on the connection.
    if (handler && reader) {
        if (!readJsonBody(context, *reader))
            return conclude();
        m_log.setBody(logId, context.body());
    }

    bool answered = false;
    applyFaultBeforeHandler(context, answered);
    if (answered) {
        // A redirect or an answered status takes the request body first (up to the
        // drain limit), so that the client sees that answer rather than a connection
        // closed while it sends; the "close" fault is there for the latter.
        const Fault::Kind kind = context.fault()->kind;
        if (streamHandler && !context.connectionCut()
            && (kind == Fault::Kind::Redirect || kind == Fault::Kind::Status))
            context.dropUnreadBody(*reader);
        else if (streamHandler && !context.connectionCut())
            context.closeAfterReply();
        return conclude();
    }

    if (streamHandler) {
        // A chunked upload declares -1 and always gets past this test, so its size is known only
        // as the handler reads it.
        if (context.declaredLength() > context.bodyLimit())
            context.refuseUnreadBody(
                *reader, 413,
                QStringLiteral("The upload is larger than %1 bytes").arg(context.bodyLimit()));
        else
            (*streamHandler)(context, *reader);
    } else {
        (*handler)(context);
    }
    conclude();
}

// Call it after all other routes are registered: cpp-httplib takes the first pattern that matches,
// and ".*" matches every path, so a route added later under the same method would never be
// reached.
void Router::finish()
{
    const Handler notFound = [](RequestContext &context) {
        context.replyError(
            404,
            QStringLiteral("Not found: %1").arg(QString::fromStdString(context.request().path)));
    };
    // Every method with a body gets a route that reads it itself: cpp-httplib would
    // otherwise read an unrouted body whole into memory.
    get(".*", notFound);
    post(".*", notFound);
    // Registered as a JSON route, not a stream route, so a PUT to an unknown path gets the smaller
    // JSON limit.
    put(".*", notFound);
    del(".*", notFound);
    m_server.Patch(".*",
                   [this, notFound](const httplib::Request &request, httplib::Response &response,
                                    const httplib::ContentReader &reader) {
                       run(request, response, &reader, &notFound, nullptr);
                   });

    // Runs ahead of routing, so requests that match no route are logged as well. Id 0 means no
    // entry. The flag is reset here because a thread serves many requests. Unhandled lets routing
    // go on.
    m_server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &) {
        currentLogId = isControlPath(request.path) ? 0 : m_log.begin(request);
        routeAnswered = false;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Gives a status to entries that run() did not finish, such as library errors and handlers
    // that threw; for the others finish() ignores the second call. Clearing the id keeps a request
    // refused before routing from being booked to the previous request on this thread.
    m_server.set_logger([this](const httplib::Request &, const httplib::Response &response) {
        if (currentLogId != 0)
            m_log.finish(currentLogId, response.status);
        currentLogId = 0;
        routeAnswered = false;
    });
    m_server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request &, httplib::Response &response) {
            // Only errors raised by the library itself, still without a body, get the JSON text.
            if (routeAnswered || !response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            response.set_content(messageBody(statusText(response.status)), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }));
    m_server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
            // The reply names no cause, so the exception's text does not reach the client.
            response.status = 500;
            response.set_content(messageBody(QStringLiteral("Internal server error")),
                                 "application/json");
        });
    // A client that sends Expect waits for this answer before sending its body, so an oversized
    // one is refused without being transferred. Without a declared length it is told to go on, and
    // the size is checked while reading.
    m_server.set_expect_100_continue_handler([this](const httplib::Request &request,
                                                    httplib::Response &response) {
        const std::string declared = request.get_header_value("Content-Length");
        const qint64 limit = limitFor(request.path);
        if (!declared.empty() && std::strtoll(declared.c_str(), nullptr, 10) > limit) {
            response.status = 413;
            response.set_content(
                messageBody(QStringLiteral("The request body is larger than %1 bytes").arg(limit)),
                "application/json");
            return 413;
        }
        return 100;
    });
}
