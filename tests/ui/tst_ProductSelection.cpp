// The product selection rules on their own, without services or a window: the
// card layout of a plotter (and its question), which products may be ticked, and
// one table of click sequences with the ticks, the selection order, the bundles,
// the size text and the refusals that follow. Also what the selection reports,
// and when. (tst_SelectionRules drives the same rules through the window.)

#include "UiTestSupport.h"
#include "ui/ProductSelection.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// These texts are compared word for word with what the selection emits or returns, so a change of
// wording there has to be repeated here. This one is expected when the base map id of a Hookwise
// layer matches no product in the list, as with G, whose id is 999.
const QString NeedsBaseMap =
    QStringLiteral("Hookwise Layer requires an appropriate base map, which was not found!");
// Expected when a click would untick a base map while a ticked Hookwise layer still points to it,
// as A with B ticked.
const QString KeepBaseMap = QStringLiteral(
    "You must include this HD Contour layer. It is required for use of the Hookwise feature.");
// The 5.3 comes from the "sw_ver" of the "asking" plotter below; the two have to change together.
const QString AskVersion = QStringLiteral("Does your plotter have Software Version 5.3 or later?");
const QString ChooseFirst = QStringLiteral("Please, select your plotter first!");
const QString Unsupported = QStringLiteral("Sorry, this layer is not supported by your plotter.");
const QString SinglePerCard = QStringLiteral("Single per SD.");

// The products of every case, by letter; the list order is the fill order.
QVector<product_ptr> products()
{
    // Arguments are id, name, layer type, size in MB, then bundle id and base map id, both 0 when
    // left out. B points to A (201), G to an id that is not in the list, E and F share bundle 7, J
    // and K bundle 1. Each name starts with its own letter and a space, which position() and
    // letters() rely on. A twelfth product would also need a tip in every row of
    // layoutDecidesWhatCanBeTicked_data().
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
        // Bundle 1, the lowest bundle id there is.
        makeProduct(210, QStringLiteral("J Jay Lake"), QString(), 1.5, 1),
        makeProduct(211, QStringLiteral("K Kestrel Pond"), QString(), 2.5, 1),
    };
}

// The demo plotters, as the store describes them.
std::unique_ptr<PlotterModel> plotter(const QString &kind)
{
    QJsonObject feature;
    QString name;
    if (kind == QLatin1String("single")) {
        name = QStringLiteral("Quillfin Echo 5");
        // Neither layout flag is present and the version is null; such a plotter is expected to
        // get layout 1 without a question.
        feature = {{"sw_ver", QJsonValue::Null}};
    } else if (kind == QLatin1String("multi")) {
        name = QStringLiteral("Quillfin Helix 9");
        feature = {{"sw_ver", ""}, {"media_layout_single", false}, {"media_layout_multiple", true}};
    } else if (kind == QLatin1String("asking")) {
        name = QStringLiteral("Quillfin Solix 12");
        // Both flags on and a version named: of the kinds here, the one combination that leads to
        // the version question.
        feature = {
            {"sw_ver", "5.3"}, {"media_layout_single", true}, {"media_layout_multiple", true}};
    } else if (kind == QLatin1String("both, no version")) {
        name = QStringLiteral("Quillfin Vela 7");
        // Same flags as "asking" but an empty version, so there is nothing to ask about and layout
        // 1 is expected.
        feature = {{"sw_ver", ""}, {"media_layout_single", true}, {"media_layout_multiple", true}};
    } else if (kind == QLatin1String("single off, multiple off")) {
        name = QStringLiteral("Quillfin Vela 8");
        feature = {
            {"sw_ver", "1.0"}, {"media_layout_single", false}, {"media_layout_multiple", false}};
    } else {
        // An empty or unknown kind gives no model. The "no plotter" rows use this by passing
        // QString(), so a misspelt kind would also run as "no plotter".
        return nullptr;
    }
    // Every plotter has id 1, so a change from one kind to another, or to the same kind again, has
    // to be noticed without the id.
    return std::make_unique<PlotterModel>(QJsonObject {{"id", 1}, {"name", name}}, feature);
}

} // namespace

// Qt Test calls init() before every test and every data row, so each row starts with a new
// selection, no plotter and no recorded questions. Tests then call choose(), click by position,
// and compare the state read back or the signals caught by a spy.
class ProductSelectionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void layoutOfPlotter_data();
    void layoutOfPlotter();
    void layoutDecidesWhatCanBeTicked_data();
    void layoutDecidesWhatCanBeTicked();
    void clickSequences_data();
    void clickSequences();
    void reportsOnlyWhatChanged();
    void clickThatTurnsNoBoxDoesNothing();
    void newProductsStartUnticked();
    void sizeFollowsTheSelection();
    void cardRules_data();
    void cardRules();

private:
    // Chooses a plotter as the window does; the answer goes to the version question.
    void choose(const QString &kind, bool answer = false);
    // Gives -1 for an unknown letter.
    int position(const QString &letter) const;
    QStringList letters(const QList<int> &positions) const;
    QStringList tickedLetters() const;

    // Replaced for each row, which also ends the connections made to the previous object.
    std::unique_ptr<ProductSelection> selection;
    // What the version question was called with, in order; both lists get one entry per question
    // and so stay the same length.
    QStringList questions;
    QStringList questionTitles;
};

