// One download of a product through the application's own path (ProductDownload
// on a worker thread with its download engine, the card writer on a thread of its
// own, as the window runs it, without the window) onto a card folder. Prints one RESULT line: bytes,
// seconds, MB/s, CPU seconds and resident memory before and at the peak.
#include "BenchResult.h"
#include "BenchSession.h"
#include "ProcessUsage.h"

#include "download/ProductDownload.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <climits>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Download benchmark"));
    parser.addHelpOption();
    BenchSession::addOptions(parser);
    parser.addOption({QStringLiteral("layer"), QStringLiteral("Layer id of the product."),
                      QStringLiteral("id")});
    parser.addOption({QStringLiteral("card"), QStringLiteral("Card folder (made when missing)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("identity"), QStringLiteral("Card identity after the marker."),
                      QStringLiteral("text"), QStringLiteral("BENCH-CARD")});
    parser.addOption({QStringLiteral("workload"), QStringLiteral("Workload name to print."),
                      QStringLiteral("name"), QStringLiteral("download")});
    parser.process(app);

    BenchSession session;
    if (!session.configure(parser) || !session.signIn(BenchSession::Account::Owner))
        return 1;
    const product_ptr product = session.productWithLayer(parser.value(QStringLiteral("layer")));
    if (!product
        || !session.useCard(parser.value(QStringLiteral("card")),
                            parser.value(QStringLiteral("identity"))))
        return 1;

    // The card is large enough: the space check is not what is measured.
    const int freeSpaceMB = INT_MAX;
    QThread thread;
    auto *worker = new ProductDownload(freeSpaceMB, session.users, product);
    worker->setMediaLayout(1);
    QString end;
    QString error;
    QEventLoop loop;
    QObject::connect(&thread, &QThread::started, worker, &ProductDownload::checkCardStatus);
    QObject::connect(worker, &ProductDownload::finished, &loop, [&] {
        end = QStringLiteral("finished");
        loop.quit();
    });
    QObject::connect(worker, &ProductDownload::cancelled, &loop, [&] {
        end = QStringLiteral("cancelled");
        loop.quit();
    });
    QObject::connect(worker, &ProductDownload::displayError, &loop,
                     [&](const QString &, const QString &body) { error = body; });
    // As the window does: the next file when the worker reports one.
    QObject::connect(worker, &ProductDownload::downloaded, &loop, [worker](int) {
        QMetaObject::invokeMethod(worker, &ProductDownload::doDownload, Qt::QueuedConnection);
    });
    worker->moveToThread(&thread);

    const UsageWindow usage;
    thread.start();
    loop.exec();
    BenchResult result(parser.value(QStringLiteral("workload")), QStringLiteral("app"));
    result.addTransfer(product->downloadSize, usage);
    result.add(QStringLiteral("files"), qint64(product->productFiles.size()));
    if (end != QLatin1String("finished") || !error.isEmpty())
        result.setFailed(error.isEmpty() ? end : error);
    thread.quit();
    thread.wait();
    delete worker;
    result.print();
    return end == QLatin1String("finished") && error.isEmpty() ? 0 : 1;
}
