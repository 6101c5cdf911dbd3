#pragma once

#include <QString>

// Who is signed in, as far as the User-Agent header tells the servers: the e-mail
// address and its SHA-1 digest (40 lowercase hexadecimal digits). One record per
// process, created on first use from any thread.
class UserIdentity
{
public:
    static UserIdentity &instance();

    void setEmail(const QString &email);
    QString email() const;
    QString emailHash() const;

private:
    UserIdentity() = default;
    struct State;
};