// Products are set before a plotter is chosen, so a row with no plotter still has eleven rows to
// look at.
void ProductSelectionTest::init()
{
    selection = std::make_unique<ProductSelection>();
    selection->setProducts(products());
    questions.clear();
    questionTitles.clear();
}

// The question has to be installed before the plotter is chosen, because layoutOfPlotter() expects
// it to have been asked by the time this returns. The answer is copied into the lambda and stays
// in force until the next call.
void ProductSelectionTest::choose(const QString &kind, bool answer)
{
    selection->setQuestion([this, answer](const QString &title, const QString &text) {
        questionTitles << title;
        questions << text;
        return answer;
    });
    // The model lives only until the end of this function, so all later clicks run after it is
    // gone. A null model means that no plotter is chosen.
    const std::unique_ptr<PlotterModel> model = plotter(kind);
    selection->choosePlotter(model.get());
}

// Searches for the letter followed by a space, so "A" finds "A Alder Lake" by its prefix and not
// by a word that merely begins with A.
int ProductSelectionTest::position(const QString &letter) const
{
    for (int i = 0; i < selection->count(); ++i) {
        if (selection->product(i)->product_name.startsWith(letter + QLatin1Char(' ')))
            return i;
    }
    return -1;
}

// Keeps the order of the positions it is given, so a selection order of C, A, B comes out as
// exactly that.
QStringList ProductSelectionTest::letters(const QList<int> &positions) const
{
    QStringList result;
    for (int position : positions)
        result << selection->product(position)->product_name.left(1);
    return result;
}

// Walks the list from the top, so the result is in letter order whatever the order of the clicks.
QStringList ProductSelectionTest::tickedLetters() const
{
    QList<int> ticked;
    for (int i = 0; i < selection->count(); ++i) {
        if (selection->isTicked(i))
            ticked << i;
    }
    return letters(ticked);
}

// Layout is 0 with no plotter, 1 for one product per card and 2 for several. "asked" lists the
// questions expected, so an empty list also proves that nobody was asked.
void ProductSelectionTest::layoutOfPlotter_data()
{
    QTest::addColumn<QString>("plotter");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("layout");
    QTest::addColumn<QStringList>("asked");

    QTest::newRow("none") << QString() << false << 0 << QStringList();
    QTest::newRow("single-product cards") << "single" << false << 1 << QStringList();
    QTest::newRow("multi-product cards") << "multi" << false << 2 << QStringList();
    QTest::newRow("both, yes") << "asking" << true << 2 << QStringList {AskVersion};
    QTest::newRow("both, no") << "asking" << false << 1 << QStringList {AskVersion};
    // The prepared answer is Yes, which would give layout 2 if the question were asked; the
    // expected 1 shows that it is not.
    QTest::newRow("both, no version named") << "both, no version" << true << 1 << QStringList();
    // A plotter that turns the single layout off reads several products per card,
    // whatever it says of the multiple layout.
    QTest::newRow("single off") << "single off, multiple off" << true << 2 << QStringList();
}

void ProductSelectionTest::layoutOfPlotter()
{
    QFETCH(QString, plotter);
    QFETCH(bool, answer);
    QFETCH(int, layout);
    QFETCH(QStringList, asked);

    choose(plotter, answer);
    QCOMPARE(selection->mediaLayout(), layout);
    QCOMPARE(questions, asked);
    // The title of the question is the name of the plotter, and "asking" is the only kind here
    // that leads to one.
    if (!asked.isEmpty())
        QCOMPARE(questionTitles, QStringList {QStringLiteral("Quillfin Solix 12")});

    // Without anyone to ask, the answer is No.
    selection->setQuestion(nullptr);
    // The leading :: is needed because QFETCH has declared a local string named plotter that hides
    // the function. layoutFor() is called directly, so this check does not change the plotter
    // chosen above.
    const std::unique_ptr<PlotterModel> asking = ::plotter(QStringLiteral("asking"));
    QCOMPARE(selection->layoutFor(*asking), 1);
}

