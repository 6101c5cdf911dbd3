/*
 * Finds out whether the feed offers a newer version and tells the user in a box. runAutomatic()
 * puts the daily limit in front of runSilent(), which fetches first and then compares the versions
 * held in the first user's record. The user list must therefore not be empty.
 */
#include "UpdateCheck.h"

#include "app/AppSettings.h"
#include "app/ApplicationInfo.h"
#include "MessageBoxes.h"
#include "net/Connections.h"

#include <QStringList>

UpdateCheck::Version UpdateCheck::parseVersion(const QString &text)
{
    Version version {0, 0, 0, 0};
    const QStringList parts = text.split(QLatin1Char('.'));
    for (int i = 0; i < parts.size() && i < int(version.size()); ++i)
        version[i] = parts.at(i).toInt(nullptr, 10); // 0 when not a number
    return version;
}

bool UpdateCheck::isNewerVersion(const QString &running, const QString &feed)
{
    const Version r = parseVersion(running);
    const Version f = parseVersion(feed);
    // The first differing component decides, compared as a number: 2.10 is newer than 2.9.
    for (size_t i = 0; i < r.size(); ++i) {
        if (f[i] > r[i])
            return true;
        if (f[i] < r[i])
            return false;
    }
    return false;
}

bool UpdateCheck::isCheckDue(const QVariant &lastCheck, const QDateTime &nowUtc)
{
    if (!lastCheck.isValid())
        return true;
    const QDateTime last = QDateTime::fromString(lastCheck.toString(), Qt::ISODate);
    if (!last.isValid())
        return false;
    // Dates count, not elapsed hours: a check at 23:59 UTC makes the next one due two minutes
    // later. A stored date in the future gives a negative count, so nothing is due.
    return last.toUTC().date().daysTo(nowUtc.toUTC().date()) >= 1;
}

void UpdateCheck::runAutomatic(Connections &connections, MessageBoxes &message,
                               const QVector<user_ptr> &users, const QDateTime &nowUtc)
{
    {
        AppSettings settings;
        if (!isCheckDue(settings.value(AppSettings::LastCheck), nowUtc))
            return;
        // Stored before the fetch, so a failed fetch also uses up the day's check.
        settings.setValue(AppSettings::LastCheck, nowUtc.toUTC().toString(Qt::ISODate));
        settings.sync();
    }
    runSilent(connections, message, users);
}

void UpdateCheck::runSilent(Connections &connections, MessageBoxes &message,
                            const QVector<user_ptr> &users)
{
    if (connections.fetchUpdateFeed() != 0)
        return;
    UserDetails &user = *users.at(0);
    user.appVersion = ApplicationInfo::instance().productVersion();
    if (isNewerVersion(user.appVersion, user.feedVersion))
        message.showMsg(QLatin1String(message.APP_VERSION), message.NEW_VERSION(users));
}
