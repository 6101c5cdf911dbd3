/*
 * Searches a list of folders for the application's translation, installs the first match, and then
 * adds Qt's own texts for the same locale. The application object is the parent of both
 * translators, so they live as long as it does unless loading fails and they are deleted here.
 */
#include "TranslationLoader.h"

#include "AppLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QStringList TranslationLoader::defaultFolders()
{
    const QString executableFolder = QCoreApplication::applicationDirPath();
    QStringList folders;
#ifdef MAPVALE_TRANSLATIONS_DIR
    folders << QStringLiteral(MAPVALE_TRANSLATIONS_DIR);
#endif
#ifdef MAPVALE_TRANSLATIONS_RELATIVE_DIR
    folders << QDir(executableFolder)
                   .absoluteFilePath(QStringLiteral(MAPVALE_TRANSLATIONS_RELATIVE_DIR));
#endif
    folders << QDir(executableFolder).absoluteFilePath(QStringLiteral("translations"));
    // The first occurrence stays, so the search order is kept.
    folders.removeDuplicates();
    return folders;
}

QString TranslationLoader::install(QCoreApplication *app, const QLocale &locale,
                                   const QStringList &folders)
{
    auto *translator = new QTranslator(app);
    QString loadedFrom;
    for (const QString &folder : folders) {
        // QTranslator also tries shorter names: for pt_BR, a mapvale_pt.qm in the first folder
        // wins over a mapvale_pt_BR.qm in the second.
        if (translator->load(locale, QLatin1String(FilePrefix), QStringLiteral("_"), folder)) {
            loadedFrom = translator->filePath();
            break;
        }
    }
    if (loadedFrom.isEmpty()) {
        delete translator;
        qCDebug(lcApp).noquote() << "No translation for" << locale.name() << "in"
                                 << folders.join(QStringLiteral(", "));
        return QString();
    }
    app->installTranslator(translator);
    qCInfo(lcApp).noquote() << "Translation loaded:" << loadedFrom;

    // Qt's texts (dialog buttons and the like) in the same language, when Qt has them.
    auto *qtTranslator = new QTranslator(app);
    // Failure here leaves the application's translation installed and the result unchanged.
    if (qtTranslator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app->installTranslator(qtTranslator);
    else
        delete qtTranslator;
    return loadedFrom;
}
