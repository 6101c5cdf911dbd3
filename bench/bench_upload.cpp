// One upload of the benchmark product folder to the stamping server, by one of
//   app    the application's path: the folder read as the upload run reads it, then
//          ProductUpload on a worker thread of its own, as the upload engine runs it
//          (two network access managers kept for the product, one for each of the
//          two bodies side by side; per file the size and SHA-1 check, then the PUT;
//          the next file's check and body while one is on its way), without the
//          window;
//   qtput  the same files, each a bare QNetworkAccessManager::put of the open file
//          on one manager: what Qt's network layer can do on its own.
// Each contender uploads under a SKU of its own (BenchData::uploadSku); the caller
// removes earlier uploads first, so every file is sent. Prints one RESULT line.
#include "BenchData.h"
#include "BenchResult.h"
#include "BenchSession.h"
#include "ProcessUsage.h"

#include "app/ApplicationInfo.h"
#include "net/Connections.h"
#include "upload/ProductFolderReader.h"
#include "upload/ProductUpload.h"
#include "upload/Uploader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QThread>

#include <cstdio>
#include <memory>

namespace {

// The application's run of one product, as the upload engine drives it: on a worker
// thread, through one manager that carries the session's cookies.
QString uploadWithWorker(BenchSession &session, const product_ptr &record, int bodies)
{
    const QString baseUrl = session.user().uploadApiUrl;
    const QUrl base(baseUrl);
    const QList<QNetworkCookie> cookies = session.connections().cookieJar()->cookiesForUrl(base);
    QThread thread;
    auto *anchor = new QObject; // lives on the thread; what is made there hangs off it
    anchor->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, anchor, &QObject::deleteLater);
    QString failure; // written there, read here after the queued quit
    QEventLoop loop;
    thread.start();
    QMetaObject::invokeMethod(anchor, [&, anchor] {
        // Two managers sharing the session's cookies, as the engine keeps them (the
        // store made after them, so that it goes after them).
        QNetworkAccessManager *managers[2];
        for (QNetworkAccessManager *&manager : managers)
            manager = new QNetworkAccessManager(anchor);
        auto *jar = new QNetworkCookieJar(anchor);
        jar->setCookiesFromUrl(cookies, base);
        for (QNetworkAccessManager *manager : managers) {
            manager->setCookieJar(jar);
            jar->setParent(anchor);
        }
        auto *worker = new ProductUpload(jar, baseUrl, record);
        worker->setNetworkAccessManagers(managers[0], managers[1]);
        worker->setBodiesInFlight(bodies);
        QObject::connect(worker, &ProductUpload::reportError, worker,
                         [&](const QString &title, const QString &text) {
                             failure = title + QLatin1String(": ") + text;
                         });
        QObject::connect(worker, &ProductUpload::finished, worker, [&, worker] {
            if (failure.isEmpty() && worker->outcome() != ProductUpload::Outcome::Sent)
                failure = QStringLiteral("the product was not sent");
            worker->deleteLater(); // before the manager its transfers belong to
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        worker->start();
    });
    loop.exec();
    thread.quit();
    thread.wait();
    return failure;
}

// Qt's own ceiling: one manager, one PUT per file with the open file as the body.
QString uploadWithBarePut(BenchSession &session, const product_ptr &record)
{
    QNetworkAccessManager manager;
    auto *jar = new QNetworkCookieJar(&manager);
    const QUrl base(session.user().uploadApiUrl);
    jar->setCookiesFromUrl(session.connections().cookieJar()->cookiesForUrl(base), base);
    manager.setCookieJar(jar);
    const QString agent = ApplicationInfo::instance().agent(QString());
    for (const FileDetails &file : qAsConst(record->productFiles)) {
        const QString key =
            Uploader::remoteKeyFor(record->properties.sku(), record->productFolder, file.fileInfo);
        QNetworkRequest request(QUrl(session.user().uploadApiUrl + QLatin1String("put/")
                                     + QString::fromLatin1(QUrl::toPercentEncoding(key))));
        request.setRawHeader("User-Agent", agent.toLatin1());
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/octet-stream"));
        QFile body(file.fileInfo.filePath());
        if (!body.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot open ") + body.fileName();
        std::unique_ptr<QNetworkReply> reply(manager.put(request, &body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200)
            return QStringLiteral("PUT of %1 answered %2 (%3)")
                .arg(key)
                .arg(status)
                .arg(reply->errorString());
    }
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Upload benchmark"));
    parser.addHelpOption();
    BenchSession::addOptions(parser);
    parser.addOption({QStringLiteral("data"), QStringLiteral("The benchmark data folder."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("contender"), QStringLiteral("app or qtput."),
                      QStringLiteral("name"), QStringLiteral("app")});
    parser.addOption({QStringLiteral("workload"), QStringLiteral("Workload name to print."),
                      QStringLiteral("name"), QStringLiteral("upload")});
    parser.addOption({QStringLiteral("bodies"),
                      QStringLiteral("File bodies the application keeps in flight (1 or 2)."),
                      QStringLiteral("n"), QStringLiteral("2")});
    parser.process(app);
    const QString contender = parser.value(QStringLiteral("contender"));
    if (contender != QLatin1String("app") && contender != QLatin1String("qtput"))
        parser.showHelp(2);

    BenchSession session;
    if (!session.configure(parser) || !session.signIn(BenchSession::Account::Distributor)
        || !session.authoriseUpload())
        return 1;

    // The product folder as the upload run reads it (collection document, layout,
    // files and properties).
    QJsonDocument collection;
    ProductFolderReader reader(collection);
    QStringList folders;
    const QString dataDir = parser.value(QStringLiteral("data"));
    if (!reader.collectProductFolders(BenchData::collectionFolder(dataDir), folders)
        || folders.size() != 1) {
        std::fprintf(stderr, "no product folder in %s\n",
                     qPrintable(BenchData::collectionFolder(dataDir)));
        return 1;
    }
    const product_ptr record = reader.readProductFolder(folders.first());
    if (!record)
        return 1;
    // The SKU of this contender: the prefix goes in front of the layer id.
    const QString sku = BenchData::uploadSku(contender, session.user().skuPrefix);
    record->properties.skuPrefix = session.user().skuPrefix;
    record->properties.LayerID = sku.mid(session.user().skuPrefix.size());

    const UsageWindow usage;
    const int bodies = parser.value(QStringLiteral("bodies")).toInt();
    const QString failure = contender == QLatin1String("app")
                                ? uploadWithWorker(session, record, bodies)
                                : uploadWithBarePut(session, record);
    BenchResult result(parser.value(QStringLiteral("workload")), contender);
    result.addTransfer(qint64(record->totalSize), usage);
    result.add(QStringLiteral("files"), qint64(record->productFiles.size()));
    if (!failure.isEmpty())
        result.setFailed(failure);
    result.print();
    return failure.isEmpty() ? 0 : 1;
}
