#pragma once

#include <QPair>
#include <QString>
#include <QVector>

class UsageWindow;

// One measurement as a single line on standard output, which scripts/bench reads:
//   RESULT workload=download contender=app bytes=1073741824 seconds=2.41 ...
// Keys and values never contain blanks.
class BenchResult
{
public:
    BenchResult(const QString &workload, const QString &contender);

    BenchResult &add(const QString &key, const QString &value);
    BenchResult &add(const QString &key, double value, int decimals = 3);
    BenchResult &add(const QString &key, qint64 value);
    // bytes, seconds, MB/s (10^6 bytes per second), CPU seconds, and the resident
    // memory when the window opened and its peak during it, in MiB.
    BenchResult &addTransfer(qint64 bytes, const UsageWindow &window);
    // ok=1, or ok=0 with the reason (blanks become underscores).
    BenchResult &setFailed(const QString &reason);

    void print() const;

private:
    QVector<QPair<QString, QString>> m_fields;
    bool m_ok = true;
};
