// The plotter choice and the product selection rules, driven as a user drives
// them: choose a plotter in the combo box (the plotter models come from the
// stand-in services), then click the tick boxes of the table. One table of click
// sequences with the ticks, the selection order, the size label and the messages
// that follow. (tst_ProductSelection runs the rules themselves without a window.)

#include "MessageBoxAnswerer.h"
#include "ProductTableClicks.h"
#include "ServiceFixture.h"
#include "UiTestSupport.h"
#include "ui/MainWindow.h"
#include "ui/ProductSelection.h"
#include "ui/ProductTableView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// The demo plotter models: one per card layout rule.
const QString SingleModel = QStringLiteral("Quillfin Echo 5"); // single-product cards
const QString MultiModel = QStringLiteral("Quillfin Helix 9"); // multi-product cards
const QString AskingModel = QStringLiteral("Quillfin Solix 12"); // both, from software 5.3

const QString NeedsBaseMap =
    QStringLiteral("Hookwise Layer requires an appropriate base map, which was not found!");
const QString KeepBaseMap = QStringLiteral(
    "You must include this HD Contour layer. It is required for use of the Hookwise feature.");
const QString AskVersion = QStringLiteral("Does your plotter have Software Version 5.3 or later?");

// The products of every case, by letter; the list order is the table fill order.
QVector<product_ptr> products()
{
    return {
        makeProduct(201, QStringLiteral("A Alder Lake"), QStringLiteral("2D"), 10),
        makeProduct(202, QStringLiteral("B Alder Hookwise"), QStringLiteral("SS"), 1, 0, 201),
        makeProduct(203, QStringLiteral("C Cedar Lake"), QString(), 2),
        makeProduct(204, QStringLiteral("D Dunmore Sound"), QStringLiteral("AC"), 5),
        makeProduct(205, QStringLiteral("E Elm Reservoir"), QStringLiteral("2D"), 3, 7),
        makeProduct(206, QStringLiteral("F Fir Lake"), QString(), 4, 7),
        makeProduct(207, QStringLiteral("G Gull Hookwise"), QStringLiteral("SS"), 1, 0, 999),
        makeProduct(208, QStringLiteral("H Heron Lake"), QStringLiteral("2d"), 6),
        makeProduct(209, QStringLiteral("I Ibis Sound"), QStringLiteral("ac"), 0.5),
    };
}

} // namespace

// Qt Test runs clickSequences and layoutEnablesAndGreysRows once for each row of their _data
// slots, with init() and cleanup() around each run. Every row therefore starts with a new window
// and nothing ticked, and only the services carry over.
class SelectionRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clickSequences_data();
    void clickSequences();
    void layoutEnablesAndGreysRows_data();
    void layoutEnablesAndGreysRows();
    void choosingPlotterSavesIt();

private:
    // Chooses the combo box item named `model` (or the first item for an empty name).
    void choosePlotter(const QString &model);
    // The fill position of the product named by `letter`, or -1.
    int position(const QString &letter) const;
    // Turns fill positions into letters in the order given, so a selection order such as 2, 0, 1
    // reads C, A, B. Each position must be a valid index into the window's entries.
    QStringList letters(const QList<int> &positions) const;

    ServiceFixture services;
    // The window is built from this same user, so a test can read here what the window stores in
    // it.
    user_ptr user;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    std::unique_ptr<MainWindow> window;
};

void SelectionRulesTest::initTestCase()
{
    // Qt needs these calls when resources are linked in from a static library, because they are
    // not registered on their own there.
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    useTestSettings();
    // If this fails, Qt Test runs none of the test functions.
    QVERIFY(services.start());
}

void SelectionRulesTest::init()
{
    useTestSettings();
    user = signedInUser(services);
    QVERIFY(user);
    // Replaces the user's products before the window is built from that user.
    user->products = products();
    // Created before the window so that it is already there for a message box shown while the
    // window opens. The count check at the end of init() expects none, so the messages a row
    // compares come from its own steps.
    answerer = std::make_unique<MessageBoxAnswerer>();
    window = std::make_unique<MainWindow>(QVector<user_ptr> {user});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(answerer->count(), 0);
}

void SelectionRulesTest::cleanup()
{
    // The window goes first, while the answerer and the user it was built from still exist.
    // Resetting an empty pointer does nothing, so this also works after an init() that stopped
    // early.
    window.reset();
    answerer.reset();
    user.reset();
}