// Tips are matched to products by index, so their order must be that of products().
void ProductSelectionTest::layoutDecidesWhatCanBeTicked_data()
{
    QTest::addColumn<QString>("plotter");
    QTest::addColumn<QStringList>("tickable");
    QTest::addColumn<QStringList>("tips"); // by letter A to K

    // With no plotter all eleven products carry the same tip, which asks for a plotter.
    QStringList first;
    for (int i = 0; i < 11; ++i)
        first << ChooseFirst;
    QTest::newRow("no plotter") << QString() << QStringList() << first;
    // Only the types 2D and AC, in upper or lower case, can be ticked: A, D, E, H ("2d") and I
    // ("ac"). F is refused although its bundle partner E is allowed.
    QTest::newRow("single") << "single" << QStringList {"A", "D", "E", "H", "I"}
                            << QStringList {QString(), Unsupported, Unsupported, QString(),
                                            QString(), Unsupported, Unsupported, QString(),
                                            QString(), Unsupported, Unsupported};
    QTest::newRow("multi") << "multi"
                           << QStringList {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"}
                           << QStringList {QString(),     QString(), QString(), SinglePerCard,
                                           QString(),     QString(), QString(), QString(),
                                           SinglePerCard, QString(), QString()};
}

void ProductSelectionTest::layoutDecidesWhatCanBeTicked()
{
    QFETCH(QString, plotter);
    QFETCH(QStringList, tickable);
    QFETCH(QStringList, tips);

    // Filled by the slot below while choose() runs. The slot holds a reference to this local list,
    // so the selection must not report again after the function has returned; init() replaces it
    // before the next row.
    QList<QPair<product_ptr, bool>> enabled;
    connect(selection.get(), &ProductSelection::productEnabled, this,
            [&enabled](product_ptr product, bool on) {
                enabled.append({product, on});
            });
    // Both listeners have to be in place before choose(), since the signals come during that call.
    QSignalSpy tickability(selection.get(), &ProductSelection::tickabilityChanged);
    choose(plotter);
    // One signal for the whole list rather than one per product, and also when the chosen plotter
    // is null.
    QCOMPARE(tickability.count(), 1);
    // Every row is told, in fill order, whether to show enabled or greyed.
    QCOMPARE(enabled.size(), selection->count());
    for (int i = 0; i < selection->count(); ++i) {
        const QString letter = selection->product(i)->product_name.left(1);
        QCOMPARE(selection->isTickable(i), tickable.contains(letter));
        QCOMPARE(selection->tickToolTip(i), tips.at(i));
        QCOMPARE(enabled.at(i).first, selection->product(i));
        QCOMPARE(enabled.at(i).second, tickable.contains(letter));
    }
}

// Each click turns a box from its current state, so a letter that an earlier click ticked through
// a bundle or a base map is unticked by its next appearance.
void ProductSelectionTest::clickSequences_data()
{
    QTest::addColumn<QString>("plotter");
    QTest::addColumn<bool>("answer"); // to the software-version question
    // Letters click a product's box; "plotter:KIND" chooses another plotter midway.
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QStringList>("ticked"); // in letter order
    QTest::addColumn<QStringList>("selected"); // in selection (download) order
    // Products outside a bundle count as bundle 0, and an id is listed once however many of its
    // products are selected.
    QTest::addColumn<QList<int>>("bundles");
    // Empty when nothing is selected.
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QStringList>("refusals");

    const QStringList nothing;
    const QList<int> noBundles;

    // The clicks have no effect and cause no refusal either; the tips already give the reason.
    QTest::newRow("no plotter: every box is off")
        << QString() << false << QStringList {"A", "C"} << nothing << nothing << noBundles << ""
        << nothing;

    // Single-product cards: only base maps and stand-alone charts, one at a time.
    QTest::newRow("single: a tick replaces the selection")
        << "single" << false << QStringList {"A", "D"} << QStringList {"D"} << QStringList {"D"}
        << QList<int> {0} << "Download Size: 5.0 MB" << nothing;
    QTest::newRow("single: ordinary layer cannot be ticked")
        << "single" << false << QStringList {"C", "B"} << nothing << nothing << noBundles << ""
        << nothing;
    // H has the type "2d"; a comparison that minded the case would leave it off.
    QTest::newRow("single: layer type in lower case")
        << "single" << false << QStringList {"H"} << QStringList {"H"} << QStringList {"H"}
        << QList<int> {0} << "Download Size: 6.0 MB" << nothing;
    // E belongs to bundle 7, but F cannot go on the same card. The size is that of E alone, 3.0
    // MB, while the bundle is still reported as 7.
    QTest::newRow("single: bundle does not follow")
        << "single" << false << QStringList {"E"} << QStringList {"E"} << QStringList {"E"}
        << QList<int> {7} << "Download Size: 3.0 MB" << nothing;
    QTest::newRow("single: unticking the only product clears the text")
        << "single" << false << QStringList {"A", "A"} << nothing << nothing << noBundles << ""
        << nothing;
    // On, off, on: the second tick must not be held back by anything remembered from the first.
    QTest::newRow("single: ticking the same product again after unticking")
        << "single" << false << QStringList {"D", "D", "D"} << QStringList {"D"}
        << QStringList {"D"} << QList<int> {0} << "Download Size: 5.0 MB" << nothing;

    // Multi-product cards: the combination rules.
    QTest::newRow("multi: two ordinary products")
        << "multi" << false << QStringList {"A", "C"} << QStringList {"A", "C"}
        << QStringList {"A", "C"} << QList<int> {0} << "Download Size: 12.0 MB" << nothing;
    // A (10 MB) and C (2 MB) both go when D is ticked, which leaves the 5.0 MB of D.
    QTest::newRow("multi: stand-alone chart drops every other tick")
        << "multi" << false << QStringList {"A", "C", "D"} << QStringList {"D"} << QStringList {"D"}
        << QList<int> {0} << "Download Size: 5.0 MB" << nothing;
    QTest::newRow("multi: next tick unticks the stand-alone chart")
        << "multi" << false << QStringList {"D", "C"} << QStringList {"C"} << QStringList {"C"}
        << QList<int> {0} << "Download Size: 2.0 MB" << nothing;
    QTest::newRow("multi: stand-alone type in lower case")
        << "multi" << false << QStringList {"C", "I"} << QStringList {"I"} << QStringList {"I"}
        << QList<int> {0} << "Download Size: 0.5 MB" << nothing;
    QTest::newRow("multi: two stand-alone charts, the last one stays")
        << "multi" << false << QStringList {"D", "I"} << QStringList {"I"} << QStringList {"I"}
        << QList<int> {0} << "Download Size: 0.5 MB" << nothing;
    // F is clicked, yet E comes first in the selection because it stands earlier in the list. 3 +
    // 4 gives 7.0 MB.
    QTest::newRow("multi: a bundle is ticked whole, in fill order")
        << "multi" << false << QStringList {"F"} << QStringList {"E", "F"} << QStringList {"E", "F"}
        << QList<int> {7} << "Download Size: 7.0 MB" << nothing;
    // The click on E brings F along, so the click on F that follows unticks it. C and E remain, 2
    // + 3 = 5.0 MB, and bundle 7 stays listed because of E.
    QTest::newRow("multi: unticking one bundle member keeps the other")
        << "multi" << false << QStringList {"C", "E", "F"} << QStringList {"C", "E"}
        << QStringList {"C", "E"} << QList<int> {0, 7} << "Download Size: 5.0 MB" << nothing;
    // Same as above with one more click on E; no member of 7 is left, so only bundle 0 of C
    // remains.
    QTest::newRow("multi: the bundle leaves with its last member")
        << "multi" << false << QStringList {"C", "E", "F", "E"} << QStringList {"C"}
        << QStringList {"C"} << QList<int> {0} << "Download Size: 2.0 MB" << nothing;
    // K brings J along, and 2 + 1.5 + 2.5 gives 6.0 MB. This guards against treating ids up to 1
    // as "no bundle".
    QTest::newRow("multi: bundle 1 is a bundle too")
        << "multi" << false << QStringList {"C", "K"} << QStringList {"C", "J", "K"}
        << QStringList {"C", "J", "K"} << QList<int> {0, 1} << "Download Size: 6.0 MB" << nothing;
    // Clicks: E ticks both, F goes, F comes back. E must be neither added a second time nor turned
    // off, so the size is 7.0 MB and not 10.0.
    QTest::newRow("multi: a bundle member ticked again joins alone")
        << "multi" << false << QStringList {"E", "F", "F"} << QStringList {"E", "F"}
        << QStringList {"E", "F"} << QList<int> {7} << "Download Size: 7.0 MB" << nothing;
    // The base map precedes its layer in the selection, which is also the download order: A (10)
    // then B (1), 11.0 MB.
    QTest::newRow("multi: Hookwise layer ticks its base map first")
        << "multi" << false << QStringList {"B"} << QStringList {"A", "B"} << QStringList {"A", "B"}
        << QList<int> {0} << "Download Size: 11.0 MB" << nothing;
    // The two orders differ here: ticks are read in letter order, the selection in order of the
    // clicks. A is already selected and is not counted again: 2 + 10 + 1 = 13.0 MB.
    QTest::newRow("multi: Hookwise layer with its base map already ticked")
        << "multi" << false << QStringList {"C", "A", "B"} << QStringList {"A", "B", "C"}
        << QStringList {"C", "A", "B"} << QList<int> {0} << "Download Size: 13.0 MB" << nothing;
    // B has ticked A, so the click on A tries to untick it. It is refused and nothing is lost.
    QTest::newRow("multi: base map a Hookwise layer needs stays")
        << "multi" << false << QStringList {"B", "A"} << QStringList {"A", "B"}
        << QStringList {"A", "B"} << QList<int> {0} << "Download Size: 11.0 MB"
        << QStringList {KeepBaseMap};
    // Unticking B leaves A ticked. With no layer depending on it any more, A can then be unticked
    // without a refusal.
    QTest::newRow("multi: layer first, then its base map")
        << "multi" << false << QStringList {"B", "B", "A"} << nothing << nothing << noBundles << ""
        << nothing;
    QTest::newRow("multi: a lone base map can always go")
        << "multi" << false << QStringList {"A", "A"} << nothing << nothing << noBundles << ""
        << nothing;
    // A refused tick leaves the rest of the selection as it was.
    QTest::newRow("multi: Hookwise layer without its base map")
        << "multi" << false << QStringList {"C", "G"} << QStringList {"C"} << QStringList {"C"}
        << QList<int> {0} << "Download Size: 2.0 MB" << QStringList {NeedsBaseMap};
    // Unlike C in the case before, D is gone afterwards: the stand-alone chart is dropped before
    // the base map is looked for.
    QTest::newRow("multi: a lone stand-alone chart goes before the refusal")
        << "multi" << false << QStringList {"D", "G"} << nothing << nothing << noBundles << ""
        << QStringList {NeedsBaseMap};

    // Plotters that read both layouts ask for the software version.
    QTest::newRow("asking, yes: multi-product rules")
        << "asking" << true << QStringList {"A", "C"} << QStringList {"A", "C"}
        << QStringList {"A", "C"} << QList<int> {0} << "Download Size: 12.0 MB" << nothing;
    // The click on C does nothing, since an ordinary layer cannot be ticked under layout 1, so A
    // stays with its 10.0 MB.
    QTest::newRow("asking, no: single-product rules")
        << "asking" << false << QStringList {"A", "C"} << QStringList {"A"} << QStringList {"A"}
        << QList<int> {0} << "Download Size: 10.0 MB" << nothing;

    // Another plotter drops the selection.
    QTest::newRow("changing the plotter unticks everything")
        << "multi" << false << QStringList {"A", "C", "plotter:single", "H"} << QStringList {"H"}
        << QStringList {"H"} << QList<int> {0} << "Download Size: 6.0 MB" << nothing;
    // The same kind is chosen again; even then the bundle that E brought in is dropped.
    QTest::newRow("changing the plotter clears the text")
        << "multi" << false << QStringList {"E", "plotter:multi"} << nothing << nothing << noBundles
        << "" << nothing;
}

// Plays one row of clicks and compares every view of the selection with the row.
void ProductSelectionTest::clickSequences()
{
    QFETCH(QString, plotter);
    QFETCH(bool, answer);
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, selected);
    QFETCH(QList<int>, bundles);
    QFETCH(QString, sizeText);
    QFETCH(QStringList, refusals);

    QSignalSpy refused(selection.get(), &ProductSelection::refused);
    choose(plotter, answer);
    for (const QString &click : clicks) {
        if (click.startsWith(QLatin1String("plotter:"))) {
            // 8 is the length of "plotter:". The answer falls back to No for a plotter chosen
            // midway.
            choose(click.mid(8));
            continue;
        }
        // As a tick box does: the click turns the box, the rules decide the rest.
        const int at = position(click);
        // An unknown letter must fail here, because a click at -1 is ignored and the row could
        // pass without testing its step.
        QVERIFY2(at >= 0, qPrintable(click));
        selection->click(at, !selection->isTicked(at));
    }

    QCOMPARE(tickedLetters(), ticked);
    QCOMPARE(letters(selection->selectedRows()), selected);
    // This order counts as well: ids appear as their first product was selected.
    QCOMPARE(selection->selectedBundles(), bundles);
    QCOMPARE(selection->sizeText(), sizeText);
    QStringList said;
    // Each spy entry is the argument list of one signal; the first argument is the message.
    for (const QList<QVariant> &signal : refused)
        said << signal.at(0).toString();
    QCOMPARE(said, refusals);
    // Selected products are ticked, and nothing else is.
    QStringList selectedSorted = letters(selection->selectedRows());
    // Sorting removes the selection order, so the same products in any order compare equal to the
    // ticks, which are in letter order.
    selectedSorted.sort();
    QCOMPARE(selectedSorted, ticked);
}

