// What a download run does when the memory card misbehaves (full, read-only,
// pulled out or swapped during the run) and when what the card holds is not what
// the application wrote (a broken ENCRYPT.TXT, product.id or lake list). The card
// never ends with a half-written product.id or a lost lake list, the user is told
// what happened, and the window stays ready for the next run.
//
// The card faults use a small memory-backed volume of their own, mounted in a
// private mount namespace of this test process (see SmallVolume); where mounting
// is refused, a file-size limit stands in for a full card and the other card
// faults fall back to removing or changing files, or are skipped.
#include "DownloadWindow.h"
#include "SmallVolume.h"

#include "CardFolder.h"
#include "FileSizeLimit.h"
#include "MessageBoxAnswerer.h"
#include "StoreSession.h"

#include "common/Sha1Digest.h"
#include "download/Message.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString L = QStringLiteral("lakes/lakelist.txt");
const QString T = QStringLiteral("lakes/lakelist_tmp.txt");
const int Merrow = 101;
const int Tallis = 103; // the same lake group as Merrow
const QString MerrowChart = QStringLiteral("Shoalmap/merrow/merrow_hd.shm");
const qint64 MerrowChartSize = 9449817;
const QString Completed = QStringLiteral("Download completed successfully!");

// A card in any folder: a temporary one or the root of a small volume.
class Card
{
public:
    explicit Card(const QString &root)
        : m_root(root)
    {
    }

    QString root() const { return m_root; }
    QString path(const QString &relative) const { return m_root + '/' + relative; }

    bool write(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // A file of `size` bytes that takes no room: `head` and then zeros.
    bool writeSparse(const QString &relative, const QByteArray &head, qint64 size) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly) && file.write(head) == head.size()
               && file.resize(size);
    }
    bool writeIdentity(const QString &identity) const
    {
        return write(QStringLiteral("ENCRYPT.TXT"), (CardFolder::marker + identity).toUtf8());
    }
    QByteArray read(const QString &relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList lines(const QString &relative) const
    {
        // Every byte, NUL bytes included (the QByteArray overload stops at the first).
        // Lines end with CR LF or LF.
        const QByteArray bytes = read(relative);
        QStringList lines =
            QString::fromUtf8(bytes.constData(), bytes.size()).split('\n', Qt::SkipEmptyParts);
        for (QString &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        return lines;
    }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }
    qint64 size(const QString &relative) const { return QFileInfo(path(relative)).size(); }
    QStringList files() const
    {
        QStringList found;
        QDirIterator it(m_root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(m_root).relativeFilePath(it.next()));
        found.sort();
        return found;
    }

private:
    QString m_root;
};

} // namespace

class CardFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lakeListKeptOnMultiProductCard();
    void cardFull_data();
    void cardFull();
    void cardReadOnly();
    void cardRemovedMidRun();
    void encryptFileReplacedMidRun();

    void malformedEncryptFile_data();
    void malformedEncryptFile();
    void malformedProductId_data();
    void malformedProductId();
    void malformedLakeList_data();
    void malformedLakeList();
    void symbolicLinkOnTheCard_data();
    void symbolicLinkOnTheCard();
    void pipeOnTheCard_data();
    void pipeOnTheCard();

private:
    // Waits until the big chart file has some bytes on the card.
    bool waitForChartBytes(const Card &card);
    // The card a complete Merrow run leaves; empty when so, else what is wrong.
    QString verifyMerrow(const Card &card, const QStringList &lakes) const;
    QStringList shownTexts() const;

    StoreSession m_session;
    MessageBoxAnswerer *m_boxes = nullptr;
    Message m_texts;
};

void CardFaultsTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_session.start());
}

void CardFaultsTest::init()
{
    m_session.user().products.clear();
    QVERIFY(m_session.reloadProducts());
    m_session.user().downloadPath = QString();
    m_session.user().cardPath.clear();
    m_session.user().cardIdentity.clear();
    m_boxes = new MessageBoxAnswerer;
}

