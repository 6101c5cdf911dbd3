/*
 * Records at each timer tick how far the gap since the previous tick exceeded the interval, and
 * computes percentiles from these samples. start() drops the earlier samples, so they have to be
 * read before the next start.
 */
#include "TimerLateness.h"

#include <algorithm>
#include <cmath>

TimerLateness::TimerLateness(int intervalMs, QObject *parent)
    : QObject(parent)
    , m_intervalMs(intervalMs)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TimerLateness::tick);
}

void TimerLateness::start()
{
    m_latenessMs.clear();
    m_clock.start();
    m_lastNs = 0;
    m_timer.start();
}

void TimerLateness::stop()
{
    m_timer.stop();
}

void TimerLateness::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    const double late = double(now - m_lastNs) / 1e6 - m_intervalMs;
    // With a 10 ms interval, a gap of 35 ms is recorded as 25, and a tick that comes early as 0.
    m_latenessMs.append(std::max(0.0, late));
    m_lastNs = now;
}

double TimerLateness::percentile(double p) const
{
    if (m_latenessMs.isEmpty())
        return 0.0;
    QVector<double> sorted = m_latenessMs;
    std::sort(sorted.begin(), sorted.end());
    // With 10 samples, p = 50 takes rank 5 and p = 99 takes rank 10; p = 0 is raised to rank 1.
    const int rank = std::clamp(int(std::ceil(p / 100.0 * sorted.size())), 1, int(sorted.size()));
    return sorted.at(rank - 1);
}
