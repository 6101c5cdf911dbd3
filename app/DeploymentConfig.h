#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The values one deployment fixes: where the services live and the credentials
// the store issues to this application. They come from one INI file: the one
// compiled in as ":/config/deployment.ini", or a file that replaces it as a whole
// (command-line option or the MAPVALE_DEPLOYMENT_CONFIG environment variable).
//
// The API key bytes and the password salt are credentials: never log them.
class DeploymentConfig
{
public:
    static constexpr const char *EnvironmentVariable = "MAPVALE_DEPLOYMENT_CONFIG";
    static constexpr const char *BuiltInPath = ":/config/deployment.ini";

    // The configuration of this process. The first call loads it: the file named by
    // useFile() or the environment variable, otherwise the built-in one. Thread-safe.
    static const DeploymentConfig &instance();

    // Makes the configuration of `path` the one instance() returns from now on (call it
    // at start); references handed out earlier stay valid. Returns false, with a
    // reason, when the file is missing or malformed, and keeps the current one.
    static bool useFile(const QString &path, QString *error = nullptr);

    // Reads and validates one configuration file.
    static std::optional<DeploymentConfig> fromFile(const QString &path, QString *error = nullptr);

    QString sourcePath() const { return m_sourcePath; }

    QString storeApiUrl() const { return m_storeApiUrl; }
    QString storeSiteUrl() const { return m_storeSiteUrl; }
    QString stampUrl() const { return m_stampUrl; }
    QString updateFeedUrl() const { return m_updateFeedUrl; }
    // Whether the login dialog may check the update feed once a day by itself
    // (update/automatic_check; without that key, automaticUpdateCheckDefault()).
    // A user preference can still turn it off or on (app/UpdateCheckPreference.h).
    bool automaticUpdateCheck() const { return m_automaticUpdateCheck; }
    // The build's default: on, unless the build option MAPVALE_AUTOMATIC_UPDATE_CHECK
    // is off (distribution packages, whose updates come from the distribution).
    static bool automaticUpdateCheckDefault();
    QString organisationDomain() const { return m_organisationDomain; }

    // The 20 bytes of the API key; the store API receives them as 40 lowercase
    // hexadecimal digits (apiKeyHex()).
    QByteArray apiKeyBytes() const { return m_apiKeyBytes; }
    QString apiKeyHex() const;

    // 40 lowercase hexadecimal characters, shared with the store.
    QString passwordSalt() const { return m_passwordSalt; }

    // An address on the store's web site, e.g. siteUrl("users/sign_up/").
    QString siteUrl(const QString &path) const;

    // The longest JSON reply of the services the application reads
    // (limits/json_reply_mib, 64 MiB without that key); a longer one fails its request.
    qint64 jsonReplyLimitBytes() const { return m_jsonReplyLimitBytes; }
    static constexpr int DefaultJsonReplyMiB = 64;
    static constexpr int MaxJsonReplyMiB = 1024;

    // How many slice requests may be in flight at once (limits/download_window,
    // 1 to MaxDownloadWindow): of a file, and while a file ends, of the next file's
    // first slices. The files are still written and hashed in order; the slices
    // that come ahead of their turn wait in memory, at most (window - 1) slices.
    // 1: each slice is asked for once the one before it has arrived, and each file
    // once the one before it is done.
    int downloadWindow() const { return m_downloadWindow; }
    static constexpr int DefaultDownloadWindow = 3;
    static constexpr int MaxDownloadWindow = 4;

private:
    DeploymentConfig() = default;

    QString m_sourcePath;
    QString m_storeApiUrl;
    QString m_storeSiteUrl;
    QString m_stampUrl;
    QString m_updateFeedUrl;
    bool m_automaticUpdateCheck = true;
    QString m_organisationDomain;
    QByteArray m_apiKeyBytes;
    QString m_passwordSalt;
    qint64 m_jsonReplyLimitBytes = qint64(DefaultJsonReplyMiB) * 1024 * 1024;
    int m_downloadWindow = DefaultDownloadWindow;
};
