// The card rules, product.id and where product files land.
#include "CardFolder.h"

#include "download/CardLayout.h"
#include "model/Parser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Checks CardLayout against a fresh CardFolder in each test that needs a card, most of them driven
// by tables. The `_data` slots hold paths or card contents with the expected answer, and the
// matching test builds the card, asks CardLayout and compares. The tests share just `m_users`,
// which initTestCase() fills before the first of them runs.
class CardLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rules_data();
    void rules();
    void layersReadInFileOrder();
    void productIdReplacedWhole();
    void placement_data();
    void placement();
    void fileChecks_data();
    void fileChecks();
    void displayPathIsPrintable_data();
    void displayPathIsPrintable();
    void ownFileProblems_data();
    void ownFileProblems();
    void productIdNeverWrittenThroughALink();

private:
    // Needed to build a Parser, which the tests that read product.id pass to CardLayout.
    QVector<user_ptr> m_users;
};

void CardLayoutTest::initTestCase()
{
    // Registers the compiled-in resources by hand; Qt needs this when they are linked in from a
    // static library, where the linker may drop their own initialiser.
    Q_INIT_RESOURCE(resources);
    m_users = {user_ptr(new UserDetails)};
}

void CardLayoutTest::rules_data()
{
    QTest::addColumn<bool>("shoalmap");
    QTest::addColumn<QByteArray>("productId"); // null: no product.id on the card
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("layerType");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QStringList>("lakes");

    // Verdicts travel as int, since a table column needs a type known to QMetaType, and a failing
    // comparison can then print the values.
    const auto fits = int(CardLayout::Verdict::Fits);
    const auto otherGroups = int(CardLayout::Verdict::OtherGroups);
    const auto blank = int(CardLayout::Verdict::NeedsBlankCard);
    const QByteArray twoOfG1 =
        CardFolder::productId({{"G1", "L1", "Lake One"}, {"G1", "L2", "Lake Two"}});
    const QByteArray oneOfG2 = CardFolder::productId({{"G2", "L9", "Nine Lake"}});

    QTest::newRow("blank card") << false << QByteArray() << "G1"
                                << "2D" << fits << QStringList();
    // A Shoalmap folder alone does not restrict the card: without a product.id there are no groups
    // to compare with, so even AC fits.
    QTest::newRow("Shoalmap without product.id takes anything") << true << QByteArray() << "G7"
                                                                << "AC" << fits << QStringList();
    QTest::newRow("same group") << true << twoOfG1 << "G1"
                                << "2D" << fits << QStringList {"Lake One", "Lake Two"};
    QTest::newRow("other group, two lakes")
        << true << twoOfG1 << "G3"
        << "2D" << otherGroups << QStringList {"Lake One", "Lake Two"};
    QTest::newRow("other group, one lake") << true << oneOfG2 << "G1"
                                           << "SS" << otherGroups << QStringList {"Nine Lake"};
    // The group "g2" does not match the card's "G2", so an id that differs just in case counts as
    // another group.
    QTest::newRow("group compared with case") << true << oneOfG2 << "g2"
                                              << "2D" << otherGroups << QStringList {"Nine Lake"};
    // A product.id that cannot be parsed is not treated as absent: the card is refused as
    // OtherGroups, with no lake names to show.
    QTest::newRow("product.id not JSON") << true << QByteArray("not json") << "G1"
                                         << "2D" << otherGroups << QStringList();
    // The group matches here (G2 on both sides), yet AC still needs a blank card: the existing
    // product.id decides, not the group.
    QTest::newRow("AC onto a card with product.id") << false << oneOfG2 << "G2"
                                                    << "AC" << blank << QStringList();
    // The layer type ignores case, unlike the group id.
    QTest::newRow("ac in lower case") << false << oneOfG2 << "G2"
                                      << "ac" << blank << QStringList();
    QTest::newRow("AC onto a blank card") << false << QByteArray() << "G2"
                                          << "AC" << fits << QStringList();
    // Without a Shoalmap folder the groups are not compared, so G1 fits beside G2. The lake list
    // stays empty too, although product.id names "Nine Lake".
    QTest::newRow("2D onto a card with product.id") << false << oneOfG2 << "G1"
                                                    << "2D" << fits << QStringList();
}

