#include "UserDetails.h"

#include "app/AppLog.h"
#include "app/DeploymentConfig.h"

#include <QFile>

namespace {

// The first line of an access-point file, line break included, or a null text when
// the file cannot be opened.
QString readAccessPoint(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readLine());
}

void chopTrailingSlashes(QString &text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
}

} // namespace

UserDetails::UserDetails()
{
    const DeploymentConfig &config = DeploymentConfig::instance();

    apiKey = config.apiKeyHex();

    storeApiUrl = config.storeApiUrl();
    const QString storeOverride = readAccessPoint(QStringLiteral("store.accessPt"));
    if (!storeOverride.isNull()) {
        storeApiUrl = storeOverride;
        qCInfo(lcApp) << "Web Store server access point overrided:" << storeApiUrl;
    }
    chopTrailingSlashes(storeApiUrl);
    storeApiUrl.append(QLatin1Char('/'));

    apiVersion = QStringLiteral("v004");

    stampUrl = config.stampUrl();
    const QString stampOverride = readAccessPoint(QStringLiteral("stamp.accessPt"));
    if (!stampOverride.isNull()) {
        stampUrl = stampOverride;
        qCInfo(lcApp) << "Stamping server access point overrided:" << stampUrl;
    }
    chopTrailingSlashes(stampUrl);

    mediaMarker = QStringLiteral("-----Brantor---media---001-----");
    stampApiUrl = QStringLiteral("%1/%2/").arg(stampUrl).arg(apiVersion);
    uploadApiUrl = QStringLiteral("%1/%2/").arg(stampUrl).arg(apiVersion);
    updateFeedUrl = config.updateFeedUrl();
    productKey = QStringLiteral("QuillfinMapvaleWIN");
    distributor = false;
}
