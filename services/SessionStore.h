#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

// The sessions the services hand out: store sessions (the "session_id" of the
// store requests) and stamping sessions (the cookie set by "auth"). Each may
// expire after a fixed lifetime; expireAll() ends every one at once.
class SessionStore
{
public:
    // The cookie that carries a stamping session.
    static constexpr const char *CookieName = "riridi_session";

    struct StampSession
    {
        QString email;
        QString distributorId;
        QString skuPrefix;
    };

    // ttlSeconds 0: sessions never expire.
    explicit SessionStore(int ttlSeconds = 0);

    QString openStoreSession(const QString &email);
    // The account e-mail of a live store session.
    std::optional<QString> storeSession(const QString &id);

    QString openStampSession(const StampSession &session);
    std::optional<StampSession> stampSession(const QString &id);
    // Ends a live stamping session and opens the same one under a new id; nullopt
    // when `id` names no live session.
    std::optional<QString> renewStampSession(const QString &id);
    // The Set-Cookie value that hands out a stamping session.
    static std::string stampCookie(const QString &id, bool secure);

    void expireAll();
    int liveSessionCount();

private:
    using Clock = std::chrono::steady_clock;
    template<typename T>
    struct Entry
    {
        T value;
        Clock::time_point expiry;
    };

    static QString newId();
    Clock::time_point expiry() const;
    template<typename T>
    std::optional<T> lookUp(QHash<QString, Entry<T>> &sessions, const QString &id);

    const std::chrono::seconds m_ttl;
    std::mutex m_mutex;
    QHash<QString, Entry<QString>> m_storeSessions;
    QHash<QString, Entry<StampSession>> m_stampSessions;
};
