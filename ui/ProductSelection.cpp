/*
 * Keeps which products are ticked and works out, from the plotter, the card and the ticks, which
 * others may be ticked and what the notice says. m_states runs parallel to m_products, both
 * indexed by position, while m_selectedRows, m_selectedBundles and m_selectedSize describe the
 * ticked products. A new plotter, card or click first changes ticks and selection and stores a
 * sentence in m_effect; refreshRules then derives the other state and the notice and emits what
 * changed. A tick and its entry in the selection are set by separate helpers, which must be called
 * in pairs. The media layout is 0 without a plotter, 1 for one chart per card and 2 for several.
 */
#include "ProductSelection.h"

#include "TextFormat.h"
#include "UiLog.h"

#include <QCoreApplication>

namespace {

// The window shows these texts; they keep its translation context. Callers mark
// each literal with QT_TRANSLATE_NOOP so that lupdate extracts it.
QString windowText(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

const QLatin1String BaseMapType("2D");
const QLatin1String HookwiseType("SS");
const QLatin1String AloneType("AC");

// At most this many names in a sentence of the notice; the rest are counted.
constexpr int NamesShown = 3;

// "A", "A and B", "A, B and C", "A, B, C and 2 more".
QString nameList(QStringList names)
{
    // Duplicates go before the count, so A, A and B read "A and B", and five different names read
    // "A, B, C and 2 more".
    names.removeDuplicates();
    if (names.size() > NamesShown) {
        const int more = names.size() - NamesShown;
        names = names.mid(0, NamesShown);
        return windowText(QT_TRANSLATE_NOOP("MainWindow", "%1 and %2 more"))
            .arg(names.join(QStringLiteral(", ")))
            .arg(more);
    }
    // An empty list gives an empty string here, not an access out of range.
    if (names.size() < 2)
        return names.value(0);
    const QString last = names.takeLast();
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "%1 and %2"))
        .arg(names.join(QStringLiteral(", ")), last);
}

} // namespace

ProductSelection::ProductSelection(QObject *parent)
    : QObject(parent)
{
}

// Replaces the list and starts with fresh states, so old ticks vanish without a tickChanged. The
// layout part of each state is back at its defaults until applyPlotterLayout runs again; the card
// and the media layout are kept, and refreshRules applies the card to the new products.
void ProductSelection::setProducts(const QVector<product_ptr> &products)
{
    m_products = products;
    m_states = QVector<State>(products.size());
    // Asked before the clearing, because clearSelection marks the selection as changed even when
    // it was empty.
    const bool hadSelection = !m_selectedRows.isEmpty();
    clearSelection();
    m_effect.clear();
    refreshRules();
    if (hadSelection)
        emit selectionChanged();
}

// Combines the plotter's rule with the card's refusal as refreshRules last stored it. A chart of
// another lake group still counts as tickable, since ticking it swaps the selection. A position
// out of range reads a default state.
bool ProductSelection::isTickable(int position) const
{
    const State state = m_states.value(position);
    return state.layoutTickable && state.cardRefusal.isEmpty();
}

QString ProductSelection::tickToolTip(int position) const
{
    const State state = m_states.value(position);
    // The plotter's text comes first; a card refusal replaces it, and the lake group hint shows
    // when there is no refusal. A product on the card puts that sentence in front: "Already on the
    // chosen card." followed by the refusal, if there is one.
    QString tip = state.layoutToolTip;
    if (state.layoutTickable) {
        if (!state.cardRefusal.isEmpty())
            tip = state.cardRefusal;
        else if (state.otherGroup)
            tip = windowText(QT_TRANSLATE_NOOP("MainWindow",
                                               "Another lake group than the ticked charts: "
                                               "ticking it unticks them."));
    }
    if (state.onCard) {
        const QString onCard =
            windowText(QT_TRANSLATE_NOOP("MainWindow", "Already on the chosen card."));
        tip = tip.isEmpty() ? onCard : onCard + QLatin1Char(' ') + tip;
    }
    return tip;
}

ProductSelection::Mark ProductSelection::mark(int position) const
{
    const State state = m_states.value(position);
    // A product on the card needs no second download, whatever else is true of it.
    if (state.onCard)
        return Mark::OnCard;
    // A product the plotter does not support gets neither of the two marks below, as neither the
    // card nor the lake group is what holds it back.
    if (state.layoutTickable && !state.cardRefusal.isEmpty())
        return Mark::NotForCard;
    if (state.layoutTickable && state.otherGroup)
        return Mark::OtherGroup;
    return Mark::None;
}

