/*
 * Gathers key=value pairs in the order they are added and prints them as one line that can be
 * split at blanks. The numeric overloads turn their value into text and go through the string
 * overload, so whitespace is dealt with in one place. The ok flag is kept apart from the pairs and
 * written last, whenever the failure was set.
 */
#include "BenchResult.h"

#include "ProcessUsage.h"

#include <QRegularExpression>

#include <cstdio>

BenchResult::BenchResult(const QString &workload, const QString &contender)
{
    add(QStringLiteral("workload"), workload);
    add(QStringLiteral("contender"), contender);
}

BenchResult &BenchResult::add(const QString &key, const QString &value)
{
    // A run of whitespace becomes one underscore, so "no such file" prints as no_such_file. An
    // empty value becomes "-", so that something always follows the equals sign.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString clean = value;
    clean.replace(blanks, QStringLiteral("_"));
    m_fields.append({key, clean.isEmpty() ? QStringLiteral("-") : clean});
    return *this;
}

BenchResult &BenchResult::add(const QString &key, double value, int decimals)
{
    return add(key, QString::number(value, 'f', decimals));
}

BenchResult &BenchResult::add(const QString &key, qint64 value)
{
    return add(key, QString::number(value));
}

BenchResult &BenchResult::addTransfer(qint64 bytes, const UsageWindow &window)
{
    const double seconds = window.elapsedSeconds();
    constexpr double MiB = 1048576.0;
    add(QStringLiteral("bytes"), bytes);
    add(QStringLiteral("seconds"), seconds);
    // A window of zero length gives 0.0 instead of a division by zero; 3000000 bytes in 2 seconds
    // give 1.5.
    add(QStringLiteral("mbps"), seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0, 1);
    add(QStringLiteral("cpu_s"), window.cpuSeconds(), 2);
    add(QStringLiteral("rss_idle_mib"), double(window.idleBytes()) / MiB, 1);
    add(QStringLiteral("rss_peak_mib"), double(window.peakBytes()) / MiB, 1);
    add(QStringLiteral("rss_growth_mib"), double(window.peakBytes() - window.idleBytes()) / MiB, 1);
    return *this;
}

BenchResult &BenchResult::setFailed(const QString &reason)
{
    m_ok = false;
    return add(QStringLiteral("reason"), reason);
}

void BenchResult::print() const
{
    QString line = QStringLiteral("RESULT");
    for (const auto &field : m_fields)
        line += QLatin1Char(' ') + field.first + QLatin1Char('=') + field.second;
    line += m_ok ? QStringLiteral(" ok=1") : QStringLiteral(" ok=0");
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}
