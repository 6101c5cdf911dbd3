#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>

// The server's worker threads. cpp-httplib hands each accepted connection to one of
// them, which serves it from its first request to its last; the pool notes when
// the connection was accepted and whether its first request has been served, for
// the link model's round trips.
class ConnectionPool : public httplib::ThreadPool
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionPool(size_t threads);

    void enqueue(std::function<void()> task) override;

    // On a worker thread: when the connection it serves was accepted.
    static Clock::time_point acceptedAt();
    // On a worker thread: true the first time it is asked for a connection, false
    // after that.
    static bool takeFirstRequest();
};
