/*
 * Turns the program's arguments into a checked ServiceOptions value, or into a text and a flag
 * that tell the caller why to stop. The options are declared, the arguments are split, help and
 * stray words are dealt with, and then each number is converted and range-checked. The first
 * problem ends the pass, so the caller gets one message at a time and no half-filled result. Paths
 * are copied as text without being opened here.
 */
#include "ServiceOptions.h"

#include <QCommandLineParser>
#include <QDir>

// On success neither `message` nor `failed` is written, so they mean something only after nullopt.
// `failed` then tells a usage error (true) from a request for help (false).
std::optional<ServiceOptions> ServiceOptions::parse(const QStringList &arguments, QString *message,
                                                    bool *failed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local stand-ins for the web store API (/apis/), the stamping server (/v004/) and the "
        "update feed (/versions.xml), served on one loopback port. The first output line is the "
        "base address."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("Data folder with catalogue.json (default: the "
                                                 "demo data set)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption state(QStringLiteral("state"),
                                   QStringLiteral("Folder for generated chart files, uploads and "
                                                  "activated products (default: a temporary "
                                                  "folder removed at exit)."),
                                   QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"),
                                  QStringLiteral("Serve HTTPS with this certificate (PEM)."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("tls-key"),
                                 QStringLiteral("The certificate's private key (PEM)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption faults(QStringLiteral("faults"),
                                    QStringLiteral("Enable the control interface under "
                                                   "/_control/ (fault injection, request log)."));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Deployment configuration (API key, password "
                                                   "salt); default: $MAPVALE_DEPLOYMENT_CONFIG "
                                                   "or the built-in one."),
                                    QStringLiteral("INI"));
    const QCommandLineOption ttl(QStringLiteral("session-ttl"),
                                 QStringLiteral("Sessions end this many seconds after they "
                                                "start; 0: never."),
                                 QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption maxUpload(QStringLiteral("max-upload-bytes"),
                                       QStringLiteral("Largest file upload accepted."),
                                       QStringLiteral("BYTES"));
    const QCommandLineOption maxJson(QStringLiteral("max-json-bytes"),
                                     QStringLiteral("Largest body of the other requests."),
                                     QStringLiteral("BYTES"));
    const QCommandLineOption roundTrip(
        QStringLiteral("rtt-ms"),
        QStringLiteral("Model a link with this round-trip time: every reply starts this many "
                       "milliseconds after its request, and the first one on a connection no "
                       "earlier than twice as many after the connection was opened (its "
                       "handshake); 0: none."),
        QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption uploadsAtOnce(
        QStringLiteral("uploads-at-once"),
        QStringLiteral("How many file uploads of one distributor account the stamping server "
                       "receives at the same time (1 to 64); a further one is refused with 429 "
                       "before its body is read."),
        QStringLiteral("N"), QStringLiteral("2"));
    // Help is absent from this list because addHelpOption() has already registered it.
    parser.addOptions({data, state, port, cert, key, faults, config, ttl, maxUpload, maxJson,
                       roundTrip, uploadsAtOnce});

    // Both pointers are written on every early exit, so the caller must pass valid ones.
    auto stop = [&](const QString &text, bool failure) -> std::optional<ServiceOptions> {
        *message = text;
        *failed = failure;
        return std::nullopt;
    };
    // parse() only reports errors, where process() would print them and end the program itself. As
    // this test comes before the one for help, an unknown option next to --help gives the error
    // text.
    if (!parser.parse(arguments))
        return stop(parser.errorText(), true);
    if (parser.isSet(help))
        return stop(parser.helpText(), false);
    if (!parser.positionalArguments().isEmpty())
        return stop(
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()),
            true);

    ServiceOptions options;
    options.dataDir = parser.value(data);
    options.stateDir = parser.value(state);
    options.tlsCertificate = parser.value(cert);
    options.tlsKey = parser.value(key);
    options.faults = parser.isSet(faults);
    options.configPath = parser.value(config);
    bool ok = false;
    // toInt() gives 0 for text that is no number, and 0 is a valid port here, so `ok` has to be
    // tested too: "abc" is refused through `ok`, 70000 through the range. Each later conversion
    // sets `ok` anew.
    options.port = parser.value(port).toInt(&ok);
    if (!ok || options.port < 0 || options.port > 65535)
        return stop(QStringLiteral("--port needs a number from 0 to 65535"), true);
    // A value beyond the int range, such as 3000000000, also clears `ok` and ends in this message.
    options.sessionTtlSeconds = parser.value(ttl).toInt(&ok);
    if (!ok || options.sessionTtlSeconds < 0)
        return stop(QStringLiteral("--session-ttl needs a number of seconds"), true);
    options.roundTripMs = parser.value(roundTrip).toInt(&ok);
    if (!ok || options.roundTripMs < 0 || options.roundTripMs > 60000)
        return stop(QStringLiteral("--rtt-ms needs a number of milliseconds up to 60000"), true);
    options.uploadsAtOnce = parser.value(uploadsAtOnce).toInt(&ok);
    if (!ok || options.uploadsAtOnce < 1 || options.uploadsAtOnce > 64)
        return stop(QStringLiteral("--uploads-at-once needs a number from 1 to 64"), true);
    // This option has no default text, so converting it when absent would fail on an empty string.
    // Left out, it keeps the 8 GiB set in the struct, a size that needs the 64-bit conversion.
    if (parser.isSet(maxUpload)) {
        options.maxUploadBytes = parser.value(maxUpload).toLongLong(&ok);
        if (!ok || options.maxUploadBytes < 0)
            return stop(QStringLiteral("--max-upload-bytes needs a number of bytes"), true);
    }
    // Without the option the limit stays at 1 MiB (1048576 bytes).
    if (parser.isSet(maxJson)) {
        options.maxJsonBytes = parser.value(maxJson).toLongLong(&ok);
        if (!ok || options.maxJsonBytes < 0)
            return stop(QStringLiteral("--max-json-bytes needs a number of bytes"), true);
    }
    // Comparing the two emptiness tests catches just the one-sided cases: a certificate without a
    // key gives false != true and stops, while both or neither pass.
    if (options.tlsCertificate.isEmpty() != options.tlsKey.isEmpty())
        return stop(QStringLiteral("--tls-cert and --tls-key go together"), true);
    // Only the data folder gets its default here; an empty state folder or configuration path is
    // handed on as it is.
    if (options.dataDir.isEmpty())
        options.dataDir = demoDataDir();
    return options;
}

QString ServiceOptions::demoDataDir()
{
    // The macro must expand to a string literal, so the path is fixed when the program is built.
    return QStringLiteral(MAPVALE_DEMO_DATA_DIR);
}
