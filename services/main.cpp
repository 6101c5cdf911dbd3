// mapvale-services: local stand-ins for the web store API, the stamping server and
// the update feed. Prints its base address as the first output line, then serves
// until SIGTERM or SIGINT.

#include "Catalogue.h"
#include "ServiceOptions.h"
#include "ServicesLog.h"
#include "ServicesServer.h"

#include "app/DeploymentConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

int fail(const QString &message)
{
    std::cerr << "mapvale-services: " << message.toLocal8Bit().constData() << std::endl;
    return 2;
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

int main(int argc, char *argv[])
{
    // Writes to a connection the client already closed must fail, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT are taken by one thread (below); block them before any
    // other thread exists, so every thread inherits the mask.
    const sigset_t stopSet = stopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mapvale-services"));

    QString message;
    bool failed = false;
    const std::optional<ServiceOptions> options =
        ServiceOptions::parse(QCoreApplication::arguments(), &message, &failed);
    if (!options) {
        if (failed)
            return fail(message);
        std::cout << message.toLocal8Bit().constData();
        return 0;
    }

    if (!options->configPath.isEmpty()) {
        QString error;
        if (!DeploymentConfig::useFile(options->configPath, &error))
            return fail(error);
    }
    const DeploymentConfig &config = DeploymentConfig::instance();

    std::unique_ptr<QTemporaryDir> temporaryState;
    QString stateDir = options->stateDir;
    if (stateDir.isEmpty()) {
        temporaryState = std::make_unique<QTemporaryDir>(
            QDir::temp().filePath(QStringLiteral("mapvale-services-XXXXXX")));
        if (!temporaryState->isValid())
            return fail(QStringLiteral("cannot create a temporary state folder"));
        stateDir = temporaryState->path();
    } else if (!QDir().mkpath(stateDir)) {
        return fail(QStringLiteral("cannot create the state folder %1").arg(stateDir));
    }
    stateDir = QDir(stateDir).absolutePath();

    QString error;
    std::unique_ptr<Catalogue> catalogue = Catalogue::load(options->dataDir, &error);
    if (!catalogue)
        return fail(error);
    QStringList warnings;
    if (!catalogue->prepareFiles(stateDir, &error, &warnings))
        return fail(error);
    for (const QString &warning : qAsConst(warnings))
        qCWarning(lcServices).noquote() << warning;

    ServicesServer server(*options, *catalogue, stateDir, config.apiKeyHex());
    if (!server.bind(&error))
        return fail(error);

    // The first output line: the address tests and scripts read.
    std::cout << server.baseUrl().toStdString() << std::endl;
    qCInfo(lcServices).noquote() << "Serving" << options->dataDir << "at" << server.baseUrl()
                                 << "with state in" << stateDir;

    const QString temporaryPath = options->stateDir.isEmpty() ? stateDir : QString();
    // The stopping thread waits for the server to end, at most a few seconds: open
    // keep-alive connections can hold it for their whole timeout, and whoever
    // stopped us should not wait for them.
    std::mutex endMutex;
    std::condition_variable ended;
    bool serverEnded = false;
    std::atomic<bool> stopping {false};
    std::thread stopper([&, stopSet, temporaryPath] {
        int received = 0;
        sigwait(&stopSet, &received);
        stopping = true;
        server.stop();
        {
            std::unique_lock<std::mutex> lock(endMutex);
            ended.wait_for(lock, std::chrono::seconds(2), [&] { return serverEnded; });
        }
        if (!temporaryPath.isEmpty())
            QDir(temporaryPath).removeRecursively();
        _exit(0);
    });

    const bool served = server.run();
    // After a stop the server must outlive the thread that stopped it, and that
    // thread ends the process.
    if (stopping) {
        {
            std::lock_guard<std::mutex> lock(endMutex);
            serverEnded = true;
        }
        ended.notify_one();
        stopper.join();
    }
    stopper.detach();
    if (!served)
        return fail(QStringLiteral("the server stopped unexpectedly"));
    return 0;
}
