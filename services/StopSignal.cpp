/*
 * Ends timed sleeps early; setting the flag under the sleepers' mutex keeps a wake-up from falling
 * between check and wait.
 */
#include "StopSignal.h"

void StopSignal::request()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requested = true;
    }
    m_wake.notify_all();
}

bool StopSignal::sleepFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_wake.wait_for(lock, duration, [this] { return m_requested.load(); });
}