// Counts signals, where clickSequences() looks at the final state. The spies are created after the
// plotter is chosen, so that choice is not counted.
void ProductSelectionTest::reportsOnlyWhatChanged()
{
    choose(QStringLiteral("multi"));
    QSignalSpy ticks(selection.get(), &ProductSelection::tickChanged);
    QSignalSpy changes(selection.get(), &ProductSelection::selectionChanged);
    QSignalSpy refused(selection.get(), &ProductSelection::refused);

    // The bundle: both members ticked, one change of the selection.
    selection->click(position(QStringLiteral("F")), true);
    QCOMPARE(ticks.count(), 2);
    // The clicked box is reported first and its partner after it, the reverse of the selection
    // order, where E comes before F.
    QCOMPARE(ticks.at(0).at(0).toInt(), position(QStringLiteral("F")));
    QCOMPARE(ticks.at(1).at(0).toInt(), position(QStringLiteral("E")));
    QCOMPARE(changes.count(), 1);

    // The Hookwise layer with its base map; then unticking the base map is refused:
    // the box turns and turns back, the selection stays, the refusal comes after.
    selection->click(position(QStringLiteral("B")), true);
    // Ticking B reported its own changes, so the spies are emptied to count the refused click
    // alone.
    ticks.clear();
    changes.clear();
    // Runs inside the signal, so it sees the state at the moment of the refusal and not after the
    // click has returned. A failed QVERIFY leaves only the lambda, but still fails the test.
    QObject::connect(selection.get(), &ProductSelection::refused, this, [this] {
        // What the user sees behind the message is already the final state.
        QVERIFY(selection->isTicked(position(QStringLiteral("A"))));
    });
    selection->click(position(QStringLiteral("A")), false);
    // Also proves that the check in the lambda ran; without the signal it would be passed over
    // silently.
    QCOMPARE(refused.count(), 1);
    // One report for the box going off and one for it coming back on. A view that has already
    // drawn the untick needs the second to show the tick again.
    QCOMPARE(ticks.count(), 2);
    QCOMPARE(changes.count(), 0);
    QVERIFY(selection->isTicked(position(QStringLiteral("A"))));

    // A plotter change with nothing selected changes no selection.
    choose(QStringLiteral("multi"));
    // The choice just before dropped E, F, A and B and reported it. From here nothing is selected,
    // so the next choice has nothing to report.
    changes.clear();
    ticks.clear();
    choose(QStringLiteral("single"));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(ticks.count(), 0);
}