void SelectionRulesTest::choosePlotter(const QString &model)
{
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    QVERIFY(combo);
    // findText gives -1 for a model that is not in the list, and the next check reports it by
    // name. A failed check in this helper returns only from the helper: the calling test is marked
    // failed but runs on.
    const int index = model.isEmpty() ? 0 : combo->findText(model);
    QVERIFY2(index >= 0, qPrintable(model));
    combo->setCurrentIndex(index);
}

// Compares the letter and the space after it with the start of each product name. The result
// counts in the window's entries, the same numbering that the selection's functions and
// clickProduct take, and not in table rows.
int SelectionRulesTest::position(const QString &letter) const
{
    const QVector<product_ptr> &entries = window->selectableEntries();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i)->product_name.startsWith(letter + QLatin1Char(' ')))
            return i;
    }
    return -1;
}

QStringList SelectionRulesTest::letters(const QList<int> &positions) const
{
    QStringList result;
    for (int position : positions)
        result << window->selectableEntries().at(position)->product_name.left(1);
    return result;
}

void SelectionRulesTest::clickSequences_data()
{
    QTest::addColumn<QString>("plotter");
    // NoButton means that no answer is queued for the row.
    QTest::addColumn<int>("answer"); // to the software-version question
    // Letters click a product's box; "plotter:NAME" chooses another plotter midway.
    QTest::addColumn<QStringList>("clicks");
    // Compared with a sorted list, so this column says which boxes are ticked and the next one
    // says in what order they were selected.
    QTest::addColumn<QStringList>("ticked"); // in letter order
    QTest::addColumn<QStringList>("selected"); // in selection (download) order
    // The bundle numbers found in the selection, each listed once. Products outside a bundle count
    // as 0, so C with E gives 0 and 7.
    QTest::addColumn<QList<int>>("bundles");
    // The sum of the selected sizes with one decimal, or an empty text when nothing is selected.
    QTest::addColumn<QString>("sizeLabel");
    QTest::addColumn<QStringList>("messages");

    const int none = QMessageBox::NoButton;
    const QStringList nothing;
    const QList<int> noBundles;

    QTest::newRow("no plotter: every box is off")
        << QString() << none << QStringList {"A", "C"} << nothing << nothing << noBundles << ""
        << nothing;

    // Single-product cards: only base maps and stand-alone charts, one at a time.
    QTest::newRow("single: a tick replaces the selection")
        << SingleModel << none << QStringList {"A", "D"} << QStringList {"D"} << QStringList {"D"}
        << QList<int> {0} << "Download Size: 5.0 MB" << nothing;
    // C has no layer type and B is a Hookwise layer, so both boxes are off and neither click
    // changes anything.
    QTest::newRow("single: ordinary layer cannot be ticked")
        << SingleModel << none << QStringList {"C", "B"} << nothing << nothing << noBundles << ""
        << nothing;
    QTest::newRow("single: layer type in lower case")
        << SingleModel << none << QStringList {"H"} << QStringList {"H"} << QStringList {"H"}
        << QList<int> {0} << "Download Size: 6.0 MB" << nothing;
    // F shares bundle 7 with E but is an ordinary layer, which this layout does not take. Only E's
    // 3.0 MB count, yet the bundle is still listed.
    QTest::newRow("single: bundle does not follow")
        << SingleModel << none << QStringList {"E"} << QStringList {"E"} << QStringList {"E"}
        << QList<int> {7} << "Download Size: 3.0 MB" << nothing;
    QTest::newRow("single: unticking the only product clears the label")
        << SingleModel << none << QStringList {"A", "A"} << nothing << nothing << noBundles << ""
        << nothing;

    // Multi-product cards: the combination rules.
    QTest::newRow("multi: two ordinary products")
        << MultiModel << none << QStringList {"A", "C"} << QStringList {"A", "C"}
        << QStringList {"A", "C"} << QList<int> {0} << "Download Size: 12.0 MB" << nothing;
    QTest::newRow("multi: stand-alone chart drops every other tick")
        << MultiModel << none << QStringList {"A", "C", "D"} << QStringList {"D"}
        << QStringList {"D"} << QList<int> {0} << "Download Size: 5.0 MB" << nothing;
    // D leaves as C comes in, so the label shows C's 2.0 MB and not 7.0.
    QTest::newRow("multi: next tick unticks the stand-alone chart")
        << MultiModel << none << QStringList {"D", "C"} << QStringList {"C"} << QStringList {"C"}
        << QList<int> {0} << "Download Size: 2.0 MB" << nothing;
    QTest::newRow("multi: stand-alone type in lower case")
        << MultiModel << none << QStringList {"C", "I"} << QStringList {"I"} << QStringList {"I"}
        << QList<int> {0} << "Download Size: 0.5 MB" << nothing;
    // Clicking F brings in E as well. E stands before F in the fill order and so is selected
    // first, although F was clicked: 3 + 4 = 7.0 MB.
    QTest::newRow("multi: a bundle is ticked whole, in fill order")
        << MultiModel << none << QStringList {"F"} << QStringList {"E", "F"}
        << QStringList {"E", "F"} << QList<int> {7} << "Download Size: 7.0 MB" << nothing;
    // The click on E ticks E and F, and the click on F then unticks F alone. C and E remain with 2
    // + 3 = 5.0 MB, and bundle 7 stays listed for its one member.
    QTest::newRow("multi: unticking one bundle member keeps the other")
        << MultiModel << none << QStringList {"C", "E", "F"} << QStringList {"C", "E"}
        << QStringList {"C", "E"} << QList<int> {0, 7} << "Download Size: 5.0 MB" << nothing;
    QTest::newRow("multi: the bundle leaves with its last member")
        << MultiModel << none << QStringList {"C", "E", "F", "E"} << QStringList {"C"}
        << QStringList {"C"} << QList<int> {0} << "Download Size: 2.0 MB" << nothing;
    // B needs product 201, so A is ticked too and placed ahead of B in the download order: 10 + 1
    // = 11.0 MB.
    QTest::newRow("multi: Hookwise layer ticks its base map first")
        << MultiModel << none << QStringList {"B"} << QStringList {"A", "B"}
        << QStringList {"A", "B"} << QList<int> {0} << "Download Size: 11.0 MB" << nothing;
    // A base map that is already ticked keeps its place. The order stays C, A, B as clicked, while
    // the ticked column lists the same three by letter.
    QTest::newRow("multi: Hookwise layer with its base map already ticked")
        << MultiModel << none << QStringList {"C", "A", "B"} << QStringList {"A", "B", "C"}
        << QStringList {"C", "A", "B"} << QList<int> {0} << "Download Size: 13.0 MB" << nothing;
    QTest::newRow("multi: base map a Hookwise layer needs stays")
        << MultiModel << none << QStringList {"B", "A"} << QStringList {"A", "B"}
        << QStringList {"A", "B"} << QList<int> {0} << "Download Size: 11.0 MB"
        << QStringList {KeepBaseMap};
    // B brings A, the first click on E brings E and F, and the second removes E. E is a base map
    // too, but B needs only A, so no message appears. A, B and F remain: 10 + 1 + 4 = 15.0 MB.
    QTest::newRow("multi: another base map than the Hookwise layer's can go")
        << MultiModel << none << QStringList {"B", "E", "E"} << QStringList {"A", "B", "F"}
        << QStringList {"A", "B", "F"} << QList<int> {0, 7} << "Download Size: 15.0 MB" << nothing;
    // Unticking B leaves A ticked. The last click shows it: had A gone along with B, that click
    // would have ticked A again instead of leaving nothing.
    QTest::newRow("multi: layer first, then its base map")
        << MultiModel << none << QStringList {"B", "B", "A"} << nothing << nothing << noBundles
        << "" << nothing;
    QTest::newRow("multi: a lone base map can always go")
        << MultiModel << none << QStringList {"A", "A"} << nothing << nothing << noBundles << ""
        << nothing;
    // No product has the id 999 that G asks for, so G is refused with a message and C stays
    // ticked.
    QTest::newRow("multi: Hookwise layer without its base map")
        << MultiModel << none << QStringList {"C", "G"} << QStringList {"C"} << QStringList {"C"}
        << QList<int> {0} << "Download Size: 2.0 MB" << QStringList {NeedsBaseMap};
    // The tick on G first removes the stand-alone chart and only then fails for want of a base
    // map, so the selection ends up empty.
    QTest::newRow("multi: a lone stand-alone chart goes before the refusal")
        << MultiModel << none << QStringList {"D", "G"} << nothing << nothing << noBundles << ""
        << QStringList {NeedsBaseMap};

    // Plotters that read both layouts ask for the software version.
    QTest::newRow("asking, yes: multi-product rules")
        << AskingModel << int(QMessageBox::Yes) << QStringList {"A", "C"} << QStringList {"A", "C"}
        << QStringList {"A", "C"} << QList<int> {0} << "Download Size: 12.0 MB"
        << QStringList {AskVersion};
    // After No, C cannot be ticked, so the click on it leaves A selected with its 10.0 MB.
    QTest::newRow("asking, no: single-product rules")
        << AskingModel << int(QMessageBox::No) << QStringList {"A", "C"} << QStringList {"A"}
        << QStringList {"A"} << QList<int> {0} << "Download Size: 10.0 MB"
        << QStringList {AskVersion};
    QTest::newRow("asking, closed: single-product rules")
        << AskingModel << none << QStringList {"D", "H"} << QStringList {"H"} << QStringList {"H"}
        << QList<int> {0} << "Download Size: 6.0 MB" << QStringList {AskVersion};

    // Another plotter drops the selection.
    QTest::newRow("changing the plotter unticks everything")
        << MultiModel << none << QStringList {"A", "C", "plotter:" + SingleModel, "H"}
        << QStringList {"H"} << QStringList {"H"} << QList<int> {0} << "Download Size: 6.0 MB"
        << nothing;
    // The same model is chosen again by way of the first item, and the bundle that E had ticked is
    // gone afterwards.
    QTest::newRow("changing the plotter clears the label")
        << MultiModel << none << QStringList {"E", "plotter:" + MultiModel} << nothing << nothing
        << noBundles << "" << nothing;
}

