// The product table: filling, the cell widgets, and sorting by the three header
// buttons (order, stability for equal keys, header styles and arrows).

#include "MessageBoxAnswerer.h"
#include "ServiceFixture.h"
#include "UiTestSupport.h"
#include "ui/ColumnOneListItem.h"
#include "ui/ColumnThreeListItem.h"
#include "ui/ColumnTwoListItem.h"
#include "ui/MainWindow.h"
#include "ui/TextFormat.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

class ProductTableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fillSortsByNameAscending();
    void emptyListGivesEmptyTable();
    void cellsShowTheProduct();
    void sortSequences_data();
    void sortSequences();
    void headerShowsSortedColumn();
    void headerActsOnPress();
    void enableSignalForOtherProductChangesNothing();

private:
    void makeWindow(const QVector<product_ptr> &products);
    QPushButton *header(int column) const;
    QTableWidget *table() const
    {
        return window->findChild<QTableWidget *>(QStringLiteral("productTable"));
    }

    ServiceFixture services;
    user_ptr signedIn;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    std::unique_ptr<MainWindow> window;
};

namespace {

// Names, counties and states with ties, an empty county and a mixed fill order.
QVector<product_ptr> lakes()
{
    return {
        makeProduct(1, "Pellow Lake", "", 1, 0, 0, "Stearns", "MN"),
        makeProduct(2, "Birch Lake", "2D", 2, 0, 0, "Cook", "WI"),
        makeProduct(3, "Tallis Lake", "", 3, 0, 0, "Cook", "MN"),
        makeProduct(4, "Orrin Reservoir", "2D", 4, 0, 0, "", "SD"),
        makeProduct(5, "Lake Merrow", "2D", 5, 0, 0, "Itasca", "MN"),
        makeProduct(6, "Dunmore Sound", "AC", 6, 0, 0, "Cook", "ND"),
    };
}

bool sameIcon(const QIcon &icon, const QString &resource)
{
    if (icon.isNull())
        return resource.isEmpty();
    return !resource.isEmpty()
           && icon.pixmap(39, 39).toImage() == QIcon(resource).pixmap(39, 39).toImage();
}

} // namespace

void ProductTableTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    useTestSettings();
    QVERIFY(services.start());
    signedIn = signedInUser(services);
    QVERIFY(signedIn);
}

void ProductTableTest::init()
{
    answerer = std::make_unique<MessageBoxAnswerer>();
}

void ProductTableTest::cleanup()
{
    window.reset();
    answerer.reset();
}

void ProductTableTest::makeWindow(const QVector<product_ptr> &products)
{
    signedIn->products = products;
    window = std::make_unique<MainWindow>(QVector<user_ptr> {signedIn});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QPushButton *ProductTableTest::header(int column) const
{
    static const char *const names[] = {"column1HeaderButton", "column2HeaderButton",
                                        "column3HeaderButton"};
    return window->findChild<QPushButton *>(QLatin1String(names[column]));
}

void ProductTableTest::fillSortsByNameAscending()
{
    makeWindow(lakes());
    QCOMPARE(table()->rowCount(), 6);
    QCOMPARE(table()->columnCount(), 3);
    QCOMPARE(rowNames(*table()), (QStringList {"Birch Lake", "Dunmore Sound", "Lake Merrow",
                                               "Orrin Reservoir", "Pellow Lake", "Tallis Lake"}));
    // The check boxes keep their place in fill order, whatever the row order.
    const QList<MainWindow::SelectableProduct> &entries = window->selectableEntries();
    QCOMPARE(entries.size(), 6);
    for (int i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries.at(i).first->product_id, i + 1);
        QCOMPARE(entries.at(i).second->property("Index").toInt(), i);
    }
    for (int r = 0; r < table()->rowCount(); ++r) {
        auto *third = qobject_cast<ColumnThreeListItem *>(table()->cellWidget(r, 2));
        QVERIFY(third);
        QCOMPARE(third->selectionBox(), entries.at(third->product()->product_id - 1).second);
    }
}

