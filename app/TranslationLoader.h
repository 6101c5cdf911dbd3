#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

// Installs the translation of the user interface for a locale, when one is
// installed: "mapvale_<language>.qm" (e.g. mapvale_de.qm, mapvale_pt_BR.qm) in the
// first folder that has one. Qt's own translation for the same language (the
// standard buttons of message and file dialogs) comes with it; without a
// translation of the application the interface stays in English throughout.
class TranslationLoader
{
public:
    static constexpr const char *FilePrefix = "mapvale";

    // Where translations are looked for: the folder the build installs them to, the
    // same folder relative to the executable (a relocated installation), and a
    // "translations" folder next to the executable (a build tree).
    static QStringList defaultFolders();

    // Loads and installs the translation for `locale` from `folders` into `app`.
    // Returns the file that was loaded, or an empty text when there is none.
    static QString install(QCoreApplication *app, const QLocale &locale,
                           const QStringList &folders = defaultFolders());
};
