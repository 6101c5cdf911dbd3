#pragma once

#include <QString>

// The form in which a password is sent and remembered: Base64 of the 40 lowercase
// hexadecimal digits of SHA-1 over the UTF-8 of password + salt; 56 characters.
// The salt is the deployment's (DeploymentConfig::passwordSalt()).
//
// For text outside ASCII two forms are in use: the digest over the whole UTF-8
// text, and the one over as many leading bytes of it as the text has UTF-16 code
// units (what earlier releases computed, and what some stores hold). For ASCII
// text both are the same; for other text the two differ, and a sign-in that the
// store refuses with one may succeed with the other.
enum class PasswordDigestForm {
    WholeText,
    LeadingBytes,
};

QString passwordDigest(const QString &password,
                       PasswordDigestForm form = PasswordDigestForm::WholeText);
QString passwordDigest(const QString &password, const QString &salt,
                       PasswordDigestForm form = PasswordDigestForm::WholeText);