void SelectionRulesTest::clickSequences()
{
    QFETCH(QString, plotter);
    QFETCH(int, answer);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, selected);
    QFETCH(QList<int>, bundles);
    QFETCH(QString, sizeLabel);
    QFETCH(QStringList, messages);

    // Queued before the plotter is chosen, because choosing it is what brings up the question.
    if (answer != QMessageBox::NoButton)
        answerer->queueAnswer(QMessageBox::StandardButton(answer));
    choosePlotter(plotter);
    for (const QString &click : clicks) {
        if (click.startsWith(QLatin1String("plotter:"))) {
            // Choosing the same plotter again runs its rules again, as a new choice does.
            auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
            // A combo box sends no change signal when it is set to the index it already has, so
            // the first item is chosen in between.
            combo->setCurrentIndex(0);
            // Drops the 8 characters of "plotter:" and keeps the model name.
            choosePlotter(click.mid(8));
            continue;
        }
        // A click on the tick box as drawn; a box that cannot be ticked ignores it.
        QVERIFY2(clickProduct(*window, position(click)), qPrintable(click));
    }

    QStringList tickedNow;
    const ProductSelection &selection = window->selection();
    // Asks every product for its tick instead of reading the selection order, so the two views of
    // the selection are checked separately.
    for (int i = 0; i < selection.count(); ++i) {
        if (selection.isTicked(i))
            tickedNow << selection.product(i)->product_name.left(1);
    }
    tickedNow.sort();
    QCOMPARE(tickedNow, ticked);
    QCOMPARE(letters(window->selectionOrder()), selected);
    QCOMPARE(window->selectionBundles(), bundles);
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("sizeLabel"))->text(), sizeLabel);

    QStringList shown;
    for (const MessageBoxAnswerer::Box &seen : answerer->boxes())
        shown << seen.text;
    // Compares the whole list, so a missing, extra or reordered message fails the row.
    QCOMPARE(shown, messages);
    for (const MessageBoxAnswerer::Box &seen : answerer->boxes()) {
        // The version question is titled with the plotter's model. Any other box has to be a
        // refusal, with the fixed title, the critical icon and OK as its only button.
        if (seen.text == AskVersion) {
            QCOMPARE(seen.title, AskingModel);
            QCOMPARE(seen.icon, QMessageBox::Question);
        } else {
            QCOMPARE(seen.title, QStringLiteral("Quillfin Mapvale™"));
            QCOMPARE(seen.icon, QMessageBox::Critical);
            QCOMPARE(seen.buttons, QList<QMessageBox::StandardButton> {QMessageBox::Ok});
        }
    }

    // Without a card the download button never comes on.
    QVERIFY(!window->findChild<QPushButton *>(QStringLiteral("downloadButton"))->isEnabled());
}

