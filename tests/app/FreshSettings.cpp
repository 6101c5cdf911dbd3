/*
 * Clears the settings and stores the current UTC time as LastCheck; the application names must be
 * applied first.
 */
#include "FreshSettings.h"

#include "app/AppSettings.h"

#include <QDateTime>

void resetSettingsWithUpdateCheckDone()
{
    AppSettings::applyApplicationNames();
    AppSettings settings;
    settings.clear();
    settings.setValue(AppSettings::LastCheck,
                      QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    settings.sync();
}
