// The card's lake list: moved aside before a product, merged after it, put back
// when the product does not finish.
#include "CardFolder.h"
#include "FileSizeLimit.h"

#include "download/LakeList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QString L = QStringLiteral("lakes/lakelist.txt");
const QString T = QStringLiteral("lakes/lakelist_tmp.txt");
const QStringList absent {QStringLiteral("<absent>")};

// Writes a list, or leaves the file away for the marker list `absent`.
void put(const CardFolder &card, const QString &relative, const QStringList &lines)
{
    if (lines != absent)
        QVERIFY(card.writeLines(relative, lines));
}

QStringList get(const CardFolder &card, const QString &relative)
{
    return card.exists(relative) ? card.readLines(relative) : absent;
}

// A file of `size` bytes that takes no room: `head`, then zeros.
bool writeSparse(const CardFolder &card, const QString &relative, const QByteArray &head,
                 qint64 size)
{
    if (!card.write(relative, head))
        return false;
    QFile file(card.path(relative));
    return file.resize(size);
}

QByteArray tail(const CardFolder &card, const QString &relative, qint64 bytes)
{
    QFile file(card.path(relative));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(qMax<qint64>(0, file.size() - bytes)))
        return QByteArray();
    return file.readAll();
}

// A file that exists but cannot be opened by anyone, root included: a socket.
class SocketFile
{
public:
    explicit SocketFile(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || size_t(name.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~SocketFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isBound() const { return m_bound; }

private:
    int m_fd = -1;
    bool m_bound = false;
};
} // namespace

class LakeListTest : public QObject
{
    Q_OBJECT

private slots:
    void merge_data();
    void merge();
    void restore_data();
    void restore();
    void unreadableNewListKeepsPrevious();
    void linksAreLeftAlone_data();
    void linksAreLeftAlone();
    void mergesBytes_data();
    void mergesBytes();
    void unreadablePreviousListIsKept();
    void failedWriteKeepsBothLists_data();
    void failedWriteKeepsBothLists();
    void largePreviousListGetsNewEntriesAppended();
    void largeProductListIsLeftBesideThePrevious();
};

void LakeListTest::merge_data()
{
    QTest::addColumn<QStringList>("cardList"); // on the card before the product
    QTest::addColumn<QStringList>("leftPrevious"); // a previous list left by an unfinished product
    QTest::addColumn<QStringList>("productList"); // what the product's files bring
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<QStringList>("result");

    QTest::newRow("merged, new entries compared ignoring case")
        << QStringList {"A", "B"} << absent << QStringList {"b", "C"} << true
        << QStringList {"A", "B", "C"};
    QTest::newRow("duplicates and empty lines of the previous list kept")
        << QStringList {"A", "", "A"} << absent << QStringList {"a", "D", "", "D"} << true
        << QStringList {"A", "", "A", "D"};
    QTest::newRow("empty previous list leaves the new one")
        << QStringList {} << absent << QStringList {"X", "x"} << true << QStringList {"X", "x"};
    QTest::newRow("product without a list restores the previous one")
        << QStringList {"A", "B"} << absent << absent << true << QStringList {"A", "B"};
    QTest::newRow("no list on the card: nothing to merge")
        << absent << absent << QStringList {"N"} << false << QStringList {"N"};
    QTest::newRow("previous list left by an unfinished product is used")
        << QStringList {"half"} << QStringList {"A"} << QStringList {"B"} << true
        << QStringList {"A", "B"};
    // Every ASCII letter, first and last included, on either side.
    QTest::newRow("every letter compares without case")
        << QStringList {"ABCDEFGHIJKLM", "nopqrstuvwxyz", "Zander Pond"} << absent
        << QStringList {"abcdefghijklm", "NOPQRSTUVWXYZ", "zANDER pOND", "Yellow Lake"} << true
        << QStringList {"ABCDEFGHIJKLM", "nopqrstuvwxyz", "Zander Pond", "Yellow Lake"};
    // The characters just beside the capitals ('@' before A, '[' after Z) are no
    // letters: they are not the characters 32 places on ('`', '{').
    QTest::newRow("characters beside the letters keep their case")
        << QStringList {"@", "["} << absent << QStringList {"`", "{", "@"} << true
        << QStringList {"@", "[", "`", "{"};
}

void LakeListTest::merge()
{
    QFETCH(QStringList, cardList);
    QFETCH(QStringList, leftPrevious);
    QFETCH(QStringList, productList);
    QFETCH(bool, prepared);
    QFETCH(QStringList, result);

    CardFolder card;
    put(card, L, cardList);
    put(card, T, leftPrevious);
    LakeList list(card.cardPath());
    QCOMPARE(list.prepare(), prepared);
    if (prepared)
        QVERIFY(card.exists(T));

    // The product's files arrive: its list replaces whatever is under L.
    if (productList != absent)
        put(card, L, productList);
    list.merge();

    QCOMPARE(get(card, L), result);
    QVERIFY(!card.exists(T));
}

void LakeListTest::restore_data()
{
    QTest::addColumn<QStringList>("cardList");
    QTest::addColumn<QStringList>("productList"); // what arrived before the product stopped
    QTest::addColumn<QStringList>("result");

    QTest::newRow("stopped before its list came")
        << QStringList {"A", "B"} << absent << QStringList {"A", "B"};
    QTest::newRow("stopped after its list came")
        << QStringList {"A", "B"} << QStringList {"C"} << QStringList {"A", "B"};
    QTest::newRow("card without a list") << absent << QStringList {"C"} << QStringList {"C"};
}

void LakeListTest::restore()
{
    QFETCH(QStringList, cardList);
    QFETCH(QStringList, productList);
    QFETCH(QStringList, result);

    CardFolder card;
    put(card, L, cardList);
    LakeList list(card.cardPath());
    list.prepare();
    if (productList != absent)
        put(card, L, productList);
    list.restore();
    QCOMPARE(get(card, L), result);
    QVERIFY(!card.exists(T));
    list.merge(); // nothing left to do
    QCOMPARE(get(card, L), result);
}

void LakeListTest::unreadableNewListKeepsPrevious()
{
    CardFolder card;
    put(card, L, {"A"});
    LakeList list(card.cardPath());
    QVERIFY(list.prepare());
    // A folder where the product's list should be: it cannot be read, so the
    // previous list must survive for the next product.
    QVERIFY(card.makeFolder(L));
    list.merge();
    QCOMPARE(card.readLines(T), QStringList {"A"});
}

void LakeListTest::linksAreLeftAlone_data()
{
    QTest::addColumn<QString>("link"); // on the card, to the same entry outside
    QTest::newRow("the folder") << "lakes";
    QTest::newRow("the list") << "lakes/lakelist.txt";
    QTest::newRow("the previous list") << "lakes/lakelist_tmp.txt";
}

// A list reached through a symbolic link is neither moved, read, merged nor
// restored: what the link points to never changes.
void LakeListTest::linksAreLeftAlone()
{
    QFETCH(QString, link);
    CardFolder card;
    QTemporaryDir outside;
    const QString target = outside.path() + '/' + link;
    QVERIFY(QDir().mkpath(outside.path() + QStringLiteral("/lakes")));
    for (const QString &name : {L, T}) {
        QFile file(outside.path() + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("Outside\n") == 8);
    }
    QVERIFY(QDir().mkpath(QFileInfo(card.path(link)).absolutePath()));
    QVERIFY(QFile::link(target, card.path(link)));

    LakeList list(card.cardPath());
    QVERIFY(!list.prepare());
    list.merge();
    list.restore();

    for (const QString &name : {L, T}) {
        QFile file(outside.path() + '/' + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("Outside\n"));
    }
    QVERIFY(QFileInfo(card.path(link)).isSymLink());
}

void LakeListTest::mergesBytes_data()
{
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QByteArray>("merged");

    // Entries are bytes in any encoding; only ASCII letters compare without case.
    QTest::newRow("CRLF and a Latin-1 entry kept")
        << QByteArray("Caf\xe9\r\nLake One\r\n") << QByteArray("lake one\r\nCAF\xe9\r\nCaf\xc9\r\n")
        << QByteArray("Caf\xe9\r\nLake One\r\nCaf\xc9\r\n");
    QTest::newRow("UTF-8 and other bytes side by side")
        << QByteArray("\xc3\x89tang\r\n") << QByteArray("\xc3\xa9tang\r\n\xff\xfe\r\n")
        << QByteArray("\xc3\x89tang\r\n\xc3\xa9tang\r\n\xff\xfe\r\n");
    QTest::newRow("previous list without a final line break")
        << QByteArray("A\r\nB") << QByteArray("C\r\n") << QByteArray("A\r\nB\r\nC\r\n");
    QTest::newRow("added entries end as the product's list ends its lines")
        << QByteArray("A\r\n") << QByteArray("B\nC\n") << QByteArray("A\r\nB\nC\n");
    QTest::newRow("a product list without line breaks: the previous list's ending")
        << QByteArray("A\n") << QByteArray("B") << QByteArray("A\nB\n");
    QTest::newRow("neither list ends a line: CRLF, the plotter's own")
        << QByteArray("A") << QByteArray("B") << QByteArray("A\r\nB\r\n");
    QTest::newRow("nothing new: the previous list byte for byte")
        << QByteArray("A\r\nb \r\nc") << QByteArray("B \r\na\r\nC\n") << QByteArray("A\r\nb \r\nc");
    QTest::newRow("an entry repeated in the product's list is added once")
        << QByteArray("A\r\n") << QByteArray("B\r\nb\r\nB\r\n") << QByteArray("A\r\nB\r\n");
    QTest::newRow("NUL bytes and a lone CR belong to the entry")
        << QByteArray("A\0\r\n", 4) << QByteArray("a\0\r\nB\rC\r\n", 9)
        << QByteArray("A\0\r\nB\rC\r\n", 9);
}

void LakeListTest::mergesBytes()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, product);
    QFETCH(QByteArray, merged);

    CardFolder card;
    QVERIFY(card.write(L, previous));
    LakeList list(card.cardPath());
    QVERIFY(list.prepare());
    QVERIFY(card.write(L, product));
    list.merge();
    QCOMPARE(card.read(L), merged);
    QVERIFY(!card.exists(T));
}