void SelectionRulesTest::layoutEnablesAndGreysRows_data()
{
    QTest::addColumn<QString>("plotter");
    // The layout is 0 without a plotter, 1 for single-product cards and 2 for multi-product cards.
    QTest::addColumn<int>("layout");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QString>("tipOfA");
    QTest::addColumn<QString>("tipOfC");
    QTest::addColumn<QString>("tipOfD");

    const QString first = QStringLiteral("Please, select your plotter first!");
    const QString unsupported =
        QStringLiteral("Sorry, this layer is not supported by your plotter.");
    QTest::newRow("no plotter") << QString() << 0 << QStringList() << first << first << first;
    // The enabled letters are the products of type 2D or AC in either case. C has no layer type
    // and gets the tip for unsupported layers.
    QTest::newRow("single") << SingleModel << 1 << QStringList {"A", "D", "E", "H", "I"}
                            << QString() << unsupported << QString();
    // G is enabled as well, although its base map is missing: that refusal comes with the click,
    // not from the layout. D can be ticked too, but its tip warns that it goes alone on a card.
    QTest::newRow("multi") << MultiModel << 2
                           << QStringList {"A", "B", "C", "D", "E", "F", "G", "H", "I"} << QString()
                           << QString() << QStringLiteral("Single per SD.");
}

