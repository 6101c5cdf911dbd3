#include "AppLog.h"
#include "ApplicationInfo.h"
#include "DeploymentConfig.h"
#include "Dialog.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    // The windows have fixed pixel sizes; scaling keeps them legible on dense screens.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QCoreApplication::setApplicationVersion(ApplicationInfo::instance().productVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Lake charts from the chart store onto a "
                                            "chartplotter's memory card."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption(
        QStringLiteral("deployment-config"),
        QCoreApplication::translate("main", "Use the deployment configuration in <file> instead "
                                            "of the built-in one."),
        QStringLiteral("file"));
    parser.addOption(configOption);
    parser.process(app);

    if (parser.isSet(configOption)) {
        QString error;
        if (!DeploymentConfig::useFile(parser.value(configOption), &error)) {
            qCCritical(lcApp).noquote() << "Deployment configuration not usable:" << error;
            return 2;
        }
    }

    Dialog dialog(nullptr, {});
    dialog.show();
    const int exitCode = app.exec();
    // The main window of the sign-in lives as long as the event loop.
    delete dialog.createdMainWindow();
    return exitCode;
}
