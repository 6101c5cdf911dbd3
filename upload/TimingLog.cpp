/*
 * Ties both log lines to the object's lifetime, so a scope left early is timed too.
 */
#include "TimingLog.h"

#include "UploadLog.h"

TimingLog::TimingLog(QString text)
    : m_text(std::move(text))
{
    m_clock.start();
    qCDebug(lcUpload).noquote() << "Enter: " + m_text;
}

TimingLog::~TimingLog()
{
    qCDebug(lcUpload).noquote().nospace()
        << "Exit: " << m_text << " Time spent: " << m_clock.elapsed();
    m_text.clear();
}
