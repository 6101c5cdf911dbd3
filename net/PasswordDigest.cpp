#include "PasswordDigest.h"

#include "app/DeploymentConfig.h"

#include <QCryptographicHash>

QString passwordDigest(const QString &password)
{
    return passwordDigest(password, DeploymentConfig::instance().passwordSalt());
}

QString passwordDigest(const QString &password, const QString &salt)
{
    const QByteArray hex =
        QCryptographicHash::hash((password + salt).toUtf8(), QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(hex.toBase64());
}