// One product is ticked first, so the ignored clicks have a selection they could damage.
void ProductSelectionTest::clickThatTurnsNoBoxDoesNothing()
{
    choose(QStringLiteral("single"));
    selection->click(position(QStringLiteral("A")), true);
    QSignalSpy ticks(selection.get(), &ProductSelection::tickChanged);
    QSignalSpy changes(selection.get(), &ProductSelection::selectionChanged);
    selection->click(position(QStringLiteral("C")), true); // cannot be ticked here
    // This and the next line go one step outside the list at either end; valid positions run from
    // 0 to count() - 1.
    selection->click(-1, true);
    selection->click(selection->count(), true);
    selection->click(position(QStringLiteral("A")), true); // ticked already
    // Under single-product rules a tick on D would replace A, but this click asks for "off" on a
    // box that is off already.
    selection->click(position(QStringLiteral("D")), false); // not ticked
    QCOMPARE(ticks.count(), 0);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(selection->selectedRows(), QList<int> {position(QStringLiteral("A"))});
    QVERIFY(!selection->isTicked(position(QStringLiteral("C"))));
}

// Replacing the list while A is ticked has to drop the selection, since positions kept from the
// old list could mean other products in the new one.
void ProductSelectionTest::newProductsStartUnticked()
{
    choose(QStringLiteral("multi"));
    selection->click(position(QStringLiteral("A")), true);
    QSignalSpy changes(selection.get(), &ProductSelection::selectionChanged);
    selection->setProducts(products().mid(0, 3));
    // The lost selection is reported once for the whole replacement.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(selection->count(), 3);
    QVERIFY(selection->selectedRows().isEmpty());
    QVERIFY(selection->sizeText().isEmpty());
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!selection->isTicked(i));
        // The plotter chosen before the replacement still applies: with none, the box would be off
        // and the tip would ask for one.
        QVERIFY(selection->isTickable(i));
        QVERIFY(selection->tickToolTip(i).isEmpty());
    }
    // Position 3 was valid in the old list and is now one past the end. It gives a null product
    // and no tick rather than an error.
    QVERIFY(!selection->product(3));
    QVERIFY(!selection->isTicked(3));
}

