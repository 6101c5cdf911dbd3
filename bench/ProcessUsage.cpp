/*
 * Reads the memory and processor time of this process from the Linux /proc files and getrusage. A
 * usage window takes a snapshot when it is made, and its elapsed and processor times are
 * differences from that snapshot. The peak is no difference but the kernel's own high-water mark,
 * which the window tries to reset as it opens.
 */
#include "ProcessUsage.h"

#include <QByteArray>
#include <QFile>

#include <sys/resource.h>
#include <time.h>

namespace {

qint64 statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            // "VmRSS:	   12345 kB"
            const QByteArray value = line.mid(prefix.size()).trimmed();
            // The kernel's kB is 1024 bytes, so "12345 kB" gives 12641280.
            return value.left(value.indexOf(' ')).toLongLong() * 1024;
        }
    }
    return -1;
}

// The monotonic clock does not jump when the system time is set, so differences between two
// readings stay meaningful.
qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

qint64 ProcessUsage::residentBytes()
{
    return statusField("VmRSS");
}

qint64 ProcessUsage::peakResidentBytes()
{
    return statusField("VmHWM");
}

bool ProcessUsage::resetPeak()
{
    // "5" resets the peak resident size (Linux 4.0 and later).
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

double ProcessUsage::cpuSeconds()
{
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Members are initialised in the order of their declaration, so the clock starts first and the
// readings after it count into the elapsed time.
UsageWindow::UsageWindow()
    : m_startNs(monotonicNs())
    , m_startCpu(ProcessUsage::cpuSeconds())
    , m_idleBytes(ProcessUsage::residentBytes())
    , m_peakReset(ProcessUsage::resetPeak())
{
}

double UsageWindow::elapsedSeconds() const
{
    return double(monotonicNs() - m_startNs) / 1e9;
}

double UsageWindow::cpuSeconds() const
{
    return ProcessUsage::cpuSeconds() - m_startCpu;
}

qint64 UsageWindow::peakBytes() const
{
    return ProcessUsage::peakResidentBytes();
}
