#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The server's "we are shutting down" flag. Deliberate delays (stalls, throttling)
// wait on it, so a stop never has to wait for them to run out.
class StopSignal
{
public:
    void request();
    bool requested() const { return m_requested.load(); }

    // Waits for the given time; false when a stop was requested first.
    bool sleepFor(std::chrono::milliseconds duration);

private:
    std::atomic<bool> m_requested {false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
};