void ProductTableTest::emptyListGivesEmptyTable()
{
    makeWindow({});
    QCOMPARE(table()->rowCount(), 0);
    QVERIFY(window->selectableEntries().isEmpty());
    QVERIFY(header(0)->styleSheet().contains(QLatin1String("font-weight:bold")));
    QVERIFY(sameIcon(header(0)->icon(), QStringLiteral(":/images/arrowUp")));
}

void ProductTableTest::cellsShowTheProduct()
{
    product_ptr lake = makeProduct(7, "Lake Merrow", "2D", 9.1, 0, 0, "Itasca", "MN");
    lake->purchase_date = QStringLiteral("2025/04/12");
    lake->product_description = QStringLiteral(
        "HD contour base map of Lake Merrow with the bays, points and humps of the north shore");
    makeWindow({lake});

    auto *one = qobject_cast<ColumnOneListItem *>(table()->cellWidget(0, 0));
    QVERIFY(one);
    QCOMPARE(one->findChild<QLabel *>("productName")->text(), lake->product_name);
    QCOMPARE(one->findChild<QLabel *>("productDate")->text(), QStringLiteral("2025/04/12"));
    QCOMPARE(one->findChild<QLabel *>("productSize")->text(), QStringLiteral("9.1 MB"));
    QCOMPARE(one->findChild<QLabel *>("productID")->text(), lake->product_description);
    QCOMPARE(one->findChild<QLabel *>("productID")->toolTip(),
             wrapText(lake->product_description, 50));
    QVERIFY(one->findChild<QLabel *>("productID")->toolTip().contains(QLatin1Char('\n')));
    auto *two = qobject_cast<ColumnTwoListItem *>(table()->cellWidget(0, 1));
    QCOMPARE(two->findChild<QLabel *>("countyLabel")->text(), QStringLiteral("Itasca"));
    auto *three = qobject_cast<ColumnThreeListItem *>(table()->cellWidget(0, 2));
    QCOMPARE(three->findChild<QLabel *>("stateLabel")->text(), QStringLiteral("MN"));
    QVERIFY(three->selectionBox());
    QCOMPARE(three->selectionBox()->focusPolicy(), Qt::NoFocus);
}

void ProductTableTest::sortSequences_data()
{
    // Header buttons pressed in turn (0 name, 1 county, 2 state), and the row order.
    QTest::addColumn<QList<int>>("presses");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("name again: descending")
        << QList<int> {0} << QStringList {"Tallis Lake", "Pellow Lake",   "Orrin Reservoir",
                                          "Lake Merrow", "Dunmore Sound", "Birch Lake"};
    QTest::newRow("name twice more: ascending")
        << QList<int> {0, 0} << QStringList {"Birch Lake",      "Dunmore Sound", "Lake Merrow",
                                             "Orrin Reservoir", "Pellow Lake",   "Tallis Lake"};
    // Equal counties keep the order they had (names ascending); the empty county
    // sorts as the empty text it is.
    QTest::newRow("county: ascending, stable")
        << QList<int> {1} << QStringList {"Orrin Reservoir", "Birch Lake",  "Dunmore Sound",
                                          "Tallis Lake",     "Lake Merrow", "Pellow Lake"};
    QTest::newRow("county twice: descending, stable")
        << QList<int> {1, 1} << QStringList {"Pellow Lake",   "Lake Merrow", "Birch Lake",
                                             "Dunmore Sound", "Tallis Lake", "Orrin Reservoir"};
    QTest::newRow("name descending, then county keeps names descending")
        << QList<int> {0, 1} << QStringList {"Orrin Reservoir", "Tallis Lake", "Dunmore Sound",
                                             "Birch Lake",      "Lake Merrow", "Pellow Lake"};
    QTest::newRow("county twice, then name: ascending")
        << QList<int> {1, 1, 0} << QStringList {"Birch Lake",      "Dunmore Sound", "Lake Merrow",
                                                "Orrin Reservoir", "Pellow Lake",   "Tallis Lake"};
    QTest::newRow("state: ascending, stable")
        << QList<int> {2} << QStringList {"Lake Merrow",   "Pellow Lake",     "Tallis Lake",
                                          "Dunmore Sound", "Orrin Reservoir", "Birch Lake"};
    QTest::newRow("state after county starts ascending")
        << QList<int> {1, 1, 2} << QStringList {"Pellow Lake",   "Lake Merrow",     "Tallis Lake",
                                                "Dunmore Sound", "Orrin Reservoir", "Birch Lake"};
}

