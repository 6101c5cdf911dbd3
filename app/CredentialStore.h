#pragma once

#include <QString>

#include <memory>

// The operating system's protected per-user store for the one secret the
// application remembers: the password in its digest form, which works as a
// credential by itself. Each call waits until the store has answered.
class CredentialStore
{
public:
    enum class Result {
        Ok, // done
        NotFound, // nothing is stored (read, remove)
        Unavailable, // no store, or it failed; the reason has been logged
    };

    virtual ~CredentialStore() = default;

    // Reads the remembered secret into `secret` (only on Ok).
    virtual Result read(QString *secret) = 0;
    virtual Result write(const QString &secret) = 0;
    virtual Result remove() = 0;

    // The platform's store for the remembered password.
    static std::unique_ptr<CredentialStore> createDefault();
};