void ProductSelectionTest::sizeFollowsTheSelection()
{
    // Its own list, with whole sizes that are easy to add up and one product of size 0.
    selection->setProducts({makeProduct(1, "One", "", 10), makeProduct(2, "Two", "", 2),
                            makeProduct(3, "Nothing", "", 0)});
    choose(QStringLiteral("multi"));
    selection->click(0, true);
    selection->click(1, true);
    // The size is in bytes: 10 + 2 MB, with 1048576 bytes to the MB.
    QCOMPARE(selection->selectedSize(), 12.0 * 1048576);
    QCOMPARE(selection->sizeText(), QStringLiteral("Download Size: 12.0 MB"));
    selection->click(0, false);
    QCOMPARE(selection->sizeText(), QStringLiteral("Download Size: 2.0 MB"));
    // A selection of nothing but an empty product still shows its size.
    selection->click(2, true);
    selection->click(1, false);
    // The 2 MB product has just left, so what remains is the product of size 0.
    QCOMPARE(selection->selectedSize(), 0.0);
    // Needed besides the comparison above because -0.0 equals 0.0. A negative zero, as rounding in
    // sums and differences can leave, would put a minus sign in the text.
    QVERIFY(!std::signbit(selection->selectedSize()));
    QCOMPARE(selection->sizeText(), QStringLiteral("Download Size: 0.0 bytes"));
    // The last untick empties the text.
    selection->click(2, false);
    // An empty selection and a selection of size 0 both add up to 0, so the text cannot be chosen
    // by the size alone.
    QVERIFY(selection->sizeText().isEmpty());
    QCOMPARE(selection->selectedSize(), 0.0);
}

namespace {

// Two lake groups: North (a base map, its Hookwise layer, a pond) and South (a pack
// of two, and a chart that goes alone on a card). Codes name them in the cases.
QVector<product_ptr> groupedProducts()
{
    // One row of the table below; 0 means no bundle or no base map.
    struct Chart
    {
        const char *code;
        const char *name;
        const char *type;
        int bundle;
        int baseMap;
        const char *group;
    };
    const Chart charts[] = {
        {"N1", "Lake North", "2D", 0, 0, "NORTH"}, {"N2", "North Hookwise", "SS", 0, 301, "NORTH"},
        {"N3", "North Pond", "", 0, 0, "NORTH"},   {"S1", "South Reservoir", "2D", 7, 0, "SOUTH"},
        {"S2", "South Lake", "", 7, 0, "SOUTH"},   {"S3", "South Sound", "AC", 0, 0, "SOUTH"},
    };
    QVector<product_ptr> products;
    // Ids follow the order of the table, 301 to 306. N2 names 301 as its base map, so N1 has to
    // stay in the first row.
    int id = 301;
    for (const Chart &chart : charts) {
        product_ptr product =
            makeProduct(id++, QLatin1String(chart.name), QLatin1String(chart.type), 1, chart.bundle,
                        chart.baseMap);
        // The lake group decides which charts may share a card, both with one another and with
        // what the card already holds.
        product->LakeGroupID = QLatin1String(chart.group);
        // The code is stored behind "L-", from where cardRules() reads it back. The "L-N1" in
        // card() matches N1 through this same field.
        product->product_layer_id = QStringLiteral("L-") + QLatin1String(chart.code);
        products << product;
    }
    return products;
}

// A card as the window reads it, by name.
std::optional<CardLayout::Contents> card(const QString &kind)
{
    // Contents left at their defaults stand for a blank card, which is not the same as the empty
    // optional that stands for no card at all.
    CardLayout::Contents contents;
    if (kind == QLatin1String("none"))
        return std::nullopt;
    if (kind == QLatin1String("blank"))
        return contents;
    if (kind == QLatin1String("north") || kind == QLatin1String("north, no Shoalmap")) {
        // The two kinds hold the same chart and differ in this flag alone, so any difference
        // between their rows comes from it.
        contents.multiProductCard = kind == QLatin1String("north");
        contents.hasProductId = true;
        contents.productId.opened = true;
        contents.productId.groupIds = QStringList {"NORTH"};
        contents.productId.layerIds = QStringList {"L-N1"};
        contents.productId.lakeNames = QStringList {"Lake North"};
        return contents;
    }
    // The list of charts is there and was opened, but gives no groups, layers or lakes.
    if (kind == QLatin1String("unreadable list")) {
        contents.multiProductCard = true;
        contents.hasProductId = true;
        contents.productId.opened = true;
        return contents;
    }
    // An unknown name acts like "none", so a typing error in a row would test the case without a
    // card.
    return std::nullopt;
}

} // namespace

