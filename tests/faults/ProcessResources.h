#pragma once

#include <QString>

// What the test process holds at one moment, read from /proc/self: resident
// memory, threads and open file descriptors. Used to show that long runs give
// back what they take.
struct ProcessResources
{
    qint64 residentBytes = 0;
    int threads = 0;
    int openFiles = 0;

    static ProcessResources now();
    QString toString() const;
};
