#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
} // namespace httplib
class FaultInjector;
class RequestContext;
class RequestLog;
class SessionStore;
class StopSignal;

// Puts every route of the services on the HTTP server with what they all share:
// the request log, the armed faults, request body limits, and a JSON "message"
// on every error reply.
class Router
{
public:
    using Handler = std::function<void(RequestContext &)>;
    // A route that reads its (large) body itself, from the content reader.
    using StreamHandler = std::function<void(RequestContext &, const httplib::ContentReader &)>;

    struct Limits
    {
        qint64 jsonBytes; // bodies of every route but the streamed ones
        qint64 uploadBytes; // bodies of streamed routes
    };

    // `faults` may be null: no fault injection.
    Router(httplib::Server &server, RequestLog &log, FaultInjector *faults, SessionStore &sessions,
           StopSignal &stop, Limits limits);

    void get(const std::string &pattern, Handler handler);
    void post(const std::string &pattern, Handler handler);
    void put(const std::string &pattern, Handler handler);
    void del(const std::string &pattern, Handler handler);
    void putStream(const std::string &pattern, StreamHandler handler);

    // Installs the shared hooks and the "not found" routes; call after the last route.
    void finish();

    // Holds every reply (but the control interface's) back for a link's round trip,
    // the first reply of a connection for two: a client then sees the waits of a
    // link with that latency. Zero: none.
    void setRoundTrip(std::chrono::milliseconds roundTrip) { m_roundTrip = roundTrip; }

    static bool isControlPath(const std::string &path);

private:
    void run(const httplib::Request &request, httplib::Response &response,
             const httplib::ContentReader *reader, const Handler *handler,
             const StreamHandler *streamHandler);
    bool readJsonBody(RequestContext &context, const httplib::ContentReader &reader);
    void applyFaultBeforeHandler(RequestContext &context, bool &answered);
    void waitRoundTrip(const httplib::Request &request);
    qint64 limitFor(const std::string &path) const;

    httplib::Server &m_server;
    RequestLog &m_log;
    FaultInjector *m_faults;
    SessionStore &m_sessions;
    StopSignal &m_stop;
    Limits m_limits;
    std::vector<std::regex> m_streamRoutes;
    std::chrono::milliseconds m_roundTrip {0};
};
