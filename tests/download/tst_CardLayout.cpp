// The card rules, product.id and where product files land.
#include "CardFolder.h"

#include "download/CardLayout.h"
#include "model/Parser.h"

#include <QTest>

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

private:
    QVector<user_ptr> m_users;
};

void CardLayoutTest::initTestCase()
{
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

    const auto fits = int(CardLayout::Verdict::Fits);
    const auto otherGroups = int(CardLayout::Verdict::OtherGroups);
    const auto blank = int(CardLayout::Verdict::NeedsBlankCard);
    const QByteArray twoOfG1 =
        CardFolder::productId({{"G1", "L1", "Lake One"}, {"G1", "L2", "Lake Two"}});
    const QByteArray oneOfG2 = CardFolder::productId({{"G2", "L9", "Nine Lake"}});

    QTest::newRow("blank card") << false << QByteArray() << "G1"
                                << "2D" << fits << QStringList();
    QTest::newRow("Shoalmap without product.id takes anything") << true << QByteArray() << "G7"
                                                                << "AC" << fits << QStringList();
    QTest::newRow("same group") << true << twoOfG1 << "G1"
                                << "2D" << fits << QStringList {"Lake One", "Lake Two"};
    QTest::newRow("other group, two lakes")
        << true << twoOfG1 << "G3"
        << "2D" << otherGroups << QStringList {"Lake One", "Lake Two"};
    QTest::newRow("other group, one lake") << true << oneOfG2 << "G1"
                                           << "SS" << otherGroups << QStringList {"Nine Lake"};
    QTest::newRow("group compared with case") << true << oneOfG2 << "g2"
                                              << "2D" << otherGroups << QStringList {"Nine Lake"};
    QTest::newRow("product.id not JSON") << true << QByteArray("not json") << "G1"
                                         << "2D" << otherGroups << QStringList();
    QTest::newRow("AC onto a card with product.id") << false << oneOfG2 << "G2"
                                                    << "AC" << blank << QStringList();
    QTest::newRow("ac in lower case") << false << oneOfG2 << "G2"
                                      << "ac" << blank << QStringList();
    QTest::newRow("AC onto a blank card") << false << QByteArray() << "G2"
                                          << "AC" << fits << QStringList();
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
    if (!productId.isNull())
        QVERIFY(card.write(QStringLiteral("product.id"), productId));
    ProductDetails product;
    product.LakeGroupID = group;
    product.layer_type = layerType;

    const Parser parser(m_users);
    const CardLayout::Check check = CardLayout(card.cardPath()).check(product, parser);
    QCOMPARE(int(check.verdict), verdict);
    QCOMPARE(check.multiProductCard, shoalmap);
    QCOMPARE(check.content.lakeNames, lakes);
}

void CardLayoutTest::layersReadInFileOrder()
{
    CardFolder card;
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
    QVERIFY(card.write(QStringLiteral("product.id"), QByteArray(10000, 'x')));
    QVERIFY(layout.writeProductId("{\"features\":[]}"));
    QCOMPARE(card.read(QStringLiteral("product.id")), QByteArray("{\"features\":[]}"));
    // Nothing but the file itself is left (no temporary copy).
    QCOMPARE(card.files(), (QStringList {"ENCRYPT.TXT", "product.id"}));
}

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
    QTest::newRow("leading slash stays on the card") << "/Shoalmap"
                                                     << "a.bin" << true << "Shoalmap/";
    QTest::newRow("inner dot-dot that stays inside") << "Shoalmap/x/../y"
                                                     << "a.bin" << true << "Shoalmap/y/";
    QTest::newRow("climbs out") << "../outside"
                                << "a.bin" << false << "";
    QTest::newRow("climbs out after a folder") << "Shoalmap/../../x"
                                               << "a.bin" << false << "";
    QTest::newRow("absolute climbing") << "/../../etc"
                                       << "passwd" << false << "";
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
    const CardLayout layout(card.cardPath());
    FileDetails file;
    file.folder = folder;
    file.name = name;
    QCOMPARE(layout.isOnCard(file), onCard);
    if (onCard)
        QCOMPARE(layout.destinationFolder(file), card.cardPath() + destination);
}

QTEST_GUILESS_MAIN(CardLayoutTest)
#include "tst_CardLayout.moc"
