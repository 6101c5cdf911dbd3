/*
 * Loads the deployment's INI file, validates it and hands the current configuration to the whole
 * process. fromFile() does the reading and checking and leaves the shared list alone; useFile()
 * and instance() append its result to loadedConfigs under configMutex, and the last entry is the
 * current one. A file is accepted as a whole or refused with a reason, so a configuration that
 * failed a check does not get into the list.
 */
#include "DeploymentConfig.h"

#include "AppLog.h"

#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

#include <memory>
#include <vector>

namespace {

QMutex configMutex;
// Every configuration this process has loaded, the current one last. Earlier ones
// stay alive: references that instance() handed out must never dangle.
std::vector<std::unique_ptr<DeploymentConfig>> loadedConfigs;

bool isHttpUrl(const QString &text, const QString &scheme)
{
    // Strict parsing leaves malformed text invalid instead of repairing it. QUrl lowercases the
    // scheme, so an upper-case HTTPS passes, while an address without a host fails.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == scheme && !url.host().isEmpty();
}

} // namespace

// Outside any namespace: the macro declares the resource's init function.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

std::optional<DeploymentConfig> DeploymentConfig::fromFile(const QString &path, QString *error)
{
    initResources();
    auto fail = [error, &path](const QString &why) -> std::optional<DeploymentConfig> {
        // Passing both texts to one arg() call keeps a "%2" inside the path from being replaced.
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return std::nullopt;
    };

    if (path.isEmpty())
        return fail(QStringLiteral("no file named"));
    // QSettings reports no error for a file that does not exist and just returns no values, so
    // these checks come first to give the real reason.
    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("no such file"));
    if (!info.isFile())
        return fail(QStringLiteral("is not a file"));
    if (!info.isReadable())
        return fail(QStringLiteral("cannot be read"));

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return fail(QStringLiteral("is not a valid INI file"));

    DeploymentConfig config;
    config.m_sourcePath = path;
    config.m_storeApiUrl = ini.value(QStringLiteral("store/api_url")).toString();
    config.m_storeSiteUrl = ini.value(QStringLiteral("store/site_url")).toString();
    config.m_stampUrl = ini.value(QStringLiteral("stamp/url")).toString();
    config.m_updateFeedUrl = ini.value(QStringLiteral("update/feed_url")).toString();
    config.m_automaticUpdateCheck =
        ini.value(QStringLiteral("update/automatic_check"), automaticUpdateCheckDefault()).toBool();
    config.m_organisationDomain = ini.value(QStringLiteral("organisation/domain")).toString();
    // Bad Base64 decodes to an empty array here, which the size check below then refuses.
    config.m_apiKeyBytes =
        QByteArray::fromBase64(ini.value(QStringLiteral("store/api_key")).toString().toLatin1(),
                               QByteArray::AbortOnBase64DecodingErrors);
    config.m_passwordSalt = ini.value(QStringLiteral("store/password_salt")).toString();

    const QStringList schemes {QStringLiteral("http"), QStringLiteral("https")};
    auto isWebUrl = [&schemes](const QString &text) {
        return isHttpUrl(text, schemes[0]) || isHttpUrl(text, schemes[1]);
    };
    if (!isWebUrl(config.m_storeApiUrl))
        return fail(QStringLiteral("store/api_url is not an http(s) address"));
    if (!isWebUrl(config.m_storeSiteUrl))
        return fail(QStringLiteral("store/site_url is not an http(s) address"));
    if (!isWebUrl(config.m_stampUrl))
        return fail(QStringLiteral("stamp/url is not an http(s) address"));
    if (!isWebUrl(config.m_updateFeedUrl))
        return fail(QStringLiteral("update/feed_url is not an http(s) address"));
    if (config.m_apiKeyBytes.size() != 20)
        return fail(QStringLiteral("store/api_key must be 20 bytes in Base64"));
    static const QRegularExpression saltForm(QStringLiteral("^[0-9a-f]{40}$"));
    if (!saltForm.match(config.m_passwordSalt).hasMatch())
        return fail(QStringLiteral("store/password_salt must be 40 lowercase hexadecimal digits"));
    const QVariant jsonReplyMiB =
        ini.value(QStringLiteral("limits/json_reply_mib"), DefaultJsonReplyMiB);
    bool whole = false;
    // Text such as "1.5" or "" leaves `whole` false and is refused, so a wrong value does not turn
    // into the default; only a missing key does.
    const int mebibytes = jsonReplyMiB.toString().toInt(&whole);
    if (!whole || mebibytes < 1 || mebibytes > MaxJsonReplyMiB)
        return fail(QStringLiteral("limits/json_reply_mib must be a whole number from 1 to %1")
                        .arg(MaxJsonReplyMiB));
    // The default of 64 gives 67108864 bytes.
    config.m_jsonReplyLimitBytes = qint64(mebibytes) * 1024 * 1024;
    const int window = ini.value(QStringLiteral("limits/download_window"), DefaultDownloadWindow)
                           .toString()
                           .toInt(&whole);
    if (!whole || window < 1 || window > MaxDownloadWindow)
        return fail(QStringLiteral("limits/download_window must be a whole number from 1 to %1")
                        .arg(MaxDownloadWindow));
    config.m_downloadWindow = window;
    // siteUrl() only joins two texts: without the slash added here, a base ending in "/shop" and
    // the path "users/" would give "/shopusers/".
    if (!config.m_storeSiteUrl.endsWith(QLatin1Char('/')))
        config.m_storeSiteUrl.append(QLatin1Char('/'));
    return config;
}

bool DeploymentConfig::useFile(const QString &path, QString *error)
{
    // The file is read before the lock is taken, and a refused one returns below with the list
    // untouched.
    std::optional<DeploymentConfig> config = fromFile(path, error);
    if (!config)
        return false;
    QMutexLocker lock(&configMutex);
    loadedConfigs.push_back(std::make_unique<DeploymentConfig>(*config));
    return true;
}

const DeploymentConfig &DeploymentConfig::instance()
{
    // Held during loading, so that two first callers load once. The mutex is not recursive:
    // nothing called from here, fromFile() included, may call instance() or useFile(), or the
    // thread would wait for itself.
    QMutexLocker lock(&configMutex);
    if (loadedConfigs.empty()) {
        // Read only while nothing is loaded, so a useFile() that succeeded before wins over the
        // environment.
        QString path = QString::fromLocal8Bit(qgetenv(EnvironmentVariable));
        QString error;
        std::optional<DeploymentConfig> config;
        if (!path.isEmpty()) {
            config = fromFile(path, &error);
            if (!config)
                qCCritical(lcApp).noquote()
                    << "Deployment configuration not usable, using the built-in one:" << error;
        }
        if (!config)
            config = fromFile(QString::fromLatin1(BuiltInPath), &error);
        // qFatal() ends the process, so `config` holds a value below.
        if (!config)
            qFatal("The built-in deployment configuration is broken: %s", qPrintable(error));
        loadedConfigs.push_back(std::make_unique<DeploymentConfig>(*config));
    }
    return *loadedConfigs.back();
}

bool DeploymentConfig::automaticUpdateCheckDefault()
{
#ifdef MAPVALE_AUTOMATIC_UPDATE_CHECK
    return MAPVALE_AUTOMATIC_UPDATE_CHECK != 0;
#else
    return true;
#endif
}

QString DeploymentConfig::apiKeyHex() const
{
    return QString::fromLatin1(m_apiKeyBytes.toHex());
}

QString DeploymentConfig::siteUrl(const QString &path) const
{
    return m_storeSiteUrl + path;
}
