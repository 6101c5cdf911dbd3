#pragma once

#include "model/UserDetails.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>

#include <array>

class Connections;
class MessageBoxes;

// Compares the running version with the one the update feed publishes, and runs
// the check that the login dialog makes by itself at most once a calendar day.
class UpdateCheck
{
public:
    // Four components, major first.
    using Version = std::array<int, 4>;

    // Reads "2.430.0.1": the parts between dots, as base-10 numbers (0 for a part
    // that is not a number, and for missing parts). Parts after the fourth are ignored.
    static Version parseVersion(const QString &text);

    // Whether `feed` names a later version than `running`.
    static bool isNewerVersion(const QString &running, const QString &feed);

    // Whether the automatic check is due, given the stored "lastCheck" value (an
    // invalid QVariant when there is none) and the current time: always when none is
    // stored, never when it does not read as an ISO 8601 date-time, otherwise when
    // the current UTC date is at least one calendar day later.
    static bool isCheckDue(const QVariant &lastCheck, const QDateTime &nowUtc);

    // The once-a-day check: when due, records `nowUtc` as "lastCheck" and runs the
    // silent check.
    static void runAutomatic(Connections &connections, MessageBoxes &message,
                             const QVector<user_ptr> &users, const QDateTime &nowUtc);

    // Fetches the feed and tells the user only when a newer version exists.
    static void runSilent(Connections &connections, MessageBoxes &message,
                          const QVector<user_ptr> &users);
};
