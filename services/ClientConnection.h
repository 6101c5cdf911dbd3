#pragma once

#include <QtGlobal>

#include <functional>

namespace httplib {
struct Request;
}

// Reaches the TCP connection behind a request, which cpp-httplib keeps to itself.
// The connection is found by its two port numbers among the process's sockets.
class ClientConnection
{
public:
    // How long a connection may stay silent while a request arrives.
    static constexpr int ReadTimeoutSeconds = 30;

    // Resets the connection at once: the client sees it fail, without (the rest
    // of) a reply. The descriptor stays open (on /dev/null) for cpp-httplib to
    // close, so no other connection can take its number meanwhile.
    static bool resetConnection(const httplib::Request &request);

    // Ends the connection in order: what was sent still arrives, then the end.
    static bool closeConnection(const httplib::Request &request);

    // Ends every connection accepted on `localPort` (both directions), so that the
    // threads serving them return; used when the server stops.
    static void shutdownAll(int localPort);

    // The socket of a plain (not TLS) connection; -1 for TLS or when not found.
    static int plainSocket(const httplib::Request &request);

    // Reads exactly `length` bytes from a socket in large blocks and hands them
    // to `sink` (which returns false to stop). False when the connection ends,
    // stays silent for `timeoutSeconds`, or the sink stops.
    using Sink = std::function<bool(const char *data, size_t length)>;
    static bool receive(int socket, qint64 length, const Sink &sink, int timeoutSeconds,
                        size_t blockSize = 1 << 20);

private:
    static int findSocket(const httplib::Request &request);
};
