// A large file goes to the server straight from disk: uploading it raises the
// process's peak memory by a few MiB, not by the file's size. 256 MiB by default;
// MAPVALE_UPLOAD_MEMORY_MIB=2048 checks a 2 GiB file (about half a minute).
#include "DistributorSession.h"
#include "SanitizerBuild.h"
#include "UploadTree.h"

#include "upload/ProductUpload.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <boost/make_shared.hpp>

namespace {

// The peak resident set size of this process so far, in bytes (Linux).
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace

class UploadMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void largeFileIsStreamed();
};

void UploadMemoryTest::largeFileIsStreamed()
{
    const qint64 size =
        qEnvironmentVariableIntValue("MAPVALE_UPLOAD_MEMORY_MIB") > 0
            ? qint64(qEnvironmentVariableIntValue("MAPVALE_UPLOAD_MEMORY_MIB")) * 1024 * 1024
            : qint64(256) * 1024 * 1024;
    UploadTree tree;
    QVERIFY(tree.addDirectory("L1/Shoalmap"));
    {
        // A sparse file: no disk blocks on this side, and reading it is cheap.
        QFile file(tree.path("L1/Shoalmap/big.dat"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    DistributorSession session;
    QVERIFY(session.start());
    QVERIFY(session.authorise());

    auto product = boost::make_shared<ProductDetails>();
    product->productFolder = tree.path("L1") + "/";
    product->properties.LayerID = "L1";
    product->properties.skuPrefix = session.user().skuPrefix;
    product->productFiles.append(FileDetails(QFileInfo(tree.path("L1/Shoalmap/big.dat"))));
    product->totalSize = double(size);

    ProductUpload worker(session.client->cookieJar(), session.user().uploadApiUrl, product);
    QSignalSpy finished(&worker, &ProductUpload::finished);
    QSignalSpy errors(&worker, &ProductUpload::reportError);
    const qint64 before = peakResidentBytes();
    QVERIFY(before > 0);
    worker.start();
    QVERIFY(finished.wait(280000));
    QVERIFY(errors.isEmpty());
    QCOMPARE(worker.outcome(), ProductUpload::Outcome::Sent);
    QCOMPARE(
        QFileInfo(session.uploadedPath(product->properties.sku() + "/Shoalmap/big.dat")).size(),
        size);

    const qint64 growth = peakResidentBytes() - before;
    qInfo("Uploading %lld MiB raised the peak memory by %.1f MiB", size >> 20,
          double(growth) / 1048576.0);
    if (builtWithSanitizers())
        QSKIP("Sanitizer builds use far more memory by design; the upload itself was checked");
    QVERIFY2(growth < 48 * 1024 * 1024, qPrintable(QString::number(growth)));
}

QTEST_MAIN(UploadMemoryTest)
#include "UploadMemoryTest.moc"
