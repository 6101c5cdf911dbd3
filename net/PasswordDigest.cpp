/*
 * Computes the salted password digest; the overload without a salt supplies the deployment's.
 */
#include "PasswordDigest.h"

#include "app/DeploymentConfig.h"

#include <QCryptographicHash>

QString passwordDigest(const QString &password, PasswordDigestForm form)
{
    return passwordDigest(password, DeploymentConfig::instance().passwordSalt(), form);
}

QString passwordDigest(const QString &password, const QString &salt, PasswordDigestForm form)
{
    const QString text = password + salt;
    QByteArray bytes = text.toUtf8();
    // Password "é" with salt "ab" is 3 code units but 4 bytes, so the final "b" is cut.
    if (form == PasswordDigestForm::LeadingBytes)
        bytes.truncate(text.size()); // QString::size() counts UTF-16 code units
    const QByteArray hex = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(hex.toBase64());
}
