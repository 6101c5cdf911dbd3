// The product table as assistive technology sees it: walking the window's
// accessibility tree (Qt's QAccessible interfaces, which the platform bridge
// exposes) finds one check box per product with its name, its check state and
// whether it can be ticked, and its toggle action ticks through the same rules as
// the mouse.

#include "MessageBoxAnswerer.h"
#include "ProductTableClicks.h"
#include "ServiceFixture.h"
#include "UiTestSupport.h"
#include "ui/MainWindow.h"
#include "ui/ProductSelection.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QVector<product_ptr> lakes()
{
    return {
        makeProduct(301, QStringLiteral("Alder Lake"), QStringLiteral("2D"), 10, 0, 0, "Cook",
                    "MN"),
        makeProduct(302, QStringLiteral("Alder Hookwise"), QStringLiteral("SS"), 1, 0, 301, "Cook",
                    "MN"),
        makeProduct(303, QStringLiteral("Dunmore Sound"), QStringLiteral("AC"), 5, 0, 0, "Lake",
                    "MN"),
        makeProduct(304, QStringLiteral("Cedar Lake"), QString(), 2, 0, 0, "Itasca", "MN"),
    };
}

// Every interface below `root`, depth first.
void walk(QAccessibleInterface *root, const std::function<void(QAccessibleInterface *)> &visit,
          int depth = 0)
{
    if (!root || depth > 30)
        return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        walk(root->child(i), visit, depth + 1);
}

} // namespace

class ProductTableAccessibleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyProductIsACheckBox();
    void toggleActionFollowsTheRules();
    void stateFollowsTheMouseAndTheSort();

private:
    // The product check boxes found in the window's tree, by name.
    QMap<QString, QAccessibleInterface *> productBoxes() const;
    void choosePlotter(const QString &model);

    ServiceFixture services;
    user_ptr user;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    std::unique_ptr<MainWindow> window;
};

void ProductTableAccessibleTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    useTestSettings();
    QVERIFY(services.start());
}

