/*
 * Reads and writes the update-check preference in a settings file of its own, opened anew by each
 * method. Reading falls back to the deployment configuration when no usable value is set.
 */
#include "UserPreferences.h"

#include "AppLog.h"
#include "AppSettings.h"
#include "DeploymentConfig.h"

#include <QSettings>

#include <memory>

namespace {

std::unique_ptr<QSettings> preferences()
{
    return std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, QLatin1String(AppSettings::OrganisationName),
        QLatin1String(AppSettings::ApplicationName) + QLatin1String(" Preferences"));
}

} // namespace

bool UserPreferences::automaticUpdateCheck()
{
    const std::unique_ptr<QSettings> settings = preferences();
    const QString key = QLatin1String(AutomaticUpdateCheck);
    if (settings->contains(key)) {
        // " TRUE " counts as true; "yes" or "1" is reported and the deployment's value applies.
        const QString value = settings->value(key).toString().trimmed().toLower();
        if (value == QLatin1String("true") || value == QLatin1String("false"))
            return value == QLatin1String("true");
        qCWarning(lcApp).noquote()
            << "Preference" << key << "is neither true nor false; ignored:" << settings->fileName();
    }
    return DeploymentConfig::instance().automaticUpdateCheck();
}

void UserPreferences::setAutomaticUpdateCheck(bool enabled)
{
    const std::unique_ptr<QSettings> settings = preferences();
    // QSettings stores a bool as the text "true" or "false", the two forms the reader accepts.
    settings->setValue(QLatin1String(AutomaticUpdateCheck), enabled);
    settings->sync();
}

void UserPreferences::resetAutomaticUpdateCheck()
{
    const std::unique_ptr<QSettings> settings = preferences();
    // Only the user's own entry goes; a system-wide one then applies before the deployment's
    // value.
    settings->remove(QLatin1String(AutomaticUpdateCheck));
    settings->sync();
}

QString UserPreferences::fileName()
{
    return preferences()->fileName();
}
