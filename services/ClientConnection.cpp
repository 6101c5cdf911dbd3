/*
 * Reaches the raw socket behind an httplib request by scanning the process's open descriptors and
 * comparing port numbers. The other methods build on that lookup to shut a connection down, reset
 * it or hand out its descriptor, while receive() reads from a descriptor the caller already has.
 * Descriptors found here are borrowed: their numbers stay open for the server.
 */
#include "ClientConnection.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    // Other families, such as Unix sockets, get a value that no real port can equal.
    return -1;
}

// Calls `visit(fd, localPort, peerPort)` for each connected socket of this process
// (only connected sockets have a peer, so the listening one is passed by) until it
// returns true; that socket, or -1.
template<typename Visit>
int findConnectedSocket(Visit visit)
{
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return -1;
    int found = -1;
    while (dirent *entry = readdir(fds)) {
        char *end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        // Passes by "." and "..", which are not numbers, and the descriptor that opendir() itself
        // holds.
        if (end == entry->d_name || *end != '\0' || number == dirfd(fds))
            continue;
        const int fd = static_cast<int>(number);
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        sockaddr_storage local {};
        sockaddr_storage peer {};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0
            || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
            continue;
        if (visit(fd, portOf(local), portOf(peer))) {
            found = fd;
            break;
        }
    }
    closedir(fds);
    return found;
}

} // namespace

int ClientConnection::findSocket(const httplib::Request &request)
{
    // Both ports must match in this direction. If the client lives in the same process, a server
    // on 8080 and a client on 50000 give the pairs (8080, 50000) and (50000, 8080), and only the
    // first is the server's end.
    return findConnectedSocket([&request](int, int localPort, int peerPort) {
        return localPort == request.local_port && peerPort == request.remote_port;
    });
}

void ClientConnection::shutdownAll(int localPort)
{
    findConnectedSocket([localPort](int fd, int socketPort, int) {
        if (socketPort == localPort)
            shutdown(fd, SHUT_RDWR);
        // Returning false keeps the scan going, so it reaches every matching connection instead of
        // stopping at the first.
        return false;
    });
}

bool ClientConnection::resetConnection(const httplib::Request &request)
{
    const int fd = findSocket(request);
    if (fd < 0)
        return false;
    // Closing a socket with a zero linger time resets it. dup2() closes it and puts
    // /dev/null in its place in one step.
    const linger abortive {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder < 0)
        return shutdown(fd, SHUT_RDWR) == 0;
    // The number stays taken, so a later close() by the server hits the placeholder, not a
    // descriptor that another thread has opened meanwhile.
    const bool replaced = dup2(placeholder, fd) == fd;
    close(placeholder);
    return replaced;
}

bool ClientConnection::closeConnection(const httplib::Request &request)
{
    const int fd = findSocket(request);
    return fd >= 0 && shutdown(fd, SHUT_RDWR) == 0;
}

int ClientConnection::plainSocket(const httplib::Request &request)
{
    // With TLS the raw socket carries encrypted records, which are useless to a caller expecting
    // the body.
    return request.ssl ? -1 : findSocket(request);
}

// The timeout limits each wait for data, not the whole transfer. A length of 0 succeeds without
// touching the socket.
bool ClientConnection::receive(int socket, qint64 length, const Sink &sink, int timeoutSeconds,
                               size_t blockSize)
{
    std::vector<char> block(blockSize);
    while (length > 0) {
        pollfd readable {socket, POLLIN, 0};
        const int ready = poll(&readable, 1, timeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Never asks for more than is left, so bytes after the body stay in the socket.
        const ssize_t got =
            recv(socket, block.data(), size_t(std::min<qint64>(length, qint64(blockSize))), 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed its side before the full length arrived.
        if (got <= 0)
            return false;
        length -= got;
        if (!sink(block.data(), size_t(got)))
            return false;
    }
    return true;
}