void CardLayoutTest::rules()
{
    QFETCH(bool, shoalmap);
    QFETCH(QByteArray, productId);
    QFETCH(QString, group);
    QFETCH(QString, layerType);
    QFETCH(int, verdict);
    QFETCH(QStringList, lakes);

    CardFolder card;
    if (shoalmap)
        QVERIFY(card.makeFolder(QStringLiteral("Shoalmap")));
    // Null and empty differ: a null array leaves the card without a product.id, while an empty one
    // would create an empty file.
    if (!productId.isNull())
        QVERIFY(card.write(QStringLiteral("product.id"), productId));
    ProductDetails product;
    product.LakeGroupID = group;
    product.layer_type = layerType;

    const Parser parser(m_users);
    const CardLayout::Check check = CardLayout(card.cardPath()).check(product, parser);
    QCOMPARE(int(check.verdict), verdict);
    // multiProductCard follows the presence of the Shoalmap folder, not the number of products: it
    // is true for a Shoalmap folder without a product.id as well.
    QCOMPARE(check.multiProductCard, shoalmap);
    QCOMPARE(check.content.lakeNames, lakes);
}

void CardLayoutTest::layersReadInFileOrder()
{
    CardFolder card;
    // The first and third layers are the same and the groups are out of order, so sorting or
    // dropping duplicates would show. The three lists run in parallel: index 1 is G2, L1 and A in
    // each of them.
    QVERIFY(card.write(
        QStringLiteral("product.id"),
        CardFolder::productId({{"G1", "L2", "B"}, {"G2", "L1", "A"}, {"G1", "L2", "B"}})));
    const CardLayout::CardContent content =
        CardLayout(card.cardPath()).readProductId(Parser(m_users));
    QVERIFY(content.opened);
    QCOMPARE(content.groupIds, (QStringList {"G1", "G2", "G1"}));
    QCOMPARE(content.layerIds, (QStringList {"L2", "L1", "L2"}));
    QCOMPARE(content.lakeNames, (QStringList {"B", "A", "B"}));
}

void CardLayoutTest::productIdReplacedWhole()
{
    CardFolder card;
    const CardLayout layout(card.cardPath());
    // Longer than the new text, so a write that did not replace the whole file would leave some of
    // the "x" bytes behind.
    QVERIFY(card.write(QStringLiteral("product.id"), QByteArray(10000, 'x')));
    QVERIFY(layout.writeProductId("{\"features\":[]}"));
    QCOMPARE(card.read(QStringLiteral("product.id")), QByteArray("{\"features\":[]}"));
    // Nothing but the file itself is left (no temporary copy).
    QCOMPARE(card.files(), (QStringList {"ENCRYPT.TXT", "product.id"}));
}

// For rows that are not on the card, `destination` stays empty and is not compared.
void CardLayoutTest::placement_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("onCard");
    QTest::addColumn<QString>("destination"); // relative to the card, with a trailing "/"

    QTest::newRow("top level") << ""
                               << "a.bin" << true << "";
    QTest::newRow("nested") << "Shoalmap/G1"
                            << "a.bin" << true << "Shoalmap/G1/";
    // A leading "/" means the card's root, not the root of the file system.
    QTest::newRow("leading slash stays on the card") << "/Shoalmap"
                                                     << "a.bin" << true << "Shoalmap/";
    // "x/.." cancels out, leaving "Shoalmap/y/": the expected destination is the cleaned path, not
    // the text as given.
    QTest::newRow("inner dot-dot that stays inside") << "Shoalmap/x/../y"
                                                     << "a.bin" << true << "Shoalmap/y/";
    QTest::newRow("climbs out") << "../outside"
                                << "a.bin" << false << "";
    QTest::newRow("climbs out after a folder") << "Shoalmap/../../x"
                                               << "a.bin" << false << "";
    // The leading "/" does not stop the climb at the card's root; the path is refused, not cut
    // back to "etc".
    QTest::newRow("absolute climbing") << "/../../etc"
                                       << "passwd" << false << "";
    // "Shoalmap/.." would be the card folder itself, which is not outside, but a file name must
    // name a file.
    QTest::newRow("name is dot-dot") << "Shoalmap"
                                     << ".." << false << "";
    QTest::newRow("name is empty") << "Shoalmap"
                                   << "" << false << "";
}

void CardLayoutTest::placement()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, onCard);
    QFETCH(QString, destination);

    CardFolder card;
    // None of the row's folders is created first, so the answer must not depend on whether they
    // exist.
    const CardLayout layout(card.cardPath());
    FileDetails file;
    file.folder = folder;
    file.name = name;
    QCOMPARE(layout.isOnCard(file), onCard);
    if (onCard)
        QCOMPARE(layout.destinationFolder(file), card.cardPath() + destination);
}

