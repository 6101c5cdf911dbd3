#pragma once

namespace httplib {
struct Request;
}

// Reaches the TCP connection behind a request, which cpp-httplib keeps to itself.
// The connection is found by its two port numbers among the process's sockets.
class SocketCloser
{
public:
    // Ends the connection at once, in both directions: the client sees it close
    // without (the rest of) a reply.
    static bool closeConnection(const httplib::Request &request);

    // Stops reading from the connection; the reply still goes out, then the
    // connection closes. Used when a request body is refused without being read.
    static bool stopReading(const httplib::Request &request);

private:
    static int findSocket(const httplib::Request &request);
};