QString ProductSelection::markText(int position) const
{
    switch (mark(position)) {
    case Mark::None:
        break;
    case Mark::OnCard:
        return windowText(QT_TRANSLATE_NOOP("MainWindow", "\u2713 On this card"));
    case Mark::NotForCard:
        return windowText(QT_TRANSLATE_NOOP("MainWindow", "Not for this card"));
    case Mark::OtherGroup:
        return windowText(QT_TRANSLATE_NOOP("MainWindow", "Other lake group"));
    }
    return QString();
}

QStringList ProductSelection::notice() const
{
    return m_notice;
}

QString ProductSelection::sizeText() const
{
    if (m_selectedRows.isEmpty())
        return QString();
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "Download Size: %1"))
        .arg(formatSize(m_selectedSize));
}

// Unticks everything, takes the new plotter's layout and returns it; a null plotter means none is
// chosen and gives 0. The ticks go before layoutFor, which may put a question to the user, so the
// selection is already empty and its change announced while the question is open.
int ProductSelection::choosePlotter(const PlotterModel *plotter)
{
    QStringList unticked;
    // Collected before dropSelection, which empties the list these names come from.
    for (int position : qAsConst(m_selectedRows))
        unticked << m_products.at(position)->product_name;
    dropSelection();
    m_plotterName = plotter ? plotter->name : QString();
    const int layout = plotter ? layoutFor(*plotter) : 0;
    m_effect =
        unticked.isEmpty()
            ? QString()
            : windowText(QT_TRANSLATE_NOOP("MainWindow", "Choosing the plotter unticked %1."))
                  .arg(nameList(unticked));
    // Comes after m_effect is set, because the refresh inside builds the notice from it.
    applyPlotterLayout(layout);
    return layout;
}

// Leaves the tickable states as they were; they follow the layout again once applyPlotterLayout
// runs. selectionChanged goes out when there was something to untick.
void ProductSelection::dropSelection()
{
    m_mediaLayout = 0;
    if (m_selectedRows.isEmpty())
        return;
    // The unticking walks m_selectedRows, so the list must be cleared after it.
    untickSelected();
    clearSelection();
    emit selectionChanged();
}

// Gives 1 for one chart per card and 2 for several. A plotter that supports both depends on its
// software version: without a version to ask about, or without an m_ask callback, the answer is 1,
// and otherwise a yes gives 2. When not both are set, single support gives 1 and the rest 2.
int ProductSelection::layoutFor(const PlotterModel &plotter) const
{
    const SupportedFeature &feature = plotter.feature;
    if (feature.media_layout_single && feature.media_layout_multiple) {
        if (feature.sw_ver.isEmpty())
            return 1;
        const bool newer =
            m_ask
            && m_ask(plotter.name,
                     windowText(
                         QT_TRANSLATE_NOOP("MainWindow",
                                           "Does your plotter have Software Version %1 or later?"))
                         .arg(feature.sw_ver));
        return newer ? 2 : 1;
    }
    return feature.media_layout_single ? 1 : 2;
}

// Sets the plotter's part of each state. Layout 0 makes nothing tickable, 1 leaves the types 2D
// and AC, and 2 allows all types with a hint on AC. It does not untick anything, so the caller
// must have dropped the selection before.
void ProductSelection::applyPlotterLayout(int layout)
{
    m_mediaLayout = layout;
    for (int i = 0; i < m_products.size(); ++i) {
        const QString type = m_products.at(i)->layer_type.toUpper();
        State &state = m_states[i];
        // Reset for each product first, so a refusal or hint from the previous layout does not
        // linger.
        state.layoutTickable = true;
        state.layoutToolTip.clear();
        if (layout == 0) {
            state.layoutTickable = false;
            state.layoutToolTip =
                windowText(QT_TRANSLATE_NOOP("MainWindow", "Please, select your plotter first!"));
        } else if (layout == 1) {
            if (type != BaseMapType && type != AloneType) {
                state.layoutTickable = false;
                state.layoutToolTip = windowText(QT_TRANSLATE_NOOP(
                    "MainWindow", "Sorry, this layer is not supported by your plotter."));
            }
        } else if (type == AloneType) {
            state.layoutToolTip = windowText(QT_TRANSLATE_NOOP("MainWindow", "Single per SD."));
        }
    }
    // Every row is told, whatever it showed before.
    refreshRules(true);
}