void CardFaultsTest::cleanup()
{
    delete m_boxes;
    m_boxes = nullptr;
    m_session.services.clearFaults();
}

bool CardFaultsTest::waitForChartBytes(const Card &card)
{
    QDeadlineTimer deadline(30000);
    while (card.size(MerrowChart) <= 0 && !deadline.hasExpired())
        QTest::qWait(5);
    return card.size(MerrowChart) > 0;
}

QString CardFaultsTest::verifyMerrow(const Card &card, const QStringList &lakes) const
{
    for (const FileDetails &file : qAsConst(m_session.product(Merrow)->productFiles)) {
        const QString relative = file.folder + '/' + file.name;
        if (relative != L && Sha1Digest::fileHex(card.path(relative)) != file.sha1)
            return relative + QStringLiteral(" is not the server's file");
    }
    if (card.lines(L) != lakes)
        return QStringLiteral("lake list: ") + card.lines(L).join(',');
    if (card.exists(T))
        return QStringLiteral("the temporary lake list is left");
    if (!QJsonDocument::fromJson(card.read(QStringLiteral("product.id"))).isObject())
        return QStringLiteral("product.id is not whole");
    return QString();
}

QStringList CardFaultsTest::shownTexts() const
{
    QStringList texts;
    for (const MessageBoxAnswerer::Box &box : m_boxes->boxes())
        texts.append(box.text);
    return texts;
}

void CardFaultsTest::lakeListKeptOnMultiProductCard()
{
    // Two products of one lake group, one run each, on a plotter that reads
    // several products per card: the second run must add to the list, not replace it.
    CardFolder folder;
    const Card card(folder.folder());
    QVERIFY(card.write(L, "Old Lake\n"));
    DownloadWindow window(m_session, *m_boxes);
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    QVERIFY(window.run());
    QCOMPARE(shownTexts(), QStringList {Completed});
    QVERIFY(card.exists(QStringLiteral("Shoalmap"))); // a multi-product card from now on

    QVERIFY(window.tick(Tallis));
    m_boxes->clear();
    QVERIFY(window.run());
    QCOMPARE(shownTexts(), QStringList {Completed});
    QCOMPARE(card.lines(L),
             (QStringList {"Old Lake", "Lake Merrow", "Tallis Lake", "Little Tallis Pond"}));
    QVERIFY(!card.exists(T));
}

void CardFaultsTest::cardFull_data()
{
    QTest::addColumn<qint64>("room"); // bytes the card has

    QTest::newRow("room for product.id, not for the chart") << qint64(3 * 1024 * 1024);
    QTest::newRow("no room at all") << qint64(32 * 1024);
}

void CardFaultsTest::cardFull()
{
    QFETCH(qint64, room);

    std::unique_ptr<SmallVolume> volume;
    std::unique_ptr<CardFolder> folder;
    if (SmallVolume::isAvailable()) {
        volume = std::make_unique<SmallVolume>(room);
        QVERIFY(volume->isMounted());
    } else {
        folder = std::make_unique<CardFolder>();
    }
    const Card card(volume ? volume->path() : folder->folder());
    QVERIFY(card.writeIdentity(QUuid::createUuid().toString()));
    QVERIFY(card.write(L, "Old Lake\n"));

    DownloadWindow window(m_session, *m_boxes);
    window.pretendFreeSpace(16000000000ull); // the card claims more room than it has
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (!volume)
            limit = std::make_unique<FileSizeLimit>(room);
        QVERIFY(window.run());
    }

    QCOMPARE(shownTexts(), QStringList {QLatin1String(m_texts.PRODUCT_TOO_BIG)});
    QVERIFY2(window.unusableReason().isEmpty(), qPrintable(window.unusableReason()));
    // Whole or absent, never half-written; the list is the card's own.
    if (card.exists(QStringLiteral("product.id")))
        QCOMPARE(card.read(QStringLiteral("product.id")),
                 m_session.get("/v004/layer/QF-NA-MERROW-2D"));
    QCOMPARE(card.lines(L), QStringList {"Old Lake"});
    QVERIFY(!card.exists(T));
    QVERIFY(card.size(MerrowChart) < MerrowChartSize);

    // Room made: the next run completes.
    std::unique_ptr<SmallVolume> bigger;
    if (volume) {
        volume.reset();
        bigger = std::make_unique<SmallVolume>(64 * 1024 * 1024);
        QVERIFY(bigger->isMounted());
        const Card again(bigger->path());
        QVERIFY(again.writeIdentity(QUuid::createUuid().toString()));
        QVERIFY(again.write(L, "Old Lake\n"));
        window.chooseCard(again.root());
        QVERIFY(window.tick(Merrow));
    }
    const Card next(bigger ? bigger->path() : card.root());
    m_boxes->clear();
    QVERIFY(window.run());
    QCOMPARE(shownTexts(), QStringList {Completed});
    const QString incomplete = verifyMerrow(next, {"Old Lake", "Lake Merrow"});
    QVERIFY2(incomplete.isEmpty(), qPrintable(incomplete));
}