void ProductTableAccessibleTest::init()
{
    useTestSettings();
    user = signedInUser(services);
    QVERIFY(user);
    user->products = lakes();
    answerer = std::make_unique<MessageBoxAnswerer>();
    window = std::make_unique<MainWindow>(QVector<user_ptr> {user});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void ProductTableAccessibleTest::cleanup()
{
    window.reset();
    answerer.reset();
    user.reset();
}

QMap<QString, QAccessibleInterface *> ProductTableAccessibleTest::productBoxes() const
{
    QMap<QString, QAccessibleInterface *> boxes;
    walk(QAccessible::queryAccessibleInterface(window.get()), [&boxes](QAccessibleInterface *node) {
        if (node->role() == QAccessible::CheckBox && node->parent()
            && node->parent()->role() == QAccessible::List) {
            const QString name = node->text(QAccessible::Name);
            if (boxes.contains(name))
                QTest::qFail(qPrintable("twice in the tree: " + name), __FILE__, __LINE__);
            boxes.insert(name, node);
        }
    });
    return boxes;
}

void ProductTableAccessibleTest::choosePlotter(const QString &model)
{
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    combo->setCurrentIndex(combo->findText(model));
}

void ProductTableAccessibleTest::everyProductIsACheckBox()
{
    // The list is named after its column.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(productTable(*window));
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Purchased Lakes"));
    QCOMPARE(list->childCount(), 4);

    // No plotter: every product is there, unticked, and cannot be ticked yet.
    QMap<QString, QAccessibleInterface *> boxes = productBoxes();
    QCOMPARE(boxes.keys(),
             (QStringList {"Alder Hookwise", "Alder Lake", "Cedar Lake", "Dunmore Sound"}));
    for (QAccessibleInterface *box : boxes) {
        QVERIFY(box->isValid());
        QVERIFY(box->state().checkable);
        QVERIFY(!box->state().checked);
        QVERIFY(box->state().disabled);
        QVERIFY(box->actionInterface());
        QVERIFY(box->actionInterface()->actionNames().isEmpty());
        QVERIFY(box->text(QAccessible::Description)
                    .endsWith(QLatin1String("Please, select your plotter first!")));
        QCOMPARE(list->child(list->indexOfChild(box)), box);
        QCOMPARE(box->parent(), list);
    }
    QCOMPARE(boxes.value("Cedar Lake")->text(QAccessible::Description),
             QStringLiteral("Itasca, MN, Please, select your plotter first!"));

    // Single-product cards: the base map and the stand-alone chart can be ticked.
    choosePlotter(QStringLiteral("Quillfin Echo 5"));
    boxes = productBoxes();
    QStringList tickable;
    for (auto it = boxes.constBegin(); it != boxes.constEnd(); ++it) {
        if (!it.value()->state().disabled) {
            tickable << it.key();
            QCOMPARE(it.value()->actionInterface()->actionNames(),
                     QStringList {QAccessibleActionInterface::toggleAction()});
        }
    }
    QCOMPARE(tickable, (QStringList {"Alder Lake", "Dunmore Sound"}));
    QCOMPARE(boxes.value("Cedar Lake")->text(QAccessible::Description),
             QStringLiteral("Itasca, MN, Sorry, this layer is not supported by your plotter."));
}

void ProductTableAccessibleTest::toggleActionFollowsTheRules()
{
    choosePlotter(QStringLiteral("Quillfin Helix 9")); // multi-product cards
    QMap<QString, QAccessibleInterface *> boxes = productBoxes();
    const QString toggle = QAccessibleActionInterface::toggleAction();

    // The Hookwise layer brings its base map, first.
    boxes.value("Alder Hookwise")->actionInterface()->doAction(toggle);
    QVERIFY(boxes.value("Alder Hookwise")->state().checked);
    QVERIFY(boxes.value("Alder Lake")->state().checked);
    QCOMPARE(window->selectionOrder(), (QList<int> {0, 1}));
    QCOMPARE(window->findChild<QLabel *>("sizeLabel")->text(),
             QStringLiteral("Download Size: 11.0 MB"));

    // Unticking the base map it needs is refused, with the message.
    boxes.value("Alder Lake")->actionInterface()->doAction(toggle);
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().text,
             QStringLiteral("You must include this HD Contour layer. It is required for use of "
                            "the Hookwise feature."));
    QVERIFY(boxes.value("Alder Lake")->state().checked);

    // The stand-alone chart replaces every other tick.
    boxes.value("Dunmore Sound")->actionInterface()->doAction(toggle);
    QVERIFY(boxes.value("Dunmore Sound")->state().checked);
    QVERIFY(!boxes.value("Alder Lake")->state().checked);
    QVERIFY(!boxes.value("Alder Hookwise")->state().checked);
    QCOMPARE(window->selectionOrder(), (QList<int> {2}));

    // A product that cannot be ticked takes no action.
    choosePlotter(QStringLiteral("Quillfin Echo 5"));
    boxes.value("Cedar Lake")->actionInterface()->doAction(toggle);
    QVERIFY(!boxes.value("Cedar Lake")->state().checked);
    QVERIFY(window->selectionOrder().isEmpty());
}

void ProductTableAccessibleTest::stateFollowsTheMouseAndTheSort()
{
    choosePlotter(QStringLiteral("Quillfin Helix 9"));
    QVERIFY(clickProduct(*window, 3)); // Cedar Lake, with the mouse
    QMap<QString, QAccessibleInterface *> boxes = productBoxes();
    QVERIFY(boxes.value("Cedar Lake")->state().checked);

    // The entries follow the rows as shown: sorted by name, then by county.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(productTable(*window));
    auto names = [list] {
        QStringList shown;
        for (int i = 0; i < list->childCount(); ++i)
            shown << list->child(i)->text(QAccessible::Name);
        return shown;
    };
    QCOMPARE(names(),
             (QStringList {"Alder Hookwise", "Alder Lake", "Cedar Lake", "Dunmore Sound"}));
    QTest::mouseClick(window->findChild<QPushButton *>("column2HeaderButton"), Qt::LeftButton);
    QCOMPARE(names(),
             (QStringList {"Alder Hookwise", "Alder Lake", "Cedar Lake", "Dunmore Sound"}));
    QTest::mouseClick(window->findChild<QPushButton *>("column2HeaderButton"), Qt::LeftButton);
    QCOMPARE(names(),
             (QStringList {"Dunmore Sound", "Cedar Lake", "Alder Hookwise", "Alder Lake"}));
    // The same entry stays with its product, ticked.
    QCOMPARE(list->child(1), boxes.value("Cedar Lake"));
    QVERIFY(list->child(1)->state().checked);
    QCOMPARE(list->indexOfChild(boxes.value("Cedar Lake")), 1);

    // Dropping the plotter unticks it, as assistive technology hears.
    window->findChild<QComboBox *>("comboBoxPlotters")->setCurrentIndex(0);
    QVERIFY(!productBoxes().value("Cedar Lake")->state().checked);
}

QTEST_MAIN(ProductTableAccessibleTest)
#include "tst_ProductTableAccessible.moc"
