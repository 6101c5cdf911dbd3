#pragma once

#include "CredentialStore.h"

namespace QKeychain {
class Job;
}

// The credential store reached through QtKeychain: the Secret Service on Linux,
// the Keychain on macOS, the Credential Manager on Windows.
class KeychainCredentialStore : public CredentialStore
{
public:
    static constexpr const char *DefaultService = "Quillfin Mapvale";
    static constexpr const char *DefaultKey = "password";
    // Long enough for the user to unlock a locked keyring when the system asks.
    static constexpr int DefaultTimeoutMs = 30000;

    explicit KeychainCredentialStore(const QString &service = QLatin1String(DefaultService),
                                     const QString &key = QLatin1String(DefaultKey),
                                     int timeoutMs = DefaultTimeoutMs);

    Result read(QString *secret) override;
    Result write(const QString &secret) override;
    Result remove() override;

private:
    // Starts `job` and waits for it; the job deletes itself once finished.
    Result run(QKeychain::Job *job, const char *what, QString *secret = nullptr);

    QString m_service;
    QString m_key;
    int m_timeoutMs;
};
