// Memory stays bounded whatever a server sends: an endless or oversized slice, a
// JSON reply that never ends (plain, or compressed so that a few kilobytes decode
// to gigabytes), one that announces 1.5 GB. For each, the peak resident memory of
// this process may grow by the reply's limit and the network layer's buffers, never
// by what the server offers. The peak is reset before each case
// (/proc/self/clear_refs), so that each case is measured on its own.
#include "SanitizerBuild.h"
#include "StoreSession.h"

#include "FileRun.h"
#include "net/Connections.h"
#include "net/ServiceRequest.h"
#include "net/Transfer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <malloc.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

qint64 statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Sets the peak resident size back to the present one; false where the kernel
// does not offer that.
bool resetPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

class ReplyMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void peakGrowth_data();
    void peakGrowth();

private:
    StoreSession m_session;
    FileDetails m_chart;
};

void ReplyMemoryTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_session.start());
    m_chart = m_session.deliveredFile(101, QStringLiteral("merrow_hd.shm"));
    QCOMPARE(m_chart.size, qint64(9449817));
    if (!resetPeak())
        QSKIP("The peak resident size cannot be reset here");
}

void ReplyMemoryTest::init()
{
    QVERIFY(m_session.services.clearFaults());
}

void ReplyMemoryTest::cleanup()
{
    Transfer::setLimits(Transfer::Limits());
}

void ReplyMemoryTest::peakGrowth_data()
{
    QTest::addColumn<bool>("slice"); // a chart file slice, else a JSON reply
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<qint64>("bound"); // of the peak's growth

    const QString chart = QStringLiteral("^/v004/files/.*merrow_hd\\.shm$");
    const QString layer = QStringLiteral("^/v004/layer/");
    // The slice rows first: the first transfer of the process sets Qt's network
    // machinery up, which a slice may pay for.
    QTest::newRow("endless slice")
        << true << QJsonObject {{"path", chart}, {"kind", "endless"}} << 24 * MiB;
    QTest::newRow("slice with 1 GiB more, chunked") << true
                                                    << QJsonObject {{"path", chart},
                                                                    {"kind", "oversize"},
                                                                    {"extra_bytes", 1024 * MiB},
                                                                    {"chunked", true}}
                                                    << 24 * MiB;
    QTest::newRow("slice announcing 1 GiB more")
        << true << QJsonObject {{"path", chart}, {"kind", "oversize"}, {"extra_bytes", 1024 * MiB}}
        << 24 * MiB;
    // Compressed although the downloader asked for the bytes as they are.
    QTest::newRow("endless slice, compressed")
        << true << QJsonObject {{"path", chart}, {"kind", "endless"}, {"encoding", "gzip"}}
        << 24 * MiB;
    QTest::newRow("JSON announcing 1.5 GB")
        << false << QJsonObject {{"path", layer}, {"kind", "huge_json"}, {"bytes", 1500000000.0}}
        << 16 * MiB;
    // What is read is kept, up to the deployment's 64 MiB; the rest of the bound is
    // the network layer's buffers and the decoder's pieces.
    QTest::newRow("endless JSON, plain")
        << false << QJsonObject {{"path", layer}, {"kind", "endless"}, {"encoding", "identity"}}
        << 80 * MiB;
    // The services compress it as the request allows (gzip): spaces shrink about
    // a thousand times, so each piece read decodes to far more than the limit.
    QTest::newRow("endless JSON, compressed")
        << false << QJsonObject {{"path", layer}, {"kind", "endless"}} << 80 * MiB;
    // The same at the highest compression, flushed piece by piece: a gzip bomb.
    QTest::newRow("endless JSON, gzip bomb")
        << false << QJsonObject {{"path", layer}, {"kind", "endless"}, {"encoding", "gzip"}}
        << 80 * MiB;
}

void ReplyMemoryTest::peakGrowth()
{
    QFETCH(bool, slice);
    QFETCH(QJsonObject, fault);
    QFETCH(qint64, bound);
    QVERIFY(m_session.services.armFault(fault));
    QVERIFY(resetPeak());
    const qint64 before = statusField("VmRSS:");
    QVERIFY(before > 0);

    if (slice) {
        QTemporaryDir card;
        FileRun run(card.path(), {m_chart}, {m_chart.name});
        QVERIFY(run.run());
        QVERIFY(run.failed);
        QVERIFY(QFileInfo(card.filePath(m_chart.name)).size() <= 4 * MiB);
    } else {
        const ServiceRequest::Reply reply = ServiceRequest::send(
            ServiceRequest::Method::Get,
            ServiceRequest::build(m_session.user().stampApiUrl + "layer/QF-NA-MERROW-2D"));
        QCOMPARE(reply.stop, Transfer::Stop::TooLarge);
        QVERIFY(reply.body.size() <= Transfer::jsonReplyLimit());
    }

    const qint64 growth = statusField("VmHWM:") - before;
    qInfo("%s: the peak grew by %.1f MiB", QTest::currentDataTag(), double(growth) / MiB);
    if (builtWithSanitizers())
        QSKIP("Sanitizer builds use far more memory by design; the limits themselves were checked");
    QVERIFY2(growth < bound, qPrintable(QString::number(growth)));
}

QTEST_MAIN(ReplyMemoryTest)
#include "tst_ReplyMemory.moc"