// An empty optional means no card is chosen: ticks then stay, and refreshRules lifts the refusals
// of the former card.
void ProductSelection::setCard(const std::optional<CardLayout::Contents> &card)
{
    m_card = card;
    // What the card holds decides what may stay ticked: those it refuses go.
    QStringList unticked;
    if (m_card) {
        // A copy, because deselectProduct takes entries out of m_selectedRows during the loop.
        const QList<int> selected = m_selectedRows;
        for (int position : selected) {
            const ProductDetails &product = *m_products.at(position);
            // The verdict is asked afresh, since the refusals in m_states still belong to the
            // former card until refreshRules runs below.
            if (CardLayout::verdict(product, *m_card) == CardLayout::Verdict::Fits)
                continue;
            // One the card holds already (just downloaded) says so by its mark.
            if (!m_card->productId.layerIds.contains(product.product_layer_id))
                unticked << product.product_name;
            setTicked(position, false);
            deselectProduct(position);
        }
    }
    m_effect = unticked.isEmpty()
                   ? QString()
                   : windowText(QT_TRANSLATE_NOOP("MainWindow",
                                                  "Not for the chosen card, so unticked: %1."))
                         .arg(nameList(unticked));
    refreshRules();
    if (!unticked.isEmpty())
        emit selectionChanged();
}

// Applies a click in three steps: turn the box, let the rules add, drop or turn back ticks, then
// refresh the states and emit. With several charts per card, A of group 1 ticked and B of group 2
// clicked, B is ticked, A goes, and the notice starts with "Ticking B unticked A: a card holds
// charts of one lake group."
void ProductSelection::click(int position, bool checked)
{
    // A box that cannot be ticked takes no click, and a click always turns the box:
    // one that asks for the state the box has is none.
    if (position < 0 || position >= m_products.size() || !isTickable(position)
        || m_states.at(position).ticked == checked)
        return;
    const product_ptr product = m_products.at(position);
    const QString type = product->layer_type.toUpper();
    // Cleared here and set by the selection helpers, so at the end it tells whether the selection
    // itself changed. A click turned back without other changes leaves it false.
    m_selectionDirty = false;
    QString refusal;
    QStringList effects;

    // The click itself turns the box; the rules may turn it back.
    setTicked(position, checked);
    if (checked) {
        if (m_mediaLayout == 1 || type == AloneType) {
            // This product replaces the whole selection.
            QStringList unticked;
            for (int selected : qAsConst(m_selectedRows))
                unticked << m_products.at(selected)->product_name;
            // The clicked product is not in m_selectedRows yet, so its new tick survives; it
            // enters through selectProduct after the clearing.
            untickSelected();
            clearSelection();
            selectProduct(position);
            if (!unticked.isEmpty()) {
                effects
                    << (m_mediaLayout == 1
                            ? windowText(
                                  QT_TRANSLATE_NOOP(
                                      "MainWindow",
                                      "%1 takes one chart per card, so ticking %2 unticked %3."))
                                  .arg(m_plotterName.isEmpty() ? windowText(
                                           QT_TRANSLATE_NOOP("MainWindow", "Your plotter"))
                                                               : m_plotterName,
                                       product->product_name, nameList(unticked))
                            : windowText(QT_TRANSLATE_NOOP(
                                             "MainWindow",
                                             "%1 goes alone on a card, so ticking it unticked %2."))
                                  .arg(product->product_name, nameList(unticked)));
            }
        } else {
            QStringList unticked;
            // A chart that goes alone can only be ticked as the single selection, so looking at a
            // selection of one is enough.
            if (m_selectedRows.size() == 1) {
                const int only = m_selectedRows.first();
                if (m_products.at(only)->layer_type.toUpper() == AloneType) {
                    unticked << m_products.at(only)->product_name;
                    setTicked(only, false);
                    clearSelection();
                    effects << windowText(QT_TRANSLATE_NOOP(
                                              "MainWindow",
                                              "Ticking %1 unticked %2, which goes alone on a "
                                              "card."))
                                   .arg(product->product_name, unticked.first());
                }
            }
            // A card holds charts of one lake group.
            const QStringList otherGroup = dropOtherGroups(product->LakeGroupID);
            if (!otherGroup.isEmpty())
                effects << windowText(QT_TRANSLATE_NOOP("MainWindow",
                                                        "Ticking %1 unticked %2: a card holds "
                                                        "charts of one lake group."))
                               .arg(product->product_name, nameList(otherGroup));
            QStringList added;
            // An id below 1 means no bundle. With bundle 7 made of A, B and C, ticking A ticks the
            // three; after B alone is unticked, 7 is still listed, so ticking B again takes the
            // single path and adds just B.
            if (product->bundle_id >= 1 && !m_selectedBundles.contains(product->bundle_id)) {
                selectBundle(product->bundle_id, position, &added);
                if (!added.isEmpty())
                    effects << windowText(QT_TRANSLATE_NOOP("MainWindow",
                                                            "Ticking %1 also ticked %2: they are "
                                                            "sold together."))
                                   .arg(product->product_name, nameList(added));
            } else if (type != HookwiseType) {
                selectProduct(position);
            } else if (ensureBaseMapSelected(product->basemap_id, &added)) {
                selectProduct(position);
                if (!added.isEmpty())
                    effects << windowText(QT_TRANSLATE_NOOP("MainWindow",
                                                            "Ticking %1 also ticked %2, the base "
                                                            "map it needs."))
                                   .arg(product->product_name, added.first());
            } else {
                setTicked(position, false);
                refusal = windowText(QT_TRANSLATE_NOOP(
                    "MainWindow",
                    "Hookwise Layer requires an appropriate base map, which was not found!"));
            }
        }
    } else if (canDeselect(product->product_id, product->layer_type)) {
        deselectProduct(position);
    } else {
        // The box was turned off above although a ticked Hookwise layer needs this map, so it is
        // turned on again; the product never left m_selectedRows.
        setTicked(position, true);
        refusal = windowText(QT_TRANSLATE_NOOP(
            "MainWindow", "You must include this HD Contour layer. It is required for use of "
                          "the Hookwise feature."));
    }

    // What the selection allows now, and what the click changed besides its box.
    m_effect = effects.join(QLatin1Char(' '));
    // Before the signals below, so their receivers find tickability, marks and notice already
    // matching the new ticks. The refusal goes out last, when nothing is left to change.
    refreshRules();
    if (m_selectionDirty)
        emit selectionChanged();
    if (!refusal.isEmpty())
        emit refused(refusal);
}

