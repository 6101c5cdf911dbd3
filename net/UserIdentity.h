#pragma once

#include <QMutex>
#include <QString>

// Who is signed in, as far as the User-Agent header tells the servers: the e-mail
// address and its SHA-1 digest (40 lowercase hexadecimal digits over the address's
// UTF-8 bytes). One record per process, created on first use from any thread. The
// texts are guarded: request threads read them while a sign-in on another thread
// may replace them.
class UserIdentity
{
public:
    static UserIdentity &instance();

    UserIdentity(const UserIdentity &) = delete;
    UserIdentity &operator=(const UserIdentity &) = delete;

    void setEmail(const QString &email);
    QString email() const;
    QString emailHash() const;

    // The SHA-1 digest of the UTF-8 bytes of `email`, as 40 lowercase hexadecimal digits.
    static QString hashOf(const QString &email);

private:
    UserIdentity() = default;

    mutable QMutex m_mutex;
    QString m_email;
    QString m_emailHash;
};
