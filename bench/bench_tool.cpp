// Helpers of scripts/bench around the benchmark programs:
//   data   --out DIR --size MIB        writes the data set (see BenchData.h)
//   files  --services URL --layer ID --identity ID
//                                       prints the chart files of a product as
//                                       the permit hands them out, one a line:
//                                       SIZE SHA1 PATH-ON-CARD URL
//   cookie --services URL             prints the stamping session cookie of the
//                                       demo distributor ("name=value")
#include "BenchData.h"
#include "BenchSession.h"

#include "net/Connections.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <cstdio>

namespace {

// Returns the exit code for main: 2 for unusable options, 1 when generating fails, 0 otherwise.
// toInt clears sizeOk for empty text as well, so a missing --size is refused in the same way as
// "12x".
int writeData(const QCommandLineParser &parser)
{
    bool sizeOk = false;
    const int size = parser.value(QStringLiteral("size")).toInt(&sizeOk);
    const QString out = parser.value(QStringLiteral("out"));
    if (out.isEmpty() || !sizeOk) {
        std::fprintf(stderr, "data needs --out DIR and --size MIB\n");
        return 2;
    }
    QString error;
    QStringList log;
    const bool ok =
        BenchData::generate(out, size, QStringLiteral(MAPVALE_DEMO_DATA_DIR), &error, &log);
    // The log is printed before the outcome is looked at, so a failed run still shows the steps
    // that led up to it.
    for (const QString &line : qAsConst(log))
        std::fprintf(stderr, "bench data: %s\n", qPrintable(line));
    if (!ok) {
        std::fprintf(stderr, "bench data: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// The steps build on each other: the sign-in comes before the product search, the card identity
// must be set before activate and getPermit, and the file list is read only after getPermit has
// succeeded.
int printFiles(BenchSession &session, const QCommandLineParser &parser)
{
    if (!session.signIn(BenchSession::Account::Owner))
        return 1;
    const product_ptr product = session.productWithLayer(parser.value(QStringLiteral("layer")));
    if (!product)
        return 1;
    // The permit names the card; the services want the product activated for it.
    session.user().cardIdentity =
        session.user().mediaMarker + parser.value(QStringLiteral("identity"));
    // A product that already lists this card is not activated again, so a repeated run can go
    // straight to the permit. Both activate and getPermit report success as 0.
    if (!product->device_ids.contains(session.user().cardIdentity)
        && session.connections().activate(product) != 0) {
        std::fprintf(stderr, "activation failed\n");
        return 1;
    }
    // An empty list counts as a failure too, so exit code 0 means that at least one line was
    // printed.
    if (session.connections().getPermit(product) != 0 || product->productFiles.isEmpty()) {
        std::fprintf(stderr, "no file list\n");
        return 1;
    }
    for (const FileDetails &file : qAsConst(product->productFiles)) {
        // Folder "A/B" and name "c.000" give "A/B/c.000"; a file without a folder is printed
        // without a leading slash.
        const QString path = file.folder.isEmpty() ? file.name : file.folder + '/' + file.name;
        std::printf("%lld %s %s %s\n", static_cast<long long>(file.size), qPrintable(file.sha1),
                    qPrintable(path), qPrintable(file.url));
    }
    return 0;
}

// Prints two lines on stdout: the cookies, then the SKU prefix of the signed-in account. Errors go
// to stderr, so a script can capture stdout as it is.
int printCookie(BenchSession &session)
{
    if (!session.signIn(BenchSession::Account::Distributor) || !session.authoriseUpload())
        return 1;
    // The jar picks the cookies whose domain and path match the upload address, so cookies of
    // other services are left out.
    const QList<QNetworkCookie> cookies =
        session.connections().cookieJar()->cookiesForUrl(QUrl(session.user().uploadApiUrl));
    if (cookies.isEmpty()) {
        std::fprintf(stderr, "no session cookie\n");
        return 1;
    }
    // Joined as in a Cookie request header: a=1 and b=2 become "a=1; b=2".
    QStringList pairs;
    for (const QNetworkCookie &cookie : cookies)
        pairs.append(QString::fromLatin1(cookie.toRawForm(QNetworkCookie::NameAndValueOnly)));
    std::printf("%s\n%s\n", qPrintable(pairs.join(QStringLiteral("; "))),
                qPrintable(session.user().skuPrefix));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must happen before QApplication is constructed, which loads the platform plugin. Offscreen
    // lets the tool run without a display; a platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Data and peer helpers of the benchmarks"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("data, files or cookie"));
    parser.addOption(
        {QStringLiteral("out"), QStringLiteral("Data folder."), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Main product size in MiB."),
                      QStringLiteral("mib")});
    parser.addOption({QStringLiteral("layer"), QStringLiteral("Layer id of the product."),
                      QStringLiteral("id")});
    parser.addOption({QStringLiteral("identity"), QStringLiteral("Card identity after the marker."),
                      QStringLiteral("text")});
    BenchSession::addOptions(parser);
    parser.process(app);

    const QString command = parser.positionalArguments().value(0);
    // Handled before the session is configured, because writing the data set needs no services.
    if (command == QLatin1String("data"))
        return writeData(parser);
    BenchSession session;
    if (!session.configure(parser))
        return 2;
    if (command == QLatin1String("files"))
        return printFiles(session, parser);
    if (command == QLatin1String("cookie"))
        return printCookie(session);
    // Reached for a missing or unknown command. showHelp ends the process with the given code, so
    // nothing is returned here.
    parser.showHelp(2);
}
