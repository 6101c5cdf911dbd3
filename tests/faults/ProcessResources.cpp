/*
 * Takes a snapshot of the process's memory, threads and open descriptors from Linux's /proc/self,
 * and formats it for test output.
 */
#include "ProcessResources.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

ProcessResources ProcessResources::now()
{
    ProcessResources resources;
    QFile status(QStringLiteral("/proc/self/status"));
    // If the file cannot be opened, memory and threads stay 0.
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            // Tabs and runs of spaces become single spaces: "VmRSS:", a tab and "5120 kB" give the
            // fields "VmRSS:", "5120" and "kB", hence 5242880 bytes, printed as 5.0 MiB.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 2)
                continue;
            if (fields.at(0) == "VmRSS:")
                resources.residentBytes = fields.at(1).toLongLong() * 1024; // in kB
            else if (fields.at(0) == "Threads:")
                resources.threads = fields.at(1).toInt();
        }
    }
    // Less the descriptor of the listing itself.
    resources.openFiles = int(QDir(QStringLiteral("/proc/self/fd"))
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                  .size())
                          - 1;
    return resources;
}

QString ProcessResources::toString() const
{
    return QStringLiteral("%1 MiB resident, %2 threads, %3 open files")
        .arg(double(residentBytes) / 1048576.0, 0, 'f', 1)
        .arg(threads)
        .arg(openFiles);
}
