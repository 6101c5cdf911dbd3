#pragma once

#include <QElapsedTimer>
#include <QString>

// Logs how long a scope takes: "Enter: <text>" when created and
// "Exit: <text> Time spent: <milliseconds>" when destroyed (upload debug lines).
class TimingLog
{
public:
    explicit TimingLog(QString text);
    ~TimingLog();
    TimingLog(const TimingLog &) = delete;
    TimingLog &operator=(const TimingLog &) = delete;

private:
    QString m_text;
    QElapsedTimer m_clock;
};