void LakeListTest::unreadablePreviousListIsKept()
{
    CardFolder card;
    QVERIFY(card.makeFolder("lakes"));
    // The set-aside list of an earlier product, which cannot be opened.
    const SocketFile previous(card.path(T));
    QVERIFY(previous.isBound());
    LakeList list(card.cardPath());
    QVERIFY(list.prepare());
    QVERIFY(card.write(L, "New Lake\r\n"));
    list.merge();
    QVERIFY(QFileInfo(card.path(T)).exists()); // for a later product to merge
    QCOMPARE(card.read(L), QByteArray("New Lake\r\n"));
}

void LakeListTest::failedWriteKeepsBothLists_data()
{
    QTest::addColumn<qint64>("previousSize"); // the previous list: "Old Lake\r\n", then zeros
    QTest::addColumn<qint64>("limit"); // the largest file size this process may write

    QTest::newRow("merged list written whole") << qint64(4096) << qint64(1024);
    QTest::newRow("large list appended in place")
        << LakeList::MaxListSize + 1 << LakeList::MaxListSize + 4;
}

void LakeListTest::failedWriteKeepsBothLists()
{
    QFETCH(qint64, previousSize);
    QFETCH(qint64, limit);

    CardFolder card;
    QVERIFY(writeSparse(card, L, "Old Lake\r\n", previousSize));
    LakeList list(card.cardPath());
    QVERIFY(list.prepare());
    QVERIFY(card.write(L, "New Lake\r\n"));
    {
        // The card is full: the merged list cannot be written.
        const FileSizeLimit full(static_cast<rlim_t>(limit));
        list.merge();
    }
    QCOMPARE(card.read(L), QByteArray("New Lake\r\n"));
    QVERIFY(card.exists(T));
    QCOMPARE(QFileInfo(card.path(T)).size(), previousSize);
    QCOMPARE(tail(card, T, 4), QByteArray(4, '\0'));
    QCOMPARE(card.files(), (QStringList {"ENCRYPT.TXT", L, T}));

    // The next product merges the previous list, which lost nothing.
    LakeList next(card.cardPath());
    QVERIFY(next.prepare());
    QVERIFY(card.write(L, "Other Lake\r\n"));
    next.merge();
    QCOMPARE(QFileInfo(card.path(L)).size(), previousSize + 2 + 12);
    QCOMPARE(tail(card, L, 14), QByteArray("\r\nOther Lake\r\n"));
    QVERIFY(!card.exists(T));
}