void CardFaultsTest::cardReadOnly()
{
    if (!SmallVolume::isAvailable() && ::geteuid() == 0)
        QSKIP("a read-only card needs a volume of its own when running as root");
    std::unique_ptr<SmallVolume> volume;
    std::unique_ptr<CardFolder> folder;
    if (SmallVolume::isAvailable())
        volume = std::make_unique<SmallVolume>(64 * 1024 * 1024);
    else
        folder = std::make_unique<CardFolder>();
    const Card card(volume ? volume->path() : folder->folder());
    QVERIFY(card.writeIdentity(QUuid::createUuid().toString()));
    QVERIFY(card.write(L, "Old Lake\n"));
    const QStringList before = card.files();

    DownloadWindow window(m_session, *m_boxes);
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    // The write-protect switch flipped after the card was chosen.
    if (volume)
        QVERIFY(volume->setReadOnly(true));
    else
        QVERIFY(QFile::setPermissions(card.root(), QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(window.run());

    QCOMPARE(shownTexts(), QStringList {m_texts.E_OPEN_FILE(QStringLiteral("merrow_hd.shm"))});
    QVERIFY2(window.unusableReason().isEmpty(), qPrintable(window.unusableReason()));
    QCOMPARE(card.files(), before);
    QCOMPARE(card.lines(L), QStringList {"Old Lake"});

    if (volume)
        QVERIFY(volume->setReadOnly(false));
    else
        QVERIFY(QFile::setPermissions(card.root(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_boxes->clear();
    QVERIFY(window.run());
    QCOMPARE(shownTexts(), QStringList {Completed});
    const QString incomplete = verifyMerrow(card, {"Old Lake", "Lake Merrow"});
    QVERIFY2(incomplete.isEmpty(), qPrintable(incomplete));
}

void CardFaultsTest::cardRemovedMidRun()
{
    // Pulling the card out leaves its mount point behind as an empty folder of the
    // computer's own disk. Without a volume of our own, the folder itself goes.
    std::unique_ptr<SmallVolume> volume;
    std::unique_ptr<CardFolder> folder;
    if (SmallVolume::isAvailable())
        volume = std::make_unique<SmallVolume>(64 * 1024 * 1024);
    else
        folder = std::make_unique<CardFolder>();
    const Card card(volume ? volume->path() : folder->folder());
    QVERIFY(card.writeIdentity(QUuid::createUuid().toString()));
    QVERIFY(card.write(L, "Old Lake\n"));

    DownloadWindow window(m_session, *m_boxes);
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    QVERIFY(m_session.services.armFault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 2000000}, {"count", 3}}));
    QVERIFY(window.startRun());
    QVERIFY(waitForChartBytes(card));
    if (volume)
        QVERIFY(volume->detach());
    else
        QVERIFY(QDir(card.root()).removeRecursively());
    QVERIFY(window.waitForEnd());

    QCOMPARE(shownTexts(), QStringList {m_texts.E_CARD_CHANGED()});
    QVERIFY2(window.unusableReason().isEmpty(), qPrintable(window.unusableReason()));
    // Nothing was written where the card used to be.
    QVERIFY2(card.files().isEmpty(), qPrintable(card.files().join(',')));
}

void CardFaultsTest::encryptFileReplacedMidRun()
{
    // Another card in the reader: its ENCRYPT.TXT names another identity.
    CardFolder folder;
    const Card card(folder.folder());
    QVERIFY(card.write(L, "Old Lake\n"));
    DownloadWindow window(m_session, *m_boxes);
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    QVERIFY(m_session.services.armFault(
        {{"path", "^/v004/files/"}, {"kind", "throttle"}, {"rate", 2000000}, {"count", 3}}));
    QVERIFY(window.startRun());
    QVERIFY(waitForChartBytes(card));
    QVERIFY(card.writeIdentity(QStringLiteral("ANOTHER-CARD")));
    QVERIFY(window.waitForEnd());

    QCOMPARE(shownTexts(), QStringList {m_texts.E_CARD_CHANGED()});
    QVERIFY2(window.unusableReason().isEmpty(), qPrintable(window.unusableReason()));
    // No file after the swap: the chart's index and the lake list never came.
    QVERIFY(!card.exists(QStringLiteral("Shoalmap/merrow/merrow_hd.idx")));
    QVERIFY(QJsonDocument::fromJson(card.read(QStringLiteral("product.id"))).isObject());
    QCOMPARE(card.lines(L), QStringList {"Old Lake"});
    QVERIFY(!card.exists(T));

    // Chosen again, the new card takes the product.
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    m_boxes->clear();
    QVERIFY(window.run());
    QCOMPARE(shownTexts(), QStringList {Completed});
    const QString incomplete = verifyMerrow(card, {"Old Lake", "Lake Merrow"});
    QVERIFY2(incomplete.isEmpty(), qPrintable(incomplete));
}

void CardFaultsTest::malformedEncryptFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("sparseSize"); // > 0: the content padded with zeros to this size
    QTest::addColumn<bool>("accepted");

    const QByteArray marker = CardFolder::marker.toUtf8();
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919) & 0xff));
    QTest::newRow("empty") << QByteArray() << qint64(0) << false;
    QTest::newRow("binary") << binary << qint64(0) << false;
    QTest::newRow("marker, then binary") << marker + binary << qint64(0) << true;
    QTest::newRow("marker, then NUL bytes") << marker + QByteArray(64, '\0') << qint64(0) << true;
    QTest::newRow("marker, then invalid UTF-8") << marker + "\xff\xfe\xc3(" << qint64(0) << true;
    QTest::newRow("marker after a blank line") << "\n" + marker + "ID" << qint64(0) << false;
    QTest::newRow("marker in lower case") << marker.toLower() + "ID" << qint64(0) << false;
    QTest::newRow("marker alone") << marker << qint64(0) << true;
    QTest::newRow("JSON nested deep") << QByteArray(100000, '[') << qint64(0) << false;
    QTest::newRow("1 MiB after the marker")
        << marker + QByteArray(1 << 20, 'x') << qint64(0) << false;
    QTest::newRow("3 GiB, sparse") << marker + "ID" << qint64(3) * 1024 * 1024 * 1024 << false;
}

