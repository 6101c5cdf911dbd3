// The card's lake list: moved aside before a product, merged after it, put back
// when the product does not finish.
#include "CardFolder.h"

#include "download/LakeList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

QTEST_GUILESS_MAIN(LakeListTest)
#include "tst_LakeList.moc"