// Marks are listed in product order, and a product without a mark is left out, so a row also
// states which products must have none. Notices are compared as whole sentences and in order:
// first what the last step changed, then what holds for the card or the ticks in general.
void ProductSelectionTest::cardRules_data()
{
    QTest::addColumn<QString>("plotter");
    QTest::addColumn<QStringList>("before"); // clicks before the card is chosen
    QTest::addColumn<QString>("card");
    QTest::addColumn<QStringList>("after"); // clicks (or "plotter:KIND") after it
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("marks"); // CODE:MARK for every product with a mark
    QTest::addColumn<QStringList>("notice");

    const QStringList none;
    const QString refusedSouth = QStringLiteral(
        "Not for the chosen card: South Reservoir, South Lake and South Sound. It holds Lake "
        "North, of another lake group.");
    const QString northOnCard = QStringLiteral("Already on the chosen card: Lake North.");

    QTest::newRow("a card of one group refuses the other, and marks its own chart")
        << "multi" << none << "north" << none << none
        << QStringList {"N1:on card", "S1:not for card", "S2:not for card", "S3:not for card"}
        << QStringList {refusedSouth, northOnCard};
    // "On card" is a note and no refusal: N1 can be ticked and keeps its mark. N3 is clicked
    // first, but ticks are read in list order.
    QTest::newRow("an own chart can be ticked again")
        << "multi" << none << "north" << QStringList {"N3", "N1"} << QStringList {"N1", "N3"}
        << QStringList {"N1:on card", "S1:not for card", "S2:not for card", "S3:not for card"}
        << QStringList {refusedSouth, northOnCard};
    // The click on S2 also ticks S1, its pack partner, so both are named as unticked. S3 was never
    // ticked and shows up only in the general refusal.
    QTest::newRow("choosing the card unticks what it refuses")
        << "multi" << QStringList {"S2"} << "north" << none << none
        << QStringList {"N1:on card", "S1:not for card", "S2:not for card", "S3:not for card"}
        << QStringList {"Not for the chosen card, so unticked: South Reservoir and South Lake.",
                        refusedSouth, northOnCard};
    // Without the multi-product flag this card does not refuse the South group as such: S1 and S2
    // have no mark, and only S3 is refused, because the card is not blank.
    QTest::newRow("a chart alone on a card needs a blank card")
        << "multi" << none << "north, no Shoalmap" << none << none
        << QStringList {"N1:on card", "S3:not for card"}
        << QStringList {"Not for the chosen card: South Sound, which goes only onto a blank "
                        "card.",
                        northOnCard};
    // Six charts are refused; the sentence names the first three and counts the rest, 6 - 3 = 3.
    QTest::newRow("a list of charts without a lake refuses every chart")
        << "multi" << none << "unreadable list" << none << none
        << QStringList {"N1:not for card", "N2:not for card", "N3:not for card",
                        "S1:not for card", "S2:not for card", "S3:not for card"}
        << QStringList {"Not for the chosen card: Lake North, North Hookwise, North Pond and 3 "
                        "more. Its list of charts (product.id) names no lake."};
    // A chart of another group stays tickable, otherwise the click on S1 could not happen. It
    // drops N1 and brings S2 along, and one notice tells both.
    QTest::newRow("another group's tick unticks the first group, a pack comes whole")
        << "multi" << none << "blank" << QStringList {"N1", "S1"} << QStringList {"S1", "S2"}
        << QStringList {"N1:other group", "N2:other group", "N3:other group"}
        << QStringList {"Ticking South Reservoir unticked Lake North: a card holds charts of one "
                        "lake group. Ticking South Reservoir also ticked South Lake: they are "
                        "sold together.",
                        "Of another lake group than the ticked charts: Lake North, North "
                        "Hookwise and North Pond (a card holds one group)."};
    // S3 belongs to the South group too but has no mark and is not named: ticking it replaces the
    // other ticks whatever their group.
    QTest::newRow("without a card the groups rule all the same")
        << "multi" << none << "none" << QStringList {"N2"} << QStringList {"N1", "N2"}
        << QStringList {"S1:other group", "S2:other group"}
        << QStringList {"Ticking North Hookwise also ticked Lake North, the base map it needs.",
                        "Of another lake group than the ticked charts: South Reservoir and "
                        "South Lake (a card holds one group)."};
    // Once S3 is ticked there are no "other group" marks, not even on the North charts, because
    // any next tick replaces it.
    QTest::newRow("a chart alone on a card unticks the others")
        << "multi" << none << "blank" << QStringList {"N1", "N3", "S3"} << QStringList {"S3"}
        << QStringList {}
        << QStringList {"South Sound goes alone on a card, so ticking it unticked Lake North and "
                        "North Pond."};
    // After S3 has made way for N3, the marks for the other group are back.
    QTest::newRow("and goes when another chart is ticked")
        << "multi" << none << "blank" << QStringList {"S3", "N3"} << QStringList {"N3"}
        << QStringList {"S1:other group", "S2:other group"}
        << QStringList {"Ticking North Pond unticked South Sound, which goes alone on a card.",
                        "Of another lake group than the ticked charts: South Reservoir and "
                        "South Lake (a card holds one group)."};
    // S1 comes without S2, although they are a pack, and no group marks appear. What the plotter
    // cannot read is told in the notice and carries no mark.
    QTest::newRow("one chart per card on a single-product plotter")
        << "single" << none << "blank" << QStringList {"N1", "S1"} << QStringList {"S1"}
        << QStringList {}
        << QStringList {"Quillfin Echo 5 takes one chart per card, so ticking South Reservoir "
                        "unticked Lake North.",
                        "Not supported by your plotter: North Hookwise, North Pond and South "
                        "Lake."};
    QTest::newRow("another plotter says what it unticked")
        << "multi" << none << "blank" << QStringList {"N3", "plotter:single"} << none
        << QStringList {}
        << QStringList {"Choosing the plotter unticked North Pond.",
                        "Not supported by your plotter: North Hookwise, North Pond and South "
                        "Lake."};
    // Before a plotter is chosen, the request to choose one is the whole notice; nothing is said
    // about the card.
    QTest::newRow("no plotter") << QString() << none << "blank" << none << none << QStringList {}
                                << QStringList {"Please, select your plotter first!"};
}