void CardLayoutTest::fileChecks_data()
{
    QTest::addColumn<QString>("path"); // as the server names it
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("check");

    // The verdicts also have an order that some rows rely on: a path with more than one thing
    // wrong gets a single verdict.
    const auto fits = int(CardLayout::FileCheck::Fits);
    const auto badName = int(CardLayout::FileCheck::BadName);
    const auto outside = int(CardLayout::FileCheck::OutsideCard);
    const auto own = int(CardLayout::FileCheck::CardOwnFile);
    const auto badSize = int(CardLayout::FileCheck::BadSize);
    QTest::newRow("a chart file") << "Shoalmap/merrow/merrow_hd.shm" << qint64(10) << fits;
    // The current lake list may be delivered by the server, while the previous one,
    // lakelist_tmp.txt, belongs to the card and is refused below.
    QTest::newRow("the product's lake list") << "lakes/lakelist.txt" << qint64(10) << fits;
    QTest::newRow("an empty file") << "Shoalmap/empty.bin" << qint64(0) << fits;
    // Own names are protected at their own place on the card, not wherever the name occurs.
    QTest::newRow("a name like an own file, deeper") << "Shoalmap/ENCRYPT.TXT" << qint64(1) << fits;
    QTest::newRow("ENCRYPT.TXT") << "ENCRYPT.TXT" << qint64(1) << own;
    // FAT, the usual file system of memory cards, ignores case, so "encrypt.txt" would overwrite
    // ENCRYPT.TXT there. The same holds for a trailing dot, which Windows drops from a name.
    QTest::newRow("encrypt.txt in lower case") << "encrypt.txt" << qint64(1) << own;
    QTest::newRow("ENCRYPT.TXT with a trailing dot") << "ENCRYPT.TXT." << qint64(1) << own;
    QTest::newRow("ENCRYPT.TXT after a leading slash") << "/ENCRYPT.TXT" << qint64(1) << own;
    // The path is cleaned before it is compared with the own names, otherwise the detour would
    // hide the match.
    QTest::newRow("ENCRYPT.TXT through a folder and back")
        << "Shoalmap/../ENCRYPT.TXT" << qint64(1) << own;
    QTest::newRow("product.id") << "product.id" << qint64(1) << own;
    QTest::newRow("PRODUCT.ID") << "PRODUCT.ID" << qint64(1) << own;
    QTest::newRow("the previous lake list") << "lakes/lakelist_tmp.txt" << qint64(1) << own;
    QTest::newRow("the previous lake list, other case")
        << "Lakes/LakeList_Tmp.txt" << qint64(1) << own;
    QTest::newRow("the writability probe") << "hyidi3b3.a6t" << qint64(0) << own;
    // The file name is harmless, but its folder would take the place of product.id, so the leading
    // parts of a path count too.
    QTest::newRow("a folder in product.id's place") << "product.id/x.bin" << qint64(1) << own;
    QTest::newRow("a NUL") << QStringLiteral("Shoalmap/a") + QChar(0) + QStringLiteral("b")
                           << qint64(1) << badName;
    // The literal is split because "\x01b" would be read as the single character 0x1B, "b" being a
    // hex digit.
    QTest::newRow("a control character") << "Shoalmap/a\x01"
                                            "b"
                                         << qint64(1) << badName;
    QTest::newRow("a line break in a folder") << "Shoal\nmap/a.bin" << qint64(1) << badName;
    QTest::newRow("DEL") << "a\x7f" << qint64(1) << badName;
    // A backslash separates folders on Windows, so it is refused as a bad name before the question
    // of leaving the card comes up.
    QTest::newRow("a backslash") << "..\\..\\x.bin" << qint64(1) << badName;
    QTest::newRow("climbs out") << "../x.bin" << qint64(1) << outside;
    QTest::newRow("a negative size") << "Shoalmap/a.bin" << qint64(-1) << badSize;
    // The own-file check comes before the size check; swapping them would turn this verdict into
    // BadSize.
    QTest::newRow("a negative size on an own file") << "product.id" << qint64(-5) << own;
    QTest::newRow("non-ASCII is fine")
        << QStringLiteral("Shoalmap/S\u00f8nder \u00c5/a.bin") << qint64(1) << fits;
}

void CardLayoutTest::fileChecks()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(int, check);

    CardFolder card;
    FileDetails file;
    // The last part becomes the name and the rest the folder: "Shoalmap/../ENCRYPT.TXT" gives
    // "Shoalmap/.." and "ENCRYPT.TXT".
    QStringList parts = path.split('/');
    file.name = parts.takeLast();
    file.folder = parts.join('/');
    file.size = size;
    QCOMPARE(int(CardLayout(card.cardPath()).checkFile(file)), check);
}

void CardLayoutTest::displayPathIsPrintable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "Shoalmap/a.bin"
                           << "Shoalmap/a.bin";
    QTest::newRow("a NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "a\\x00b";
    // Each control character becomes "\x" and two upper-case hex digits. The literal is split
    // before "b" so that it is not read as part of the escape.
    QTest::newRow("control characters") << "a\x01\x1f\x7f"
                                           "b"
                                        << "a\\x01\\x1F\\x7Fb";
    QTest::newRow("a line break") << "a\nb"
                                  << "a\\x0Ab";
    QTest::newRow("a backslash stays") << "a\\b"
                                       << "a\\b";
    QTest::newRow("a direction override") << QStringLiteral("a\u202Eb") << "a\\u202Eb";
    // The emoji is a surrogate pair in a QString; testing its two halves separately could escape a
    // character that is printable as a whole.
    QTest::newRow("letters and an emoji")
        << QStringLiteral("S\u00f8 \U0001F41F") << QStringLiteral("S\u00f8 \U0001F41F");
}

