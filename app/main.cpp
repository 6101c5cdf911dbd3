#include "AppLog.h"
#include "AppSettings.h"
#include "ApplicationInfo.h"
#include "DeploymentConfig.h"
#include "Dialog.h"
#include "TranslationLoader.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QLocale>
#include <QNetworkProxyFactory>

#include <cstdio>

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
    // The login dialog names the application again, with the deployment's domain.
    QCoreApplication::setApplicationName(QLatin1String(AppSettings::ApplicationName));
    QCoreApplication::setApplicationVersion(ApplicationInfo::instance().productVersion());
#ifdef MAPVALE_DESKTOP_ID
    // Ties the windows to the installed .desktop file (icon and name in docks and
    // task switchers, and the application id on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral(MAPVALE_DESKTOP_ID));
#endif
    TranslationLoader::install(&app, QLocale::system());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate(
            "main", "Lake charts from the chart store onto a chartplotter's memory card.\n\n"
                    "The deployment configuration (service addresses and credentials) is the "
                    "built-in one unless a file replaces it: the file of --%1, or else the file "
                    "named by the environment variable %2. A named file that cannot be used "
                    "ends the application with exit code %3.")
            .arg(QStringLiteral("deployment-config"),
                 QLatin1String(DeploymentConfig::EnvironmentVariable))
            .arg(UnusableConfigurationExit));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(
        QStringLiteral("deployment-config"),
        QCoreApplication::translate("main", "Use the deployment configuration in <file> instead "
                                            "of the built-in one."),
        QCoreApplication::translate("main", "file"));
    parser.addOption(configOption);
    parser.process(app);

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