// Order matters: plotter, first clicks, card, later clicks. A card chosen before the first clicks
// would refuse them instead of unticking what they had ticked.
void ProductSelectionTest::cardRules()
{
    QFETCH(QString, plotter);
    QFETCH(QStringList, before);
    QFETCH(QString, card);
    QFETCH(QStringList, after);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, marks);
    QFETCH(QStringList, notice);

    // Takes the place of the products set by init(); position() and letters() do not fit these
    // names, hence the local helpers by code.
    selection->setProducts(groupedProducts());
    QSignalSpy noticed(selection.get(), &ProductSelection::noticeChanged);
    choose(plotter);
    // Drops the two characters "L-" from the layer id, so "L-N1" gives "N1".
    auto codeOf = [this](int position) {
        return selection->product(position)->product_layer_id.mid(2);
    };
    auto positionOf = [&](const QString &code) {
        for (int i = 0; i < selection->count(); ++i) {
            if (codeOf(i) == code)
                return i;
        }
        return -1;
    };
    // QVERIFY2 inside the lambda returns from the lambda only: a bad step fails the test, yet the
    // steps after it still run.
    auto click = [&](const QString &step) {
        if (step.startsWith(QLatin1String("plotter:"))) {
            choose(step.mid(8));
            return;
        }
        const int at = positionOf(step);
        QVERIFY2(at >= 0, qPrintable(step));
        // Stricter than clickSequences(), where some rows click boxes that are off. Here each step
        // has to land on a box that can be ticked at that moment.
        QVERIFY2(selection->isTickable(at), qPrintable(step));
        selection->click(at, !selection->isTicked(at));
    };
    for (const QString &step : before)
        click(step);
    // The :: reaches the function behind the local string named card. "none" passes an empty
    // optional, so the call is made in every row.
    selection->setCard(::card(card));
    for (const QString &step : after)
        click(step);

    QStringList tickedCodes;
    QStringList markCodes;
    for (int i = 0; i < selection->count(); ++i) {
        if (selection->isTicked(i))
            tickedCodes << codeOf(i);
        const ProductSelection::Mark mark = selection->mark(i);
        if (mark == ProductSelection::Mark::OnCard)
            markCodes << codeOf(i) + QStringLiteral(":on card");
        else if (mark == ProductSelection::Mark::NotForCard)
            markCodes << codeOf(i) + QStringLiteral(":not for card");
        else if (mark == ProductSelection::Mark::OtherGroup)
            markCodes << codeOf(i) + QStringLiteral(":other group");
        // A product the card refuses cannot be ticked, and its box says why.
        if (mark == ProductSelection::Mark::NotForCard) {
            QVERIFY(!selection->isTickable(i));
            QVERIFY(!selection->tickToolTip(i).isEmpty());
        }
        // Applies to all three marks, so "on card" and "other group" need a text as well, although
        // their boxes stay usable.
        if (mark != ProductSelection::Mark::None)
            QVERIFY(!selection->markText(i).isEmpty());
    }
    // The codes were collected in list order, N1 to S3, which is also their alphabetical order;
    // the sorted comparison at the end depends on that.
    QCOMPARE(tickedCodes, ticked);
    QCOMPARE(markCodes, marks);
    QCOMPARE(selection->notice(), notice);
    // Told when it changed.
    if (notice != QStringList {"Please, select your plotter first!"})
        QVERIFY(noticed.count() > 0);
    // The ticked products are the selection.
    QStringList selectedCodes;
    // selectedRows() follows the order of selection, for example N3 before N1, and is therefore
    // sorted before it is compared.
    for (int position : selection->selectedRows())
        selectedCodes << codeOf(position);
    selectedCodes.sort();
    QCOMPARE(selectedCodes, ticked);
}

// Runs each private slot as a test, feeding it the rows of the slot with the same name plus
// "_data". The class is declared in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(ProductSelectionTest)
#include "tst_ProductSelection.moc"