QString ProductSelection::selectedGroup() const
{
    // The first selected product names the group, because click removes products of other groups
    // before it adds one.
    return m_selectedRows.isEmpty() ? QString()
                                    : m_products.at(m_selectedRows.first())->LakeGroupID;
}

// Unticks the selected products outside the given group and returns their names in the order they
// were ticked, for the notice. It walks a copy, as deselectProduct shortens the real list.
QStringList ProductSelection::dropOtherGroups(const QString &group)
{
    QStringList names;
    const QList<int> selected = m_selectedRows;
    for (int position : selected) {
        if (m_products.at(position)->LakeGroupID == group)
            continue;
        names << m_products.at(position)->product_name;
        setTicked(position, false);
        deselectProduct(position);
    }
    return names;
}

// Recomputes the card and group part of each state from m_card and the ticks, rebuilds the notice
// and emits the differences. It changes no ticks, so callers finish those and set m_effect first.
// tellEveryRow announces each product's enabled state even where it did not change.
void ProductSelection::refreshRules(bool tellEveryRow)
{
    // The lake group of the ticked products marks the others, unless a chart that
    // goes alone is ticked: any other tick unticks it whatever its group.
    bool aloneTicked = false;
    for (int position : qAsConst(m_selectedRows))
        aloneTicked = aloneTicked || m_products.at(position)->layer_type.toUpper() == AloneType;
    // Groups matter with several charts per card; with layout 1 a tick replaces the selection
    // whatever its group, so no mark is set.
    const bool groupsMark = m_mediaLayout == 2 && !m_selectedRows.isEmpty() && !aloneTicked;
    const QString group = selectedGroup();
    QStringList refused;
    QStringList otherGroup;
    QStringList unsupported;
    QStringList onCard;
    CardLayout::Verdict refusal = CardLayout::Verdict::Fits;
    bool tickabilityChanged = tellEveryRow;
    QList<int> toTell;
    for (int i = 0; i < m_products.size(); ++i) {
        const ProductDetails &product = *m_products.at(i);
        State &state = m_states[i];
        // The old values, kept to find out below what this pass changed.
        const State before = state;

        state.cardRefusal.clear();
        state.onCard = false;
        if (m_card) {
            state.onCard = m_card->productId.layerIds.contains(product.product_layer_id);
            const CardLayout::Verdict verdict = CardLayout::verdict(product, *m_card);
            if (verdict == CardLayout::Verdict::OtherGroups)
                state.cardRefusal = windowText(QT_TRANSLATE_NOOP(
                    "MainWindow", "The chosen card holds charts of another lake group."));
            else if (verdict == CardLayout::Verdict::NeedsBlankCard)
                state.cardRefusal = windowText(QT_TRANSLATE_NOOP(
                    "MainWindow", "This chart goes only onto a blank card, and the chosen "
                                  "card holds a chart."));
            // Products the plotter rules out, or the card already holds, are left out of this
            // list, as the notice names a card refusal where it is the reason a tick is barred.
            if (verdict != CardLayout::Verdict::Fits && state.layoutTickable && !state.onCard) {
                refusal = verdict;
                refused << product.product_name;
            }
        }
        // Ticked products are never marked, nor are those that go alone, whose tick replaces the
        // selection in any case.
        state.otherGroup = groupsMark && !state.ticked && product.LakeGroupID != group
                           && product.layer_type.toUpper() != AloneType;
        if (state.otherGroup && state.layoutTickable && state.cardRefusal.isEmpty())
            otherGroup << product.product_name;
        if (!state.layoutTickable && m_mediaLayout == 1)
            unsupported << product.product_name;
        if (state.onCard)
            onCard << product.product_name;

        // Tool tips and marks depend on these too, so a change counts even when the product stays
        // enabled or disabled as before.
        if (before.cardRefusal != state.cardRefusal || before.otherGroup != state.otherGroup
            || before.onCard != state.onCard)
            tickabilityChanged = true;
        state.enabled = state.layoutTickable && state.cardRefusal.isEmpty();
        if (tellEveryRow || before.enabled != state.enabled) {
            tickabilityChanged = true;
            toTell << i;
        }
    }

    // The notice: what the last choice changed, what cannot be ticked and why, and
    // what the card holds.
    QStringList notice;
    if (!m_effect.isEmpty())
        notice << m_effect;
    if (m_mediaLayout == 0 && !m_products.isEmpty())
        notice << windowText(QT_TRANSLATE_NOOP("MainWindow", "Please, select your plotter first!"));
    if (refusal == CardLayout::Verdict::OtherGroups) {
        // m_card holds a value here, since refusal leaves Fits only inside the test for a card
        // above.
        const QStringList lakes = m_card->productId.lakeNames;
        notice << (lakes.isEmpty()
                       ? windowText(QT_TRANSLATE_NOOP("MainWindow",
                                                      "Not for the chosen card: %1. Its list of "
                                                      "charts (product.id) names no lake."))
                             .arg(nameList(refused))
                       : windowText(QT_TRANSLATE_NOOP("MainWindow",
                                                      "Not for the chosen card: %1. It holds %2, "
                                                      "of another lake group."))
                             .arg(nameList(refused), nameList(lakes)));
    } else if (refusal == CardLayout::Verdict::NeedsBlankCard) {
        notice << windowText(QT_TRANSLATE_NOOP("MainWindow",
                                               "Not for the chosen card: %1, which goes only onto "
                                               "a blank card."))
                      .arg(nameList(refused));
    }
    if (!otherGroup.isEmpty())
        notice << windowText(QT_TRANSLATE_NOOP("MainWindow",
                                               "Of another lake group than the ticked charts: %1 "
                                               "(a card holds one group)."))
                      .arg(nameList(otherGroup));
    if (!unsupported.isEmpty())
        notice << windowText(QT_TRANSLATE_NOOP("MainWindow", "Not supported by your plotter: %1."))
                      .arg(nameList(unsupported));
    if (!onCard.isEmpty())
        notice << windowText(QT_TRANSLATE_NOOP("MainWindow", "Already on the chosen card: %1."))
                      .arg(nameList(onCard));

    // The local flag has the same name as the signal and hides it, hence the this pointer.
    if (tickabilityChanged)
        emit this->tickabilityChanged();
    // Sent after the loop over the products, so a receiver that asks about another position gets
    // that one's new state too.
    for (int i : qAsConst(toTell))
        emit productEnabled(m_products.at(i), m_states.at(i).enabled);
    if (notice != m_notice) {
        m_notice = notice;
        emit noticeChanged();
    }
}

