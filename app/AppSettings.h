#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

// The values the application keeps between runs, in the per-user native settings
// store under "Brantor" / "Quillfin Mapvale". Fallbacks are off, so only this
// application's own values are seen. Secrets never go here: the remembered
// password lives in the credential store (app/CredentialStore.h).
class AppSettings
{
public:
    static constexpr const char *OrganisationName = "Brantor";
    static constexpr const char *ApplicationName = "Quillfin Mapvale";

    // Keys.
    static constexpr const char *Email = "email"; // text, lower case
    static constexpr const char *LegacyPassword = "password"; // left by old installations
    static constexpr const char *Plotter = "plotter"; // integer plotter model id
    static constexpr const char *DownloadPath = "download_path";
    static constexpr const char *UploadPath = "upload_path";
    static constexpr const char *LastCheck = "lastCheck"; // ISO 8601, UTC

    // Names the organisation (with the deployment's domain) and the application, which
    // fixes where the store lives. Call once at start, before the first AppSettings.
    static void applyApplicationNames();

    AppSettings();

    bool contains(const char *key) const { return m_settings.contains(QLatin1String(key)); }
    QVariant value(const char *key) const { return m_settings.value(QLatin1String(key)); }
    void setValue(const char *key, const QVariant &value);
    void remove(const char *key) { m_settings.remove(QLatin1String(key)); }
    // Removes every value of the application.
    void clear() { m_settings.clear(); }
    // Writes pending changes to storage; false when that failed.
    bool sync();

private:
    QSettings m_settings;
};