void CardFaultsTest::malformedEncryptFile()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, sparseSize);
    QFETCH(bool, accepted);

    CardFolder folder;
    const Card card(folder.folder());
    QVERIFY(sparseSize > 0 ? card.writeSparse("ENCRYPT.TXT", content, sparseSize)
                           : card.write("ENCRYPT.TXT", content));
    DownloadWindow window(m_session, *m_boxes);
    QVERIFY(window.tick(Merrow));
    window.chooseCard(card.root());

    if (accepted) {
        QCOMPARE(m_boxes->count(), 0);
        QVERIFY(window.downloadButton()->isEnabled());
        QVERIFY(m_session.user().cardIdentity.startsWith(CardFolder::marker));
    } else {
        QCOMPARE(shownTexts(), QStringList {QLatin1String(m_texts.ENCRYPT_FILE_INVALID)});
        QVERIFY(!window.downloadButton()->isEnabled());
        QVERIFY(m_session.user().cardPath.isEmpty());
    }
}

void CardFaultsTest::malformedProductId_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("sparseSize");

    QByteArray binary;
    for (int i = 0; i < 65536; ++i)
        binary.append(char((unsigned(i) * 104729u) & 0xffu));
    QByteArray huge = R"({"features": [)";
    for (int i = 0; huge.size() < 64 * 1024 * 1024; ++i)
        huge += R"({"properties": {"LakeGroupID": "G)" + QByteArray::number(i)
                + R"(", "LayerID": "L", "Lake_Name": "Lake"}},)";
    huge += "{}]}";
    QTest::newRow("binary") << binary << qint64(0);
    QTest::newRow("not JSON") << QByteArray("layers: QF-NA-MERROW-2D\n") << qint64(0);
    QTest::newRow("nested deeper than any reader") << QByteArray(200000, '[') << qint64(0);
    QTest::newRow("features nested deep")
        << QByteArray(R"({"features": )") + QByteArray(5000, '[') + QByteArray(5000, ']') + "}"
        << qint64(0);
    QTest::newRow("64 MiB of other groups") << huge << qint64(0);
    QTest::newRow("3 GiB, sparse")
        << QByteArray(R"({"features": [)") << qint64(3) * 1024 * 1024 * 1024;
}