// Changes the box's state and announces it, nothing more; the selected rows, bundles and size are
// up to selectProduct and deselectProduct. Asking for the state it already has emits nothing.
void ProductSelection::setTicked(int position, bool ticked)
{
    State &state = m_states[position];
    if (state.ticked == ticked)
        return;
    state.ticked = ticked;
    emit tickChanged(position);
}

// Leaves m_selectedRows untouched, so clearSelection has to follow, or rows would stay selected
// without a tick.
void ProductSelection::untickSelected()
{
    for (int position : qAsConst(m_selectedRows)) {
        if (position < m_states.size())
            setTicked(position, false);
    }
}

// Ticks and selects the bundle's members and lists in added those the user did not click. The
// bundle must not be among the selected ones yet, or its ticked members would enter m_selectedRows
// twice. If A is clicked and the card refuses B out of A, B and C, then A and C are selected and
// added holds C.
void ProductSelection::selectBundle(int bundleId, int clicked, QStringList *added)
{
    for (int j = 0; j < m_products.size(); ++j) {
        if (m_products.at(j)->bundle_id != bundleId)
            continue;
        // A member the chosen card refuses stays unticked.
        if (j != clicked && !isTickable(j))
            continue;
        setTicked(j, true);
        selectProduct(j);
        if (j != clicked)
            added->append(m_products.at(j)->product_name);
    }
}

