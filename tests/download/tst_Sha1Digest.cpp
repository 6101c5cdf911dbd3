/*
 * Checks Sha1Digest in three ways: against fixed digests, against QCryptographicHash, and against
 * itself when the same bytes arrive cut differently. The data-driven tests take their rows from
 * the slot of the same name ending in _data, which Qt Test runs first. The others follow one
 * digest object through a result read midway and a reset, or hash files written to a temporary
 * folder. Each test builds its own digests, so the tests share nothing but the two constants.
 */
#include "common/Sha1Digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString emptyDigest = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");
const QString abcDigest = QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d");

} // namespace

class TestSha1Digest : public QObject
{
    Q_OBJECT

private slots:
    void knownVectors_data();
    void knownVectors();
    void piecesEqualOneBuffer_data();
    void piecesEqualOneBuffer();
    void resultThenMoreData();
    void resetStartsOver();
    void fileDigest();
};

void TestSha1Digest::knownVectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty") << QByteArray() << emptyDigest;
    QTest::newRow("abc") << QByteArray("abc") << abcDigest;
    // 56 bytes: the padding byte and the 8-byte length no longer fit in the first 64-byte block
    // (56 + 9 = 65), so padding must spill into a second one.
    QTest::newRow("448 bits") << QByteArray(
        "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                              << QStringLiteral("84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // 112 bytes: the data itself crosses a block, and the 48 bytes left over still have room for
    // the padding (48 + 9 = 57).
    QTest::newRow("896 bits") << QByteArray(
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklm"
        "nopqklmnopqrlmnopqrsmnopqrstnopqrstu")
                              << QStringLiteral("a49b2446a02c645bf419f995b67091253a04a259");
    // 1000000 is 15625 blocks of 64 bytes exactly, so the padding makes up a block of its own.
    QTest::newRow("million a") << QByteArray(1000000, 'a')
                               << QStringLiteral("34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

void TestSha1Digest::knownVectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, digest);

    Sha1Digest sha1;
    sha1.addData(input);
    QCOMPARE(sha1.hexResult(), digest);
    // Read from the same object after hexResult(), so this also fails if taking one form of the
    // result disturbs the other.
    QCOMPARE(sha1.result(), QByteArray::fromHex(digest.toLatin1()));
}

void TestSha1Digest::piecesEqualOneBuffer_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("1 byte") << 1;
    QTest::newRow("63 bytes (across blocks)") << 63;
    QTest::newRow("64 bytes (one block)") << 64;
    QTest::newRow("4 KiB + 1") << 4097;
    QTest::newRow("4 MiB") << 4 * 1024 * 1024;
}

void TestSha1Digest::piecesEqualOneBuffer()
{
    QFETCH(int, pieceSize);

    // 9 MiB and a few bytes of random data, so the last piece is a short one.
    QByteArray data(9 * 1024 * 1024 + 13, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(20240611);
    // Fills whole 32-bit words only: 9437197 / 4 gives 2359299 words, and the last byte keeps its
    // zero.
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);

    Sha1Digest whole;
    whole.addData(data);
    Sha1Digest pieces;
    // With 4 MiB pieces the lengths are 4194304, 4194304 and 1048589; qMin keeps the last one
    // inside the buffer.
    for (int at = 0; at < data.size(); at += pieceSize)
        pieces.addData(data.constData() + at, qMin<qint64>(pieceSize, data.size() - at));
    pieces.addData(data.constData(), 0); // an empty piece changes nothing

    QCOMPARE(pieces.result(), whole.result());
    // Two digests that agree could share the same mistake, hence the independent reference.
    QCOMPARE(whole.result(), QCryptographicHash::hash(data, QCryptographicHash::Sha1));
}

void TestSha1Digest::resultThenMoreData()
{
    Sha1Digest sha1;
    sha1.addData(QByteArray("ab"));
    QCOMPARE(sha1.result(), QCryptographicHash::hash("ab", QCryptographicHash::Sha1));
    QCOMPARE(sha1.result(), QCryptographicHash::hash("ab", QCryptographicHash::Sha1));
    // The result has been read twice by now. The digest of "abc" comes out only if the padding
    // done for those reads never reached the running state.
    sha1.addData(QByteArray("c"));
    QCOMPARE(sha1.hexResult(), abcDigest);
}

void TestSha1Digest::resetStartsOver()
{
    Sha1Digest sha1;
    sha1.addData(QByteArray("some data"));
    sha1.reset();
    QCOMPARE(sha1.hexResult(), emptyDigest);
    // Data added after the reset and after a result was read must count from zero again.
    sha1.addData(QByteArray("abc"));
    QCOMPARE(sha1.hexResult(), abcDigest);
}

void TestSha1Digest::fileDigest()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file closes when the lambda returns, so its content is flushed before fileHex() opens it
    // by name.
    auto write = [&dir](const QString &name, const QByteArray &content) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    // Larger than the read block, so the file is hashed in several reads.
    const QByteArray big(3 * 1024 * 1024 + 5, 'a');
    QVERIFY(write(QStringLiteral("abc.txt"), "abc"));
    QVERIFY(write(QStringLiteral("empty.txt"), QByteArray()));
    QVERIFY(write(QStringLiteral("big.bin"), big));

    QCOMPARE(Sha1Digest::fileHex(dir.filePath(QStringLiteral("abc.txt"))), abcDigest);
    QCOMPARE(Sha1Digest::fileHex(dir.filePath(QStringLiteral("empty.txt"))), emptyDigest);
    QCOMPARE(Sha1Digest::fileHex(dir.filePath(QStringLiteral("big.bin"))),
             QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha1).toHex()));
    // A null string sets a file that cannot be read apart from an empty one, which has a proper
    // digest.
    QVERIFY(Sha1Digest::fileHex(dir.filePath(QStringLiteral("missing.bin"))).isNull());
}

QTEST_GUILESS_MAIN(TestSha1Digest)
#include "tst_Sha1Digest.moc"