void CardFaultsTest::malformedProductId()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, sparseSize);

    // A multi-product card: its product.id decides which products it takes. The
    // window reads it when the card is chosen, so it comes after the tick here (as
    // on a card changed underneath): the run checks it again.
    CardFolder folder;
    const Card card(folder.folder());
    QVERIFY(card.write(L, "Old Lake\n"));
    QVERIFY(QDir().mkpath(card.path(QStringLiteral("Shoalmap"))));

    DownloadWindow window(m_session, *m_boxes);
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    QVERIFY(sparseSize > 0 ? card.writeSparse("product.id", content, sparseSize)
                           : card.write("product.id", content));
    const QByteArray before = sparseSize > 0 ? QByteArray() : card.read("product.id");
    QVERIFY(window.run());

    // A product.id that names no lake group of ours refuses the product.
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, m_texts.SD_CARD_USED({}));
    // The card is read again after the run: it refuses the product now, which is
    // unticked, so Download waits for another choice.
    QVERIFY(window.window()->selectionOrder().isEmpty());
    QVERIFY(!window.downloadButton()->isEnabled());
    QCOMPARE(window.unusableReason(), QStringLiteral("Download is disabled"));
    QCOMPARE(card.lines(L), QStringList {"Old Lake"});
    QVERIFY(!card.exists(T));
    if (sparseSize > 0)
        QCOMPARE(card.size("product.id"), sparseSize);
    else
        QCOMPARE(card.read("product.id"), before);

    // Chosen again, the card refuses the product before a download, at once.
    QElapsedTimer timer;
    timer.start();
    window.chooseCard(card.root());
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!window.tick(Merrow));
    QCOMPARE(m_boxes->count(), 1);
}