// True when the base map is ticked at the end, whether it was before or is ticked here; added gets
// its name in the second case. False when no product has the id or the first that has it cannot be
// ticked, and then nothing has changed.
bool ProductSelection::ensureBaseMapSelected(int baseMapId, QStringList *added)
{
    for (int j = 0; j < m_products.size(); ++j) {
        if (m_products.at(j)->product_id != baseMapId)
            continue;
        // The base map enters the selection before the layer that needs it.
        if (!m_states.at(j).ticked) {
            if (!isTickable(j))
                return false;
            setTicked(j, true);
            selectProduct(j);
            added->append(m_products.at(j)->product_name);
        }
        return true;
    }
    return false;
}

// Refuses to let go of a base map while a selected Hookwise layer names it as its own. Other types
// may always go, and so may the last product, as nothing is left that could need it.
bool ProductSelection::canDeselect(int productId, const QString &layerType) const
{
    if (m_selectedRows.size() <= 1)
        return true;
    if (layerType != BaseMapType)
        return true;
    for (int position : m_selectedRows) {
        const product_ptr &selected = m_products.at(position);
        if (selected->layer_type == HookwiseType && selected->basemap_id == productId)
            return false;
    }
    return true;
}

// Adds the product to the rows, bundles and size without touching its box. There is no test for a
// position already present, so callers pass one that is not selected; a second entry would count
// its size twice.
void ProductSelection::selectProduct(int position)
{
    const product_ptr &product = m_products.at(position);
    m_selectedRows.append(position);
    // Each bundle id is kept once however many members are selected, so a single removeOne in
    // deselectProduct is enough to drop it.
    if (!m_selectedBundles.contains(product->bundle_id))
        m_selectedBundles.append(product->bundle_id);
    const double before = m_selectedSize;
    m_selectedSize += product->diskSizeBytes;
    m_selectionDirty = true;
    qCDebug(lcUi) << "Total:" << before;
    qCDebug(lcUi).noquote()
        << QStringLiteral("%1 size: %2;").arg(product->product_name).arg(product->diskSizeBytes)
        << " Total:" << m_selectedSize;
}

// Takes the product out of the rows, bundles and size, leaving its box to setTicked. Its bundle
// stays listed while another member is selected: with A and B of bundle 7, removing A keeps 7, and
// removing B then clears everything.
void ProductSelection::deselectProduct(int position)
{
    const product_ptr &product = m_products.at(position);
    // Removed before the search below, which would otherwise find the product itself and keep its
    // bundle listed.
    m_selectedRows.removeOne(position);
    if (m_selectedRows.isEmpty()) {
        // Starting over from exactly zero leaves no rounding rest in the size once nothing is
        // selected.
        clearSelection();
        return;
    }
    bool bundleStillSelected = false;
    for (int other : qAsConst(m_selectedRows)) {
        if (m_products.at(other)->bundle_id == product->bundle_id) {
            bundleStillSelected = true;
            break;
        }
    }
    if (!bundleStillSelected)
        m_selectedBundles.removeOne(product->bundle_id);
    m_selectedSize -= product->diskSizeBytes;
    if (m_selectedSize == 0.0)
        m_selectedSize = 0.0; // never a negative zero
    m_selectionDirty = true;
}

// Empties the records only: boxes keep their ticks and no signal goes out, so callers untick
// first, or reset the states, and announce the change themselves.
void ProductSelection::clearSelection()
{
    m_selectedRows.clear();
    m_selectedBundles.clear();
    m_selectedSize = 0.0;
    m_selectionDirty = true;
}
