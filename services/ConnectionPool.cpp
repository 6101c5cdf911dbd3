/*
 * Wraps each connection's task so that the worker thread running it first stores the accept time
 * and a raised first-request flag in thread-local variables. The static getters read that thread's
 * own copies, so their answers hold only there.
 */
#include "ConnectionPool.h"

#include <utility>

namespace {

thread_local ConnectionPool::Clock::time_point connectionAccepted;
thread_local bool firstRequest = false;

} // namespace

ConnectionPool::ConnectionPool(size_t threads)
    : httplib::ThreadPool(threads)
{
}

void ConnectionPool::enqueue(std::function<void()> task)
{
    // Queued right after the accept.
    const Clock::time_point accepted = Clock::now();
    httplib::ThreadPool::enqueue([task = std::move(task), accepted] {
        connectionAccepted = accepted;
        firstRequest = true;
        task();
    });
}

ConnectionPool::Clock::time_point ConnectionPool::acceptedAt()
{
    return connectionAccepted;
}

bool ConnectionPool::takeFirstRequest()
{
    return std::exchange(firstRequest, false);
}