void ProductTableTest::sortSequences()
{
    QFETCH(QList<int>, presses);
    QFETCH(QStringList, rows);
    makeWindow(lakes());
    for (int column : presses)
        QTest::mouseClick(header(column), Qt::LeftButton);
    QCOMPARE(rowNames(*table()), rows);
}

void ProductTableTest::headerShowsSortedColumn()
{
    makeWindow(lakes());
    auto expectHeaders = [this](int sorted, const QString &arrow) {
        for (int c = 0; c < 3; ++c) {
            const QString style = header(c)->styleSheet();
            if (c == sorted) {
                QVERIFY2(style.contains(QLatin1String("font-weight:bold")), qPrintable(style));
                QVERIFY(style.contains(QLatin1String(":/images/listItem2Background")));
                QVERIFY(sameIcon(header(c)->icon(), arrow));
            } else {
                QVERIFY2(style.contains(QLatin1String("font-weight:normal")), qPrintable(style));
                QVERIFY(style.contains(QLatin1String(":/images/tableHeaderBackground")));
                QVERIFY(header(c)->icon().isNull());
            }
        }
    };
    expectHeaders(0, QStringLiteral(":/images/arrowUp"));
    QTest::mouseClick(header(1), Qt::LeftButton);
    expectHeaders(1, QStringLiteral(":/images/arrowUp"));
    QTest::mouseClick(header(1), Qt::LeftButton);
    expectHeaders(1, QStringLiteral(":/images/arrowDown"));
    QTest::mouseClick(header(0), Qt::LeftButton);
    expectHeaders(0, QStringLiteral(":/images/arrowUp"));
    QCOMPARE(header(0)->iconSize(), QSize(39, 39));
}

void ProductTableTest::headerActsOnPress()
{
    makeWindow(lakes());
    QTest::mousePress(header(2), Qt::LeftButton);
    QCOMPARE(rowNames(*table()).first(), QStringLiteral("Lake Merrow"));
    QTest::mouseRelease(header(2), Qt::LeftButton);
    QCOMPARE(rowNames(*table()).first(), QStringLiteral("Lake Merrow"));
}

void ProductTableTest::enableSignalForOtherProductChangesNothing()
{
    makeWindow(lakes());
    QStringList before;
    for (int r = 0; r < table()->rowCount(); ++r)
        for (int c = 0; c < 3; ++c)
            before << table()->cellWidget(r, c)->styleSheet();

    emit window->productEnabled(makeProduct(1, "Pellow Lake", "", 1), true);
    emit window->productEnabled(product_ptr(), true);

    QStringList after;
    for (int r = 0; r < table()->rowCount(); ++r)
        for (int c = 0; c < 3; ++c)
            after << table()->cellWidget(r, c)->styleSheet();
    QCOMPARE(after, before);

    // The same object, by contrast, changes its row.
    emit window->productEnabled(window->selectableEntries().first().first, true);
    for (int r = 0; r < table()->rowCount(); ++r) {
        auto *one = qobject_cast<ColumnOneListItem *>(table()->cellWidget(r, 0));
        const bool ours = one->product() == window->selectableEntries().first().first;
        QCOMPARE(one->styleSheet().contains(QLatin1String("listItem1Background_D")), !ours);
    }
}

QTEST_MAIN(ProductTableTest)
#include "tst_ProductTable.moc"