void LakeListTest::largePreviousListGetsNewEntriesAppended()
{
    // Larger than a list is ever read whole: read piece by piece, and the new
    // entries go to its end, so the product's lakes are not lost.
    const qint64 size = 3 * LakeList::MaxListSize;
    CardFolder card;
    QVERIFY(writeSparse(card, L, "Old Lake\r\n", size));
    LakeList list(card.cardPath());
    QVERIFY(list.prepare());
    QVERIFY(card.write(L, "old lake\r\nNew Lake\r\n"));
    list.merge();
    QVERIFY(!card.exists(T));
    QCOMPARE(QFileInfo(card.path(L)).size(), size + 2 + 10);
    QCOMPARE(card.read(L).left(10), QByteArray("Old Lake\r\n"));
    QCOMPARE(tail(card, L, 13), QByteArray("\0\r\nNew Lake\r\n", 13));
}

void LakeListTest::largeProductListIsLeftBesideThePrevious()
{
    // A product's list too large to be read whole is not merged: the product's
    // lakes stay in the list, and the previous list stays for the next product.
    CardFolder card;
    QVERIFY(card.write(L, "Old Lake\r\n"));
    LakeList list(card.cardPath());
    QVERIFY(list.prepare());
    QVERIFY(writeSparse(card, L, "New Lake\r\n", LakeList::MaxListSize + 1));
    list.merge();
    QCOMPARE(QFileInfo(card.path(L)).size(), LakeList::MaxListSize + 1);
    QCOMPARE(card.read(T), QByteArray("Old Lake\r\n"));
}

QTEST_GUILESS_MAIN(LakeListTest)
#include "tst_LakeList.moc"
