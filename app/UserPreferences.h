#pragma once

#include <QString>

// Preferences a user sets by hand, and an administrator for every user. They live
// apart from the values the application remembers (AppSettings), which a sign-in
// without "Remember Me" erases as a whole:
//   per user:    $XDG_CONFIG_HOME/Brantor/Quillfin Mapvale Preferences.conf
//   system-wide: $XDG_CONFIG_DIRS/Brantor/Quillfin Mapvale Preferences.conf
// (the user's file wins). Keys:
//   [update] automatic_check = true | false   the once-a-day update check at start
class UserPreferences
{
public:
    static constexpr const char *AutomaticUpdateCheck = "update/automatic_check";

    // Whether the login dialog checks the update feed by itself: the preference when
    // one is set, otherwise the deployment configuration (which carries the build's
    // default). "Check for Updates" in the help menu works either way.
    static bool automaticUpdateCheck();

    // Writes the user's preference (true or false).
    static void setAutomaticUpdateCheck(bool enabled);
    // Removes the user's preference, so that the deployment's value applies again.
    static void resetAutomaticUpdateCheck();

    // The user's preference file.
    static QString fileName();
};
