// The product table: filling, the cell forms that draw each row, sorting by the
// three header buttons (order, stability for equal keys, header styles and
// arrows), tool tips, texts too long for their cells, clicks on the tick boxes,
// and a table of thousands of rows.

#include "MessageBoxAnswerer.h"
#include "ProductTableClicks.h"
#include "ServiceFixture.h"
#include "UiTestSupport.h"
#include "ui/ColumnOneListItem.h"
#include "ui/ColumnThreeListItem.h"
#include "ui/ColumnTwoListItem.h"
#include "ui/ElidedLabel.h"
#include "ui/MainWindow.h"
#include "ui/ProductSelection.h"
#include "ui/ProductTableModel.h"
#include "ui/ProductTableView.h"
#include "ui/TextFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <memory>

// Drives a real MainWindow with synthetic mouse, tool tip and signal events, then reads back the
// row order, cell forms, styles and selection. One signed-in user is made for the whole run;
// makeWindow() puts a product list into it and builds a fresh window, and the upload cases build
// theirs by hand from a folder. Rows are addressed in two ways that must not be mixed: by row,
// which changes with sorting, and by position, the place in fill order that the selection uses.
// Table coordinates are those of the viewport, so helpers translate points inside a cell form into
// viewport points before they send events. The helpers table(), header() and those built on them
// need a window to exist first.
class ProductTableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around each data row as well as around each plain test, so
    // every row of a data-driven test starts without a window.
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
    void toolTipsOfTheCells();
    void descriptionToolTipIsPlainText();
    void longTextsAreCutWithWholeToolTip_data();
    void longTextsAreCutWithWholeToolTip();
    void clicksOnTheTickBox();
    void thousandsOfRowsKeepTheWidgetsOfOneView();

private:
    // Chooses the plotter named `model` in the combo box.
    void choosePlotter(const QString &model);
    // The tool tip a hover at `point` of the viewport shows, or empty text.
    QString toolTipAt(const QPoint &point);
    // The label of cell (row, column) and what a hover over it shows.
    ElidedLabel *cellLabel(int row, int column, const char *name);
    QString toolTipOver(int row, int column, const QLabel *label);
    void makeWindow(const QVector<product_ptr> &products);
    QPushButton *header(int column) const;
    ProductTableView *table() const { return productTable(*window); }

    // Members are destroyed in reverse order of declaration, so the window goes first and the
    // services last. Keep this order when adding members that the window depends on.
    ServiceFixture services;
    // Shared by the whole run. makeWindow() replaces only its products, so any other change a test
    // makes to this user would still be there in later tests.
    user_ptr signedIn;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    // Empty until a test builds a window, and emptied again by cleanup(). table() dereferences it
    // without a check.
    std::unique_ptr<MainWindow> window;
};

namespace {

// Names, counties and states with ties, an empty county and a mixed fill order.
QVector<product_ptr> lakes()
{
    // The ids run from 1 in fill order, so the position of a product is its id minus 1; other
    // tests count on that. "Cook" and "MN" occur three times each, which is what makes the
    // stability of a sort visible.
    return {
        makeProduct(1, "Pellow Lake", "", 1, 0, 0, "Stearns", "MN"),
        makeProduct(2, "Birch Lake", "2D", 2, 0, 0, "Cook", "WI"),
        makeProduct(3, "Tallis Lake", "", 3, 0, 0, "Cook", "MN"),
        makeProduct(4, "Orrin Reservoir", "2D", 4, 0, 0, "", "SD"),
        makeProduct(5, "Lake Merrow", "2D", 5, 0, 0, "Itasca", "MN"),
        makeProduct(6, "Dunmore Sound", "AC", 6, 0, 0, "Cook", "ND"),
    };
}

// Compares rendered pixels, because QIcon has no comparison of its own. Both icons are drawn at 39
// by 39, the icon size the header buttons use.
bool sameIcon(const QIcon &icon, const QString &resource)
{
    // A null icon matches only an empty resource name, and an empty name matches only a null icon,
    // so a missing arrow can't pass for a drawn one.
    if (icon.isNull())
        return resource.isEmpty();
    return !resource.isEmpty()
           && icon.pixmap(39, 39).toImage() == QIcon(resource).pixmap(39, 39).toImage();
}

} // namespace

