#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

// Measures how late a 10 ms timer on the calling thread fires while that thread
// runs something else: every tick records how much longer than its interval the
// time since the previous tick was. A thread that never blocks shows lateness near
// zero; a blocked one shows the time it was blocked.
class TimerLateness : public QObject
{
    Q_OBJECT

public:
    explicit TimerLateness(int intervalMs = 10, QObject *parent = nullptr);

    void start();
    void stop();

    int ticks() const { return m_latenessMs.size(); }
    // The p-th percentile (0..100, nearest rank) of the lateness, in milliseconds;
    // 0 without ticks.
    double percentile(double p) const;
    double maximum() const { return percentile(100); }

private:
    void tick();

    int m_intervalMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    QVector<double> m_latenessMs;
};
