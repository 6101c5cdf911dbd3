#pragma once

#include <QString>

// What this build is: the product key, the product name and the running version
// from the application information resource ":/text/appInfo", and the agent text
// that every request carries in its User-Agent header.
//
// One instance per process, created on first use from any thread and never
// destroyed; its fields are written only while it is created.
class ApplicationInfo
{
public:
    static const ApplicationInfo &instance();

    QString productKey() const { return m_productKey; }
    QString productName() const { return m_productName; }
    QString productVersion() const { return m_productVersion; }

    // The product key, "/" and the running version; followed by one space and
    // `suffix` when that is not empty.
    QString agent(const QString &suffix = QString()) const;

private:
    ApplicationInfo();

    QString m_productKey;
    QString m_productName;
    QString m_productVersion;
    QString m_agent;
};