void CardFaultsTest::malformedLakeList_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("sparseSize");

    QByteArray binary;
    for (int i = 0; i < 65536; ++i)
        binary.append(char((i * 7919) & 0xff));
    const auto lines = [](qint64 bytes) {
        QByteArray text;
        text.reserve(int(bytes) + 32);
        for (int i = 0; text.size() < bytes; ++i)
            text.append("Lake ").append(QByteArray::number(i)).append('\n');
        return text;
    };
    const QByteArray eightMiBOfLines = lines(8 * 1024 * 1024);
    QTest::newRow("binary") << binary << qint64(0);
    QTest::newRow("NUL bytes and CR")
        << QByteArray("Old Lake\r\n\0\0\0\r\nOther\n", 22) << qint64(0);
    QTest::newRow("no final line break") << QByteArray("Old Lake\nOther Lake") << qint64(0);
    QTest::newRow("one line of 8 MiB") << QByteArray(8 * 1024 * 1024, 'x') << qint64(0);
    QTest::newRow("8 MiB of lines") << eightMiBOfLines << qint64(0);
    // Larger than a list is read whole: read piece by piece, the new lake appended.
    QTest::newRow("32 MiB of lines") << eightMiBOfLines.repeated(4) << qint64(0);
    QTest::newRow("3 GiB, sparse") << QByteArray("Old Lake\n") << qint64(3) * 1024 * 1024 * 1024;
}

void CardFaultsTest::malformedLakeList()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, sparseSize);

    CardFolder folder;
    const Card card(folder.folder());
    QVERIFY(QDir().mkpath(card.path(QStringLiteral("lakes"))));
    QVERIFY(sparseSize > 0 ? card.writeSparse(L, content, sparseSize) : card.write(L, content));
    const qint64 size = card.size(L);

    DownloadWindow window(m_session, *m_boxes);
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    QVERIFY(window.run());

    // The charts arrive whatever the list held; every byte of the card's list is
    // kept, and the product's lake follows it on a line of its own.
    QCOMPARE(shownTexts(), QStringList {Completed});
    QVERIFY2(window.unusableReason().isEmpty(), qPrintable(window.unusableReason()));
    QVERIFY(!card.exists(T));
    // The product's list ends its lines with CR LF, and so does the line added.
    const QByteArray added = QByteArray("\r\nLake Merrow\r\n");
    if (sparseSize > 0) {
        QCOMPARE(card.size(L), size + added.size());
        QFile list(card.path(L));
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(list.read(content.size()), content);
        QVERIFY(list.seek(size - 1));
        QCOMPARE(list.readAll(), QByteArray(1, '\0') + added);
    } else {
        QCOMPARE(card.read(L), content + added.mid(content.endsWith('\n') ? 2 : 0));
    }
}

namespace {

// Every entry below `root` with its bytes (files) or a marker (folders, links).
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        entries.insert(
            QDir(root).relativeFilePath(path),
            it.fileInfo().isSymLink() ? "<link " + it.fileInfo().symLinkTarget().toUtf8() + '>'
            : it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                       : QByteArray("<folder>"));
    }
    return entries;
}

} // namespace

void CardFaultsTest::symbolicLinkOnTheCard_data()
{
    QTest::addColumn<QString>("link"); // on the card, into a folder outside it
    QTest::addColumn<QString>("target"); // below that folder

    QTest::newRow("product.id") << "product.id"
                                << "product.id";
    QTest::newRow("Shoalmap") << "Shoalmap"
                              << "";
    QTest::newRow("a folder on the way") << "Shoalmap/merrow"
                                         << "merrow";
    QTest::newRow("a chart file") << "Shoalmap/merrow/merrow_hd.shm"
                                  << "merrow/merrow_hd.shm";
    QTest::newRow("lakes") << "lakes"
                           << "lakes";
    QTest::newRow("the lake list") << "lakes/lakelist.txt"
                                   << "lakes/lakelist.txt";
    QTest::newRow("the previous lake list") << "lakes/lakelist_tmp.txt"
                                            << "lakes/lakelist_tmp.txt";
}

