/*
 * Builds the process-wide product data from a compiled-in JSON resource when instance() is first
 * called, then serves it without locking. The constructor joins the agent text once, and agent()
 * only adds a suffix to it.
 */
#include "ApplicationInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <atomic>

namespace {

std::atomic<ApplicationInfo *> theInstance {nullptr};

QMutex &creationMutex()
{
    static QMutex mutex; // created once, thread-safely
    return mutex;
}

} // namespace

const ApplicationInfo &ApplicationInfo::instance()
{
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // filled fields.
    if (ApplicationInfo *existing = theInstance.load(std::memory_order_acquire))
        return *existing;
    QMutexLocker lock(&creationMutex());
    // Another thread may have created the object while this one waited for the mutex.
    if (ApplicationInfo *existing = theInstance.load(std::memory_order_relaxed))
        return *existing;
    auto *created = new ApplicationInfo; // lives until the process ends
    theInstance.store(created, std::memory_order_release);
    return *created;
}

ApplicationInfo::ApplicationInfo()
    : m_productKey(QStringLiteral("QuillfinMapvaleWIN"))
{
    Q_INIT_RESOURCE(resources);
    QFile resource(QStringLiteral(":/text/appInfo"));
    // Without a readable resource the name and version stay empty, and the agent text ends at the
    // slash.
    if (resource.open(QIODevice::ReadOnly)) {
        const QJsonObject info = QJsonDocument::fromJson(resource.readAll()).object();
        m_productName = info.value(QStringLiteral("product_name")).toString();
        m_productVersion = info.value(QStringLiteral("product_version")).toString();
    }
    m_agent = m_productKey + QLatin1Char('/') + m_productVersion;
}

QString ApplicationInfo::agent(const QString &suffix) const
{
    if (suffix.isEmpty())
        return m_agent;
    return m_agent + QLatin1Char(' ') + suffix;
}
