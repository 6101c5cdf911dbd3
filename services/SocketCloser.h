#pragma once

namespace httplib {
struct Request;
}

// Reaches the TCP connection behind a request, which cpp-httplib keeps to itself.
// The connection is found by its two port numbers among the process's sockets.
class SocketCloser
{
public:
    // Resets the connection at once: the client sees it fail, without (the rest
    // of) a reply. The descriptor stays open (on /dev/null) for cpp-httplib to
    // close, so no other connection can take its number meanwhile.
    static bool resetConnection(const httplib::Request &request);

    // Ends the connection in order: what was sent still arrives, then the end.
    static bool closeConnection(const httplib::Request &request);

private:
    static int findSocket(const httplib::Request &request);
};
