#include "AppLog.h"
#include "AppSettings.h"
#include "ApplicationInfo.h"
#include "DeploymentConfig.h"
#include "Dialog.h"
#include "LogFile.h"
#include "TranslationLoader.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QNetworkProxyFactory>
#include <QSysInfo>

#include <cstdio>
#include <memory>

namespace {

// Exit code when the deployment configuration that was named cannot be used.
constexpr int UnusableConfigurationExit = 2;

void printError(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n",
                 qPrintable(QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1)),
                 qPrintable(text));
}

// Makes the configuration named on the command line, or else by the environment
// variable, the one of this run. A configuration that was named but cannot be
// used is an error: the application never falls back to the built-in services
// when it was told to use others. Returns false after telling why.
bool selectDeploymentConfig(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    QString path;
    QString origin;
    if (parser.isSet(option)) {
        path = parser.value(option);
        origin = QCoreApplication::translate("main", "the deployment configuration of --%1")
                     .arg(option.names().constFirst());
    } else if (qEnvironmentVariableIsSet(DeploymentConfig::EnvironmentVariable)) {
        path = qEnvironmentVariable(DeploymentConfig::EnvironmentVariable);
        origin = QCoreApplication::translate("main", "the deployment configuration of %1")
                     .arg(QLatin1String(DeploymentConfig::EnvironmentVariable));
    } else {
        return true; // the built-in one
    }

    QString error;
    if (DeploymentConfig::useFile(path, &error)) {
        qCInfo(lcApp).noquote() << "Deployment configuration:" << path;
        return true;
    }
    printError(QCoreApplication::translate("main", "cannot use %1: %2").arg(origin, error));
    return false;
}

// Opens the log file of the command line, or else the one in the user's data folder,
// and makes it receive every message from now on. Without a usable file the
// messages still reach the terminal; the application says why there is no file.
std::unique_ptr<LogFile> openLogFile(const QCommandLineParser &parser,
                                     const QCommandLineOption &option)
{
    LogFile::Options options;
    options.path = parser.isSet(option) ? parser.value(option) : LogFile::defaultPath();
    if (options.path.isEmpty() && !parser.isSet(option))
        return nullptr; // no data folder on this system
    if (!options.path.isEmpty())
        options.path = QFileInfo(options.path).absoluteFilePath();
    auto log = std::make_unique<LogFile>(options);
    QString error;
    if (!log->open(&error)) {
        printError(QCoreApplication::translate("main", "no log file: cannot write %1: %2")
                       .arg(options.path, error));
        return nullptr;
    }
    log->install();
    return log;
}

} // namespace

int main(int argc, char *argv[])
{
    // The windows have fixed pixel sizes; scaling keeps them legible on dense
    // screens, by the screen's exact factor (1.5 stays 1.5).
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    // Every window and message box carries the application's icon.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/appIconPng")));
    // The login dialog names the application again, with the deployment's domain.
    // The names fix the data folder that holds the log.
    QCoreApplication::setOrganizationName(QLatin1String(AppSettings::OrganisationName));
    QCoreApplication::setApplicationName(QLatin1String(AppSettings::ApplicationName));
    QCoreApplication::setApplicationVersion(ApplicationInfo::instance().productVersion());
#ifdef MAPVALE_APP_ID
    // Ties the windows to the installed .desktop file (icon and name in docks and
    // task switchers, and the application id on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral(MAPVALE_APP_ID));
#endif
    TranslationLoader::install(&app, QLocale::system());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate(
            "main", "Lake charts from the chart store onto a chartplotter's memory card.\n\n"
                    "The deployment configuration (service addresses and credentials) is the "
                    "built-in one unless a file replaces it: the file of --%1, or else the file "
                    "named by the environment variable %2. A named file that cannot be used "
                    "ends the application with exit code %3.\n\n"
                    "The log (warnings and errors, such as a request that failed and why; "
                    "debug lines too with --%4 or QT_LOGGING_RULES) goes to the terminal and to "
                    "the file %5, which "
                    "is kept to %6 files of %7 MiB (%8, %8.1, ...). --%9 names another file. "
                    "Send these files when support asks for the log.")
            .arg(QStringLiteral("deployment-config"),
                 QLatin1String(DeploymentConfig::EnvironmentVariable),
                 QString::number(UnusableConfigurationExit), QStringLiteral("verbose"),
                 LogFile::defaultPath(), QString::number(LogFile::Options().fileCount),
                 QString::number(LogFile::Options().maxFileBytes / (1024 * 1024)),
                 QLatin1String(LogFile::FileName), QStringLiteral("log-file")));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(
        QStringLiteral("deployment-config"),
        QCoreApplication::translate("main", "Use the deployment configuration in <file> instead "
                                            "of the built-in one."),
        QCoreApplication::translate("main", "file"));
    parser.addOption(configOption);
    const QCommandLineOption logFileOption(
        QStringLiteral("log-file"),
        QCoreApplication::translate("main", "Write the log to <file> (and <file>.1 ...) instead "
                                            "of the file in the user's data folder."),
        QCoreApplication::translate("main", "file"));
    parser.addOption(logFileOption);
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QCoreApplication::translate("main", "Log the debug lines as well."));
    parser.addOption(verboseOption);
    parser.process(app);

    if (parser.isSet(verboseOption))
        LogFile::enableDebugLines();
    // Lives until the windows are gone, so that it gets their last lines.
    const std::unique_ptr<LogFile> logFile = openLogFile(parser, logFileOption);
    qCInfo(lcApp).noquote() << QStringLiteral("%1 %2 started (Qt %3, %4)")
                                   .arg(QCoreApplication::applicationName(),
                                        QCoreApplication::applicationVersion(),
                                        QLatin1String(qVersion()), QSysInfo::prettyProductName());
    if (logFile)
        qCInfo(lcApp).noquote() << "Log file:" << logFile->path();
    qCDebug(lcApp).noquote() << "Command line:"
                             << QCoreApplication::arguments().join(QLatin1Char(' '));

    if (!selectDeploymentConfig(parser, configOption))
        return UnusableConfigurationExit;

    // Proxies as the desktop or the environment (http_proxy, no_proxy...) say.
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    Dialog dialog(nullptr, {});
    dialog.show();
    const int exitCode = app.exec();
    // The main window of the sign-in lives as long as the event loop.
    delete dialog.createdMainWindow();
    return exitCode;
}
