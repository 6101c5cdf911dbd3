/*
 * Replaces the signed-in address and its digest in one locked step and hands out copies; email()
 * and emailHash() lock separately, so two calls may straddle a change.
 */
#include "UserIdentity.h"

#include <QCryptographicHash>

UserIdentity &UserIdentity::instance()
{
    // Initialised exactly once, even when several threads get here first together.
    static UserIdentity identity;
    return identity;
}

QString UserIdentity::hashOf(const QString &email)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(email.toUtf8(), QCryptographicHash::Sha1).toHex());
}

void UserIdentity::setEmail(const QString &email)
{
    // Hashed before locking, so readers wait only for the two assignments.
    const QString hash = hashOf(email);
    QMutexLocker lock(&m_mutex);
    m_email = email;
    m_emailHash = hash;
}

QString UserIdentity::email() const
{
    QMutexLocker lock(&m_mutex);
    return m_email;
}

QString UserIdentity::emailHash() const
{
    QMutexLocker lock(&m_mutex);
    return m_emailHash;
}