void CardLayoutTest::displayPathIsPrintable()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    FileDetails file;
    QStringList parts = path.split('/');
    file.name = parts.takeLast();
    file.folder = parts.join('/');
    QCOMPARE(CardLayout::displayPath(file), shown);
}

void CardLayoutTest::ownFileProblems_data()
{
    QTest::addColumn<QString>("entry"); // what is put on the card
    QTest::addColumn<QString>("kind"); // "link", "folder", "fifo", "file"
    QTest::addColumn<QString>("path"); // the problem named; null: none
    QTest::addColumn<bool>("link");

    QTest::newRow("nothing wrong") << "lakes/lakelist.txt"
                                   << "file" << QString() << false;
    QTest::newRow("product.id a link") << "product.id"
                                       << "link"
                                       << "product.id" << true;
    // The problem names the linked folder, not the list below it, as the folder is the first part
    // of the path that is wrong.
    QTest::newRow("lakes a link") << "lakes"
                                  << "link"
                                  << "lakes" << true;
    QTest::newRow("the lake list a link") << "lakes/lakelist.txt"
                                          << "link"
                                          << "lakes/lakelist.txt" << true;
    QTest::newRow("the previous list a link") << "lakes/lakelist_tmp.txt"
                                              << "link"
                                              << "lakes/lakelist_tmp.txt" << true;
    QTest::newRow("product.id a folder") << "product.id"
                                         << "folder"
                                         << "product.id" << false;
    QTest::newRow("product.id a FIFO") << "product.id"
                                       << "fifo"
                                       << "product.id" << false;
    QTest::newRow("the lake list a FIFO") << "lakes/lakelist.txt"
                                          << "fifo"
                                          << "lakes/lakelist.txt" << false;
    // A plain file in the folder's place is also a problem, since no lake list could be written
    // below it.
    QTest::newRow("lakes a file") << "lakes"
                                  << "file"
                                  << "lakes" << false;
}

void CardLayoutTest::ownFileProblems()
{
    QFETCH(QString, entry);
    QFETCH(QString, kind);
    QFETCH(QString, path);
    QFETCH(bool, link);

    CardFolder card;
    QTemporaryDir outside;
    // QFile::link() and mkfifo() do not create parent folders, so "lakes" has to exist before
    // "lakes/lakelist.txt" is placed in it.
    QVERIFY(QDir().mkpath(QFileInfo(card.path(entry)).absolutePath()));
    // The links point to a folder that exists, yet product.id is expected as a link and not as a
    // folder: the link is recognised before its target's type matters.
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(outside.path(), card.path(entry)));
    else if (kind == QLatin1String("folder"))
        QVERIFY(card.makeFolder(entry));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(card.path(entry)).constData(), 0600), 0);
    else
        QVERIFY(card.write(entry, "Lake\n"));

    const CardLayout::OwnFileProblem problem = CardLayout(card.cardPath()).ownFileProblem();
    QCOMPARE(problem.path, path);
    QCOMPARE(problem.link, link);
}

void CardLayoutTest::productIdNeverWrittenThroughALink()
{
    CardFolder card;
    QTemporaryDir outside;
    const QString victim = outside.path() + QStringLiteral("/victim.id");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("outside") == 7);
    file.close();
    QVERIFY(QFile::link(victim, card.path(QStringLiteral("product.id"))));

    const CardLayout layout(card.cardPath());
    QString link;
    // On refusal the out-parameter receives the link's path relative to the card, as the next
    // comparison shows.
    QVERIFY(!layout.writeProductId("{\"features\":[]}", &link));
    QCOMPARE(link, QStringLiteral("product.id"));
    // Opening the victim by its real path checks the content outside directly, without going
    // through the link.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("outside"));
    // The link is left in place as well: the write neither follows it nor replaces it with a
    // regular file.
    QVERIFY(QFileInfo(card.path(QStringLiteral("product.id"))).isSymLink());
    // Read back neither: the link names no layer of this card.
    const CardLayout::CardContent content = layout.readProductId(Parser(m_users));
    QVERIFY(!content.opened);
    QCOMPARE(content.link, QStringLiteral("product.id"));
}

QTEST_GUILESS_MAIN(CardLayoutTest)
#include "tst_CardLayout.moc"