void ProductTableTest::initTestCase()
{
    // Registers the resource collections by hand, which Qt needs when they are linked in from a
    // static library. The ":/images/" paths compared later can be loaded only once this is done.
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    useTestSettings();
    // When a check fails in initTestCase(), Qt Test runs none of the test functions, so they can
    // rely on signedIn being set.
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
    // The window is destroyed while the answerer still exists, so there is an answerer for the
    // window's whole life, its closing included.
    window.reset();
    answerer.reset();
}

void ProductTableTest::makeWindow(const QVector<product_ptr> &products)
{
    // The list is set before the window is built, since the window is given only the user. A
    // window left from an earlier call would still be alive at this point, so reset it first when
    // building a second one in the same test.
    signedIn->products = products;
    window = std::make_unique<MainWindow>(QVector<user_ptr> {signedIn});
    window->show();
    // Clicks, hover points and visual rectangles depend on a laid out, visible window, hence the
    // wait. A failed check here returns from this helper only; the test is marked as failed but
    // its body goes on.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void ProductTableTest::choosePlotter(const QString &model)
{
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    QVERIFY(combo);
    // findText() gives -1 for a model that is not in the list, and setting index -1 leaves the
    // combo box with nothing chosen. The names passed in must therefore match the entries exactly.
    combo->setCurrentIndex(combo->findText(model));
}

QString ProductTableTest::toolTipAt(const QPoint &point)
{
    // A tip goes a moment after it is told to.
    QToolTip::hideText();
    // Without the wait, a tip left from an earlier hover could be read as the answer to this one.
    // After two seconds the helper gives back a text that is neither empty nor an expected tip, so
    // comparisons and isEmpty() checks both fail.
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000))
        return QStringLiteral("(a tip that stays)");
    QWidget *viewport = table()->viewport();
    // The event is sent straight to the viewport, where an item view receives its tool tip events,
    // so the result depends neither on the real mouse pointer nor on the hover delay. sendEvent()
    // returns after handling, so the tip can be read at once.
    QHelpEvent help(QEvent::ToolTip, point, viewport->mapToGlobal(point));
    QApplication::sendEvent(viewport, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

QPushButton *ProductTableTest::header(int column) const
{
    static const char *const names[] = {"column1HeaderButton", "column2HeaderButton",
                                        "column3HeaderButton"};
    // The column must be 0, 1 or 2, as it indexes the array unchecked. The result is null if the
    // window has no button of that name.
    return window->findChild<QPushButton *>(QLatin1String(names[column]));
}

void ProductTableTest::fillSortsByNameAscending()
{
    makeWindow(lakes());
    QCOMPARE(table()->rowCount(), 6);
    QCOMPARE(table()->model()->columnCount(), 3);
    QCOMPARE(rowNames(*table()), (QStringList {"Birch Lake", "Dunmore Sound", "Lake Merrow",
                                               "Orrin Reservoir", "Pellow Lake", "Tallis Lake"}));
    // The products keep their place in fill order, whatever the row order: a row's
    // tick box carries that place as its "Index".
    const QVector<product_ptr> &entries = window->selectableEntries();
    QCOMPARE(entries.size(), 6);
    for (int i = 0; i < entries.size(); ++i)
        QCOMPARE(entries.at(i)->product_id, i + 1);
    for (int r = 0; r < table()->rowCount(); ++r) {
        // A few cell forms serve all rows, so a form describes the cell asked for last. Read what
        // you need from it before asking for another cell.
        auto *third = qobject_cast<ColumnThreeListItem *>(table()->cellForm(r, 2));
        QVERIFY(third);
        QVERIFY(third->selectionBox());
        QCOMPARE(third->selectionBox()->property("Index").toInt(),
                 third->product()->product_id - 1);
        // Checks the way back from position to row. Birch Lake has id 2 and so position 1, and
        // sorts into row 0: its "Index" is 1 and rowOfPosition(1) is 0.
        QCOMPARE(table()->productModel()->rowOfPosition(third->product()->product_id - 1), r);
    }
}

void ProductTableTest::emptyListGivesEmptyTable()
{
    makeWindow({});
    QCOMPARE(table()->rowCount(), 0);
    QVERIFY(window->selectableEntries().isEmpty());
    // With no rows the header still has to show the starting order, name ascending.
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

    auto *one = qobject_cast<ColumnOneListItem *>(table()->cellForm(0, 0));
    QVERIFY(one);
    QCOMPARE(one->findChild<QLabel *>("productName")->text(), lake->product_name);
    QCOMPARE(one->findChild<QLabel *>("productDate")->text(), QStringLiteral("2025/04/12"));
    QCOMPARE(one->findChild<QLabel *>("productSize")->text(), QStringLiteral("9.1 MB"));
    QCOMPARE(one->findChild<QLabel *>("productID")->text(), lake->product_description);
    QCOMPARE(one->findChild<QLabel *>("productID")->toolTip(),
             wrapText(lake->product_description, 50));
    // The description has 85 characters, more than the wrap width of 50, so a tip without a line
    // break would mean that no wrapping took place.
    QVERIFY(one->findChild<QLabel *>("productID")->toolTip().contains(QLatin1Char('\n')));
    auto *two = qobject_cast<ColumnTwoListItem *>(table()->cellForm(0, 1));
    QCOMPARE(two->findChild<QLabel *>("countyLabel")->text(), QStringLiteral("Itasca"));
    auto *three = qobject_cast<ColumnThreeListItem *>(table()->cellForm(0, 2));
    QCOMPARE(three->findChild<QLabel *>("stateLabel")->text(), QStringLiteral("MN"));
    QVERIFY(three->selectionBox());
    QCOMPARE(three->selectionBox()->focusPolicy(), Qt::NoFocus);
}

void ProductTableTest::sortSequences_data()
{
    // Header buttons pressed in turn (0 name, 1 county, 2 state), and the row order.
    QTest::addColumn<QList<int>>("presses");
    // Each row starts from the order after filling, name ascending. Pressing the sorted column
    // turns its direction, and pressing another column starts ascending there.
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
    // Descending is not the ascending list read backwards: the three "Cook" lakes stay Birch,
    // Dunmore, Tallis, the order they had before the presses.
    QTest::newRow("county twice: descending, stable")
        << QList<int> {1, 1} << QStringList {"Pellow Lake",   "Lake Merrow", "Birch Lake",
                                             "Dunmore Sound", "Tallis Lake", "Orrin Reservoir"};
    // Ties follow the order on screen, not the fill order or the names. After the first press the
    // names descend, so the "Cook" lakes come out as Tallis, Dunmore, Birch.
    QTest::newRow("name descending, then county keeps names descending")
        << QList<int> {0, 1} << QStringList {"Orrin Reservoir", "Tallis Lake", "Dunmore Sound",
                                             "Birch Lake",      "Lake Merrow", "Pellow Lake"};
    QTest::newRow("county twice, then name: ascending")
        << QList<int> {1, 1, 0} << QStringList {"Birch Lake",      "Dunmore Sound", "Lake Merrow",
                                                "Orrin Reservoir", "Pellow Lake",   "Tallis Lake"};
    QTest::newRow("state: ascending, stable")
        << QList<int> {2} << QStringList {"Lake Merrow",   "Pellow Lake",     "Tallis Lake",
                                          "Dunmore Sound", "Orrin Reservoir", "Birch Lake"};
    // After two county presses Pellow Lake stands above Lake Merrow, and Tallis Lake below both.
    // All three are in "MN", so sorting by state keeps them in that order, unlike the case before,
    // where Lake Merrow comes first.
    QTest::newRow("state after county starts ascending")
        << QList<int> {1, 1, 2} << QStringList {"Pellow Lake",   "Lake Merrow",     "Tallis Lake",
                                                "Dunmore Sound", "Orrin Reservoir", "Birch Lake"};
}

void ProductTableTest::sortSequences()
{
    QFETCH(QList<int>, presses);
    QFETCH(QStringList, rows);
    makeWindow(lakes());
    // A click is a press and a release but must count as one sort; headerActsOnPress() checks the
    // two halves apart.
    for (int column : presses)
        QTest::mouseClick(header(column), Qt::LeftButton);
    QCOMPARE(rowNames(*table()), rows);
}

void ProductTableTest::headerShowsSortedColumn()
{
    makeWindow(lakes());
    // Checks all three headers each time, so a column that keeps its bold style or arrow after
    // another one is pressed is caught. The checks return from the lambda only, so later calls
    // still run after a failure.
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
    // The name column comes back ascending although it was ascending when it was left: the
    // direction turns only when the column pressed is the sorted one.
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
    // A second sort on release would turn the state order to descending and bring Birch Lake, in
    // "WI", to the top.
    QCOMPARE(rowNames(*table()).first(), QStringLiteral("Lake Merrow"));
}

void ProductTableTest::enableSignalForOtherProductChangesNothing()
{
    // Collects the styles as strings, because the forms are reused from cell to cell and pointers
    // to them would not keep the earlier look.
    makeWindow(lakes());
    // The looks the rows are drawn with: every cell's form style, row by row.
    auto looks = [this] {
        QStringList styles;
        for (int r = 0; r < table()->rowCount(); ++r)
            for (int c = 0; c < 3; ++c)
                styles << table()->cellForm(r, c)->styleSheet();
        return styles;
    };
    const QStringList before = looks();

    // Has the id and name of the first product but is another object. The table must match by
    // pointer, so neither this nor the null pointer may change a row.
    emit window->productEnabled(makeProduct(1, "Pellow Lake", "", 1), true);
    emit window->productEnabled(product_ptr(), true);
    QCOMPARE(looks(), before);

    // The same object, by contrast, changes its row, and only its row.
    const product_ptr first = window->selectableEntries().first();
    // The first entry is Pellow Lake, at position 0 but in row 4, so a mix-up of position and row
    // would change the wrong row.
    emit window->productEnabled(first, true);
    for (int r = 0; r < table()->rowCount(); ++r) {
        const bool ours = table()->productModel()->productOfRow(r) == first;
        for (int c = 0; c < 3; ++c) {
            // "_D" in a style sheet marks the look of a row that is not enabled. The enabled row
            // must lose it in all three columns and the others must keep it.
            QCOMPARE(table()->cellForm(r, c)->styleSheet().contains(QLatin1String("_D)")), !ours);
        }
    }
    // Taking the signal back must restore the exact styles, which shows that enabling leaves
    // nothing behind.
    emit window->productEnabled(first, false);
    QCOMPARE(looks(), before);
}

void ProductTableTest::toolTipsOfTheCells()
{
    product_ptr lake = makeProduct(7, "Lake Merrow", "2D", 9.1, 0, 0, "Itasca", "MN");
    lake->product_description = QStringLiteral(
        "HD contour base map of Lake Merrow with the bays, points and humps of the north shore");
    product_ptr layer = makeProduct(8, "Lake Merrow Hookwise", "SS", 0.7, 0, 7, "Itasca", "MN");
    // "Lake Merrow" sorts before "Lake Merrow Hookwise", so the base map is row 0 and the layer
    // row 1 in the checks below.
    makeWindow({lake, layer});
    choosePlotter(QStringLiteral("Quillfin Echo 5")); // single-product cards

    // Over the description: the description, in lines.
    const QWidget *one = table()->cellForm(0, 0);
    const auto *description = one->findChild<QLabel *>(QStringLiteral("productID"));
    // The centre of the label in the form's own coordinates. Adding the top left corner of the
    // cell's visual rectangle gives the viewport point that toolTipAt() expects.
    const QPoint inCell = description->mapTo(one, description->rect().center());
    QCOMPARE(toolTipAt(table()->visualRect(table()->model()->index(0, 0)).topLeft() + inCell),
             wrapText(lake->product_description, 50));
    // Over the name and over the county: none.
    QVERIFY(toolTipAt(table()->visualRect(table()->model()->index(0, 0)).topLeft() + QPoint(30, 20))
                .isEmpty());
    QVERIFY(toolTipAt(table()->visualRect(table()->model()->index(0, 1)).center()).isEmpty());
    // Over a tick box: why it cannot be ticked, or nothing when it can.
    QCOMPARE(toolTipAt(table()->tickBoxRect(1).center()),
             QStringLiteral("Sorry, this layer is not supported by your plotter."));
    QVERIFY(toolTipAt(table()->tickBoxRect(0).center()).isEmpty());
}

void ProductTableTest::descriptionToolTipIsPlainText()
{
    product_ptr lake = makeProduct(7, "<b>Lake</b> Merrow", "2D", 9.1, 0, 0, "<i>Itasca</i>", "MN");
    lake->product_description =
        QStringLiteral("<img src=\":/icons/appIconPng\"> <b>Deep</b> & dark");
    makeWindow({lake});
    // The texts are drawn as they stand.
    QCOMPARE(table()->cellForm(0, 0)->findChild<QLabel *>("productName")->textFormat(),
             Qt::PlainText);
    QCOMPARE(table()->cellForm(0, 1)->findChild<QLabel *>("countyLabel")->textFormat(),
             Qt::PlainText);
    const QWidget *one = table()->cellForm(0, 0);
    const auto *description = one->findChild<QLabel *>(QStringLiteral("productID"));
    QCOMPARE(description->textFormat(), Qt::PlainText);
    const QString tip = toolTipAt(table()->visualRect(table()->model()->index(0, 0)).topLeft()
                                  + description->mapTo(one, description->rect().center()));
    // Shown as rich text only with the markup escaped.
    QVERIFY2(tip.contains(QLatin1String("&lt;img src=")), qPrintable(tip));
    // The ampersand must be escaped along with the tags. The unescaped description has 49
    // characters, within the wrap width of 50, so no line break is expected inside this run.
    QVERIFY(tip.contains(QLatin1String("&lt;b&gt;Deep&lt;/b&gt; &amp; dark")));
    QVERIFY(!tip.contains(QLatin1String("<img")));
}

ElidedLabel *ProductTableTest::cellLabel(int row, int column, const char *name)
{
    const QWidget *form = table()->cellForm(row, column);
    // Gives null when the cell has no form, or the form has no ElidedLabel of that name; callers
    // check before use.
    return form ? form->findChild<ElidedLabel *>(QLatin1String(name)) : nullptr;
}

QString ProductTableTest::toolTipOver(int row, int column, const QLabel *label)
{
    const QWidget *form = table()->cellForm(row, column);
    // The middle of what the cell shows of the label.
    QRect shown = QRect(label->mapTo(form, QPoint(0, 0)), label->size()).intersected(form->rect());
    return toolTipAt(table()->visualRect(table()->model()->index(row, column)).topLeft()
                     + shown.center());
}

void ProductTableTest::longTextsAreCutWithWholeToolTip_data()
{
    QTest::addColumn<bool>("distributor");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("label");
    QTest::addColumn<Qt::TextElideMode>("mode");
    // Chart rows: the product's name, county and state.
    QTest::newRow("product name")
        << false << "Lake Merrow and the Whitefish Chain of Lakes with Upper Merrow Bay" << 0
        << "productName" << Qt::ElideRight;
    QTest::newRow("county") << false << "Lake of the Woods" << 1 << "countyLabel" << Qt::ElideRight;
    QTest::newRow("state") << false << "Saskatchewan" << 2 << "stateLabel" << Qt::ElideRight;
    // Upload rows: a file name keeps its end; the type of a GeoJSON file.
    QTest::newRow("upload name")
        << true << "Lake Merrow and the Whitefish Chain of Lakes - north shore survey.geojson" << 0
        << "productName" << Qt::ElideMiddle;
    QTest::newRow("upload type") << true << "File GEOJSON" << 1 << "countyLabel" << Qt::ElideRight;
}

void ProductTableTest::longTextsAreCutWithWholeToolTip()
{
    QFETCH(bool, distributor);
    QFETCH(QString, text);
    QFETCH(int, column);
    QFETCH(QString, label);
    QFETCH(Qt::TextElideMode, mode);

    // Declared outside the branch because the directory is deleted with this object, and the
    // uploaded file has to exist while the rows are checked.
    QTemporaryDir upload;
    if (distributor) {
        QVERIFY(upload.isValid());
        QFile file(upload.filePath(column == 0 ? text : QStringLiteral("a.geojson")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        user_ptr user = signedInUser(services, true);
        QVERIFY(user);
        // Set before the window is built and switched to upload mode. The folder holds one file,
        // hence the single row expected below.
        user->uploadPath = upload.path();
        window = std::make_unique<MainWindow>(QVector<user_ptr> {user});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("modeUpload")),
                          Qt::LeftButton);
        QCOMPARE(table()->rowCount(), 1);
    } else {
        product_ptr lake = makeProduct(7, "Lake Merrow", "2D", 9.1, 0, 0, "Itasca", "MN");
        if (column == 0)
            lake->product_name = text;
        else if (column == 1)
            lake->COUNTY = text;
        else
            lake->STATE = text;
        // The second product has short texts in all columns, so the loop below also meets a label
        // that must not be cut. By name it sorts into row 0, ahead of the long one.
        makeWindow({lake, makeProduct(8, "Birch Lake", "2D", 2, 0, 0, "Cook", "WI")});
    }

    bool found = false;
    for (int r = 0; r < table()->rowCount(); ++r) {
        ElidedLabel *cut = cellLabel(r, column, qPrintable(label));
        QVERIFY(cut);
        // text() is the full text even when the label draws a shortened one, so it identifies the
        // row under test; displayedText() is what is drawn.
        if (cut->text() != text) {
            // A short text: whole, without a tool tip.
            QVERIFY(!cut->isElided());
            QVERIFY(toolTipOver(r, column, cut).isEmpty());
            continue;
        }
        found = true;
        QVERIFY(cut->isElided());
        const QString shown = cut->displayedText();
        // The cut is marked by the single ellipsis character, not three full stops. Its index must
        // be above 0, so some of the text remains in front of it.
        const int dots = shown.indexOf(QChar(0x2026));
        QVERIFY2(dots > 0, qPrintable(shown));
        if (mode == Qt::ElideRight) {
            QCOMPARE(dots, shown.size() - 1);
            QVERIFY(text.startsWith(shown.left(dots)));
        } else {
            // With a cut in the middle, both ends must come from the text. For a shown "Lake…json"
            // the index is 4 of 9 characters: "Lake" has to start the text and "json" has to end
            // it.
            QVERIFY2(dots < shown.size() - 1, qPrintable(shown));
            QVERIFY(text.startsWith(shown.left(dots)));
            QVERIFY(text.endsWith(shown.mid(dots + 1)));
        }
        QCOMPARE(cut->toolTip(), text);
        QCOMPARE(toolTipOver(r, column, cut), text);
    }
    // Without this the loop could pass on short rows alone if the long text never reached the
    // table.
    QVERIFY(found);
}

void ProductTableTest::clicksOnTheTickBox()
{
    makeWindow(lakes());
    choosePlotter(QStringLiteral("Quillfin Helix 9")); // multi-product cards
    QWidget *viewport = table()->viewport();
    const int row = 0; // Birch Lake, a base map
    // The selection is keyed by position. Birch Lake is in row 0 but was filled second, so its
    // position is 1, and using the row here would ask about another product.
    const int position = table()->productModel()->positionOfRow(row);
    const QRect box = table()->tickBoxRect(row);
    QVERIFY(!box.isEmpty());
    QVERIFY(table()->visualRect(table()->model()->index(row, 2)).contains(box));

    // Beside the box, on the state, on the name: nothing.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, box.topLeft() - QPoint(20, 0));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(40, box.center().y()));
    QVERIFY(!window->selection().isTicked(position));
    // Pressed on the box and let go elsewhere: nothing; the right button: nothing.
    QTest::mousePress(viewport, Qt::LeftButton, {}, box.center());
    // Like an ordinary button, the box needs press and release both on it; a press that is dragged
    // off must leave the selection alone.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, box.center() - QPoint(40, 0));
    QTest::mouseClick(viewport, Qt::RightButton, {}, box.center());
    QVERIFY(!window->selection().isTicked(position));
    // A click on it ticks, and its size shows.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, box.center());
    QVERIFY(window->selection().isTicked(position));
    QCOMPARE(window->findChild<QLabel *>("sizeLabel")->text(),
             QStringLiteral("Download Size: 2.0 MB"));
    // A double click is two clicks, as for any check box.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, box.center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, box.center());
    QVERIFY(window->selection().isTicked(position));
    // Unticking and ticking again must leave the position in the order once, not twice.
    QCOMPARE(window->selectionOrder(), QList<int> {position});
    // The drawn box shows the tick.
    QVERIFY(table()->cellForm(row, 2)->findChild<QCheckBox *>()->isChecked());
    // Clicks never scroll the table, not even on a row half in view.
    const int half = table()->rowAt(viewport->height() - 5);
    QVERIFY(half > 0);
    QVERIFY(table()->visualRect(table()->model()->index(half, 0)).bottom() > viewport->height());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(40, viewport->height() - 5));
    // Uses the middle of the box for x but stays 2 pixels above the bottom edge, inside the part
    // of the row that can be seen.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      QPoint(table()->tickBoxRect(half).center().x(), viewport->height() - 2));
    // Item views by default scroll a clicked item fully into view, which would move the table
    // under the pointer between two clicks.
    QCOMPARE(table()->verticalScrollBar()->value(), 0);
}

