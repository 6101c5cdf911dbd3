#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The command line of mapvale-services.
struct ServiceOptions
{
    QString dataDir; // empty: the demo data set
    QString stateDir; // empty: a temporary folder, removed at exit
    int port = 0; // 0: any free port
    QString tlsCertificate;
    QString tlsKey;
    bool faults = false;
    QString configPath; // empty: MAPVALE_DEPLOYMENT_CONFIG or the built-in configuration
    int sessionTtlSeconds = 0;
    qint64 maxUploadBytes = qint64(8) << 30;
    qint64 maxJsonBytes = qint64(1) << 20;
    int roundTripMs = 0; // a link's round trip before each reply (0: none)
    // How many file bodies one distributor account may upload at the same time.
    int uploadsAtOnce = 2;

    bool tls() const { return !tlsCertificate.isEmpty(); }

    // Reads the arguments (argument 0 is the program); nullopt with a message
    // (usage text for --help) when the program should stop.
    static std::optional<ServiceOptions> parse(const QStringList &arguments, QString *message,
                                               bool *failed);

    // The demo data set that ships with the sources.
    static QString demoDataDir();
};