void SelectionRulesTest::layoutEnablesAndGreysRows()
{
    QFETCH(QString, plotter);
    QFETCH(int, layout);
    QFETCH(QStringList, enabled);
    QFETCH(QString, tipOfA);
    QFETCH(QString, tipOfC);
    QFETCH(QString, tipOfD);

    choosePlotter(plotter);
    QCOMPARE(window->currentMediaLayout(), layout);

    ProductTableView *table = productTable(*window);
    const ProductSelection &selection = window->selection();
    QMap<QString, QString> tips;
    for (int r = 0; r < table->rowCount(); ++r) {
        // Rows follow the table's sorting and positions the fill order, so the product is looked
        // up by row and its position found again by letter.
        const product_ptr product = table->productModel()->productOfRow(r);
        const QString letter = product->product_name.left(1);
        const bool on = enabled.contains(letter);
        QCOMPARE(selection.isTickable(position(letter)), on);
        // The tick box is drawn as a check box that is enabled or not, with the tip.
        const auto *box = table->cellForm(r, 2)->findChild<QCheckBox *>();
        QVERIFY(box);
        QCOMPARE(box->isEnabled(), on);
        QCOMPARE(box->toolTip(), selection.tickToolTip(position(letter)));
        tips.insert(letter, box->toolTip());
        // Greyed rows are drawn with the dimmed backgrounds, in all three cells.
        for (int c = 0; c < 3; ++c) {
            const QString style = table->cellForm(r, c)->styleSheet();
            // A style sheet holding "_D)" marks a dimmed background. The comparison passes when
            // exactly one of "dimmed" and "enabled" is true, so it catches a greyed row that is
            // enabled as well as a plain row that is not.
            QVERIFY2(style.contains(QLatin1String("_D)")) != on,
                     qPrintable(letter + QLatin1String(": ") + style));
        }
    }
    QCOMPARE(tips.value(QStringLiteral("A")), tipOfA);
    QCOMPARE(tips.value(QStringLiteral("C")), tipOfC);
    QCOMPARE(tips.value(QStringLiteral("D")), tipOfD);
}

void SelectionRulesTest::choosingPlotterSavesIt()
{
    choosePlotter(MultiModel);
    // The choice is stored twice, in the signed-in user and under "plotter" in the settings, and
    // both have to hold the same id.
    QCOMPARE(user->plotterId, 12);
    QSettings settings;
    // Without fallbacks, a value from the organisation-wide or system-wide settings cannot stand
    // in for a missing one. A missing value would read as 0 and fail the comparison.
    settings.setFallbacksEnabled(false);
    QCOMPARE(settings.value(QStringLiteral("plotter")).toInt(), 12);
    // Going back to the first item keeps the last chosen plotter.
    choosePlotter(QString());
    QCOMPARE(window->currentMediaLayout(), 0);
    // QSettings objects in one process share their data, so this reads the current value without a
    // new object. The layout is back to 0, but the saved id is not cleared.
    QCOMPARE(settings.value(QStringLiteral("plotter")).toInt(), 12);
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SelectionRulesTest)
#include "tst_SelectionRules.moc"