void ProductTableTest::thousandsOfRowsKeepTheWidgetsOfOneView()
{
    // The widgets of the table, apart from its cell forms, and the cell forms: at
    // most one per column, form and look.
    auto widgets = [this] {
        const auto *forms = table()->findChild<QWidget *>(QStringLiteral("productCellForms"));
        // Takes away the holder itself, the 1, and everything inside it, which leaves the table's
        // own widgets such as its viewport and scroll bars.
        return table()->findChildren<QWidget *>().size() - 1
               - (forms ? forms->findChildren<QWidget *>().size() : 0);
    };
    auto forms = [this] {
        const auto *holder = table()->findChild<QWidget *>(QStringLiteral("productCellForms"));
        // Counts only direct children, the forms themselves and not their labels. Without a holder
        // the result is -1, so the check for more than 0 fails.
        return holder
                   ? holder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size()
                   : -1;
    };
    makeWindow(lakes());
    const int widgetsOfSix = widgets();
    // The first window has to go before makeWindow() replaces the user's products, so that its
    // list does not change while it is alive.
    window.reset();

    QVector<product_ptr> many;
    for (int i = 0; i < 3000; ++i) {
        // The names count down while the products are filled, from "Lake 2999" to "Lake 0000", so
        // sorting has to reverse the whole list. Padding to four digits makes text order equal to
        // number order.
        many << makeProduct(1000 + i, QStringLiteral("Lake %1").arg(2999 - i, 4, 10, QChar('0')),
                            i % 2 ? "2D" : "", 1, 0, 0, QStringLiteral("County %1").arg(i % 7),
                            "MN");
    }
    makeWindow(many);
    QCOMPARE(table()->rowCount(), 3000);
    // No row owns a widget.
    QCOMPARE(widgets(), widgetsOfSix);
    const QStringList first = rowNames(*table()).mid(0, 2);
    QCOMPARE(first, (QStringList {"Lake 0000", "Lake 0001"}));

    // The last row can be reached and ticked like the first.
    choosePlotter(QStringLiteral("Quillfin Helix 9"));
    // Because of the reversed fill, the last row holds the first product filled, "Lake 2999" at
    // position 0. clickProduct() is given the position, not the row.
    const int last = table()->productModel()->positionOfRow(2999);
    QVERIFY(clickProduct(*window, last));
    QCOMPARE(window->selectionOrder(), QList<int> {last});
    QCOMPARE(window->selection().product(last)->product_name, QStringLiteral("Lake 2999"));
    // Counted again after the last row was reached and ticked, since widgets could also be created
    // while scrolling or clicking.
    QCOMPARE(widgets(), widgetsOfSix);
    // 3 columns times 2 forms times 3 looks allows 18 cell forms at most, for a table of 9000
    // cells.
    QVERIFY2(forms() > 0 && forms() <= 3 * 2 * 3, qPrintable(QString::number(forms())));
}

// The class uses Q_OBJECT inside a source file, so the generated moc code has to be included after
// it; without that its meta-object would be undefined when linking.
QTEST_MAIN(ProductTableTest)
#include "tst_ProductTable.moc"
