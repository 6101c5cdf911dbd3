/*
 * Keeps store and stamping sessions in two in-memory tables, each entry under a random id with its
 * own end time. One mutex guards both tables, and lookUp() serves both kinds. An expired entry is
 * dropped when it is next looked up, not by a timer.
 */
#include "SessionStore.h"

#include <QByteArray>
#include <QRandomGenerator>

SessionStore::SessionStore(int ttlSeconds)
    : m_ttl(ttlSeconds)
{
}

QString SessionStore::newId()
{
    // 24 bytes are filled as six 32-bit words; in hex the id has 48 characters.
    QByteArray bytes(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / int(sizeof(quint32)));
    return QString::fromLatin1(bytes.toHex());
}

SessionStore::Clock::time_point SessionStore::expiry() const
{
    // lookUp() never sees the largest time point as reached, so a lifetime of 0 means no end.
    return m_ttl.count() > 0 ? Clock::now() + m_ttl : Clock::time_point::max();
}

template<typename T>
std::optional<T> SessionStore::lookUp(QHash<QString, Entry<T>> &sessions, const QString &id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = sessions.find(id);
    if (id.isEmpty() || found == sessions.end())
        return std::nullopt;
    if (found->expiry <= Clock::now()) {
        sessions.erase(found);
        return std::nullopt;
    }
    return found->value;
}

QString SessionStore::openStoreSession(const QString &email)
{
    const QString id = newId();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storeSessions.insert(id, {email, expiry()});
    return id;
}

std::optional<QString> SessionStore::storeSession(const QString &id)
{
    return lookUp(m_storeSessions, id);
}

QString SessionStore::openStampSession(const StampSession &session)
{
    const QString id = newId();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stampSessions.insert(id, {session, expiry()});
    return id;
}

std::optional<SessionStore::StampSession> SessionStore::stampSession(const QString &id)
{
    return lookUp(m_stampSessions, id);
}

std::optional<QString> SessionStore::renewStampSession(const QString &id)
{
    const std::optional<StampSession> session = stampSession(id);
    if (!session)
        return std::nullopt;
    const QString renewed = openStampSession(*session);
    // stampSession() and openStampSession() lock this non-recursive mutex themselves, so it can be
    // taken here only after both have returned. The new id starts a full lifetime.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stampSessions.remove(id);
    return renewed;
}

std::string SessionStore::stampCookie(const QString &id, bool secure)
{
    // The id "ab" gives "riridi_session=ab; Path=/v004; HttpOnly"; the path limits the cookie to
    // the stamping routes.
    std::string cookie =
        std::string(CookieName) + '=' + id.toStdString() + "; Path=/v004; HttpOnly";
    if (secure)
        cookie += "; Secure";
    return cookie;
}

void SessionStore::expireAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storeSessions.clear();
    m_stampSessions.clear();
}

int SessionStore::liveSessionCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storeSessions.size() + m_stampSessions.size();
}
