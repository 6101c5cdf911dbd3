#include "UserDetails.h"

#include "LogText.h"

#include "app/AppLog.h"
#include "app/DeploymentConfig.h"

#include <QFile>

namespace {

// The first line of an access-point file, line break included, or a null text when
// the file cannot be opened. A file that opens but is empty gives an empty (not null)
// text: it still overrides the built-in address.
QString readAccessPoint(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString line = QString::fromLatin1(file.readLine());
    if (line.isNull())
        line = QLatin1String("");
    return line;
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
        qCInfo(lcApp).noquote() << "Web Store server access point overrided:"
                                << logText(storeApiUrl);
    }
    chopTrailingSlashes(storeApiUrl);
    storeApiUrl.append(QLatin1Char('/'));

    apiVersion = QStringLiteral("v004");

    stampUrl = config.stampUrl();
    const QString stampOverride = readAccessPoint(QStringLiteral("stamp.accessPt"));
    if (!stampOverride.isNull()) {
        stampUrl = stampOverride;
        qCInfo(lcApp).noquote() << "Stamping server access point overrided:" << logText(stampUrl);
    }
    chopTrailingSlashes(stampUrl);

    mediaMarker = QStringLiteral("-----Brantor---media---001-----");
    // One pass over the pattern: a "%2" inside the address (a percent-escape such as
    // "%2F") must not be taken for the version's placeholder.
    stampApiUrl = QStringLiteral("%1/%2/").arg(stampUrl, apiVersion);
    uploadApiUrl = QStringLiteral("%1/%2/").arg(stampUrl, apiVersion);
    updateFeedUrl = config.updateFeedUrl();
    productKey = QStringLiteral("QuillfinMapvaleWIN");
    distributor = false;
}
