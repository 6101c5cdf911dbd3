#pragma once

#include <QtGlobal>

// What this process uses, read from the kernel: resident memory now and at its
// peak, and the processor time of all its threads.
class ProcessUsage
{
public:
    // Resident set size now (VmRSS) and its peak since start or the last
    // resetPeak() (VmHWM), in bytes; -1 when they cannot be read.
    static qint64 residentBytes();
    static qint64 peakResidentBytes();
    // Starts a new peak at the current resident size; false when the kernel does
    // not allow it (the peak then counts from the process start).
    static bool resetPeak();
    // User plus system time of the whole process, in seconds.
    static double cpuSeconds();
};

// Marks the start of a measured stretch and reports what it cost.
class UsageWindow
{
public:
    UsageWindow();

    double elapsedSeconds() const;
    double cpuSeconds() const;
    // The resident size when the window opened, and the peak since then.
    qint64 idleBytes() const { return m_idleBytes; }
    qint64 peakBytes() const;
    // Whether the peak counts from the window's start (else from the process start).
    bool peakIsOwn() const { return m_peakReset; }

private:
    qint64 m_startNs;
    double m_startCpu;
    qint64 m_idleBytes;
    bool m_peakReset;
};
