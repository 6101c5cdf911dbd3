#pragma once

#include <QString>

// The form in which a password is sent and remembered: Base64 of the 40 lowercase
// hexadecimal digits of SHA-1(UTF-8 of password + salt); 56 characters. The salt
// is the deployment's (DeploymentConfig::passwordSalt()).
QString passwordDigest(const QString &password);
QString passwordDigest(const QString &password, const QString &salt);