// A symbolic link where the download writes ends the product with a message that
// names it; nothing outside the card changes, nor the card's own files.
void CardFaultsTest::symbolicLinkOnTheCard()
{
    QFETCH(QString, link);
    QFETCH(QString, target);

    CardFolder folder;
    const Card card(folder.folder());
    QTemporaryDir outside;
    // Outside: files of every name the download would write through the link.
    for (const QString &name :
         {QStringLiteral("product.id"), QStringLiteral("merrow/merrow_hd.shm"),
          QStringLiteral("merrow/merrow_hd.idx"), QStringLiteral("lakes/lakelist.txt"),
          QStringLiteral("lakes/lakelist_tmp.txt")}) {
        QVERIFY(Card(outside.path()).write(name, "outside: " + name.toUtf8() + '\n'));
    }
    if (!link.startsWith(QLatin1String("lakes")))
        QVERIFY(card.write(L, "Old Lake\n"));
    QVERIFY(QDir().mkpath(QFileInfo(card.path(link)).absolutePath()));
    QVERIFY(QFile::link(target.isEmpty() ? outside.path() : outside.path() + '/' + target,
                        card.path(link)));
    const QMap<QString, QByteArray> outsideBefore = snapshot(outside.path());
    const QMap<QString, QByteArray> cardBefore = snapshot(card.root());

    DownloadWindow window(m_session, *m_boxes);
    window.chooseCard(card.root());
    QVERIFY(window.tick(Merrow));
    QVERIFY(window.run());

    QCOMPARE(shownTexts(), QStringList {m_texts.E_SYMBOLIC_LINK(link)});
    QVERIFY2(window.unusableReason().isEmpty(), qPrintable(window.unusableReason()));
    QCOMPARE(snapshot(outside.path()), outsideBefore);
    QCOMPARE(snapshot(card.root()), cardBefore);
}

void CardFaultsTest::pipeOnTheCard_data()
{
    QTest::addColumn<QString>("pipe");
    QTest::newRow("ENCRYPT.TXT") << "ENCRYPT.TXT";
    QTest::newRow("product.id") << "product.id";
    QTest::newRow("the lake list") << "lakes/lakelist.txt";
}

// A FIFO where the card's own files belong is refused at once with a message: the
// window never waits for the other end of the pipe.
void CardFaultsTest::pipeOnTheCard()
{
    QFETCH(QString, pipe);
    CardFolder folder;
    const Card card(folder.folder());
    QVERIFY(QDir().mkpath(QFileInfo(card.path(pipe)).absolutePath()));
    if (pipe == QLatin1String("ENCRYPT.TXT"))
        QVERIFY(QFile::remove(card.path(pipe)));
    QCOMPARE(::mkfifo(QFile::encodeName(card.path(pipe)).constData(), 0600), 0);

    DownloadWindow window(m_session, *m_boxes);
    QVERIFY(window.tick(Merrow));
    window.chooseCard(card.root());
    if (pipe == QLatin1String("ENCRYPT.TXT")) {
        QCOMPARE(shownTexts(), QStringList {QLatin1String(m_texts.ENCRYPT_FILE_INVALID)});
        QVERIFY(!window.downloadButton()->isEnabled());
        QVERIFY(m_session.user().cardPath.isEmpty());
        // The window answers: another card can be chosen at once.
        CardFolder other;
        m_boxes->clear();
        window.chooseCard(other.folder());
        QCOMPARE(m_boxes->count(), 0);
        QVERIFY(window.downloadButton()->isEnabled());
        return;
    }
    QCOMPARE(m_boxes->count(), 0);
    QVERIFY(window.run());
    QCOMPARE(shownTexts(), QStringList {m_texts.E_NOT_A_FILE(pipe)});
    QVERIFY2(window.unusableReason().isEmpty(), qPrintable(window.unusableReason()));
    QVERIFY(!card.exists(QStringLiteral("Shoalmap")));
    QVERIFY(!QFileInfo(card.path(pipe)).isFile());
}

int main(int argc, char *argv[])
{
    // Before any thread exists, so that every thread shares the private mounts.
    SmallVolume::enterPrivateMountNamespace();
    QApplication application(argc, argv);
    CardFaultsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CardFaults.moc"
