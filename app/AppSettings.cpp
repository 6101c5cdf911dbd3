/*
 * Keeps the application's values through one QSettings per object. QSettings takes its location
 * from the application names when it is constructed, so applyApplicationNames() has to run before
 * an AppSettings is created.
 */
#include "AppSettings.h"

#include "AppLog.h"
#include "DeploymentConfig.h"

#include <QCoreApplication>

void AppSettings::applyApplicationNames()
{
    QCoreApplication::setOrganizationName(QLatin1String(OrganisationName));
    QCoreApplication::setOrganizationDomain(DeploymentConfig::instance().organisationDomain());
    QCoreApplication::setApplicationName(QLatin1String(ApplicationName));
}

AppSettings::AppSettings()
{
    m_settings.setFallbacksEnabled(false);
}

void AppSettings::setValue(const char *key, const QVariant &value)
{
    m_settings.setValue(QLatin1String(key), value);
}

bool AppSettings::sync()
{
    m_settings.sync();
    // sync() returns nothing; the outcome shows in status().
    if (m_settings.status() != QSettings::NoError) {
        qCWarning(lcApp) << "Settings could not be written:" << m_settings.fileName();
        return false;
    }
    return true;
}
