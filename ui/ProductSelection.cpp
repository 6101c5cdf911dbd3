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

} // namespace

ProductSelection::ProductSelection(QObject *parent)
    : QObject(parent)
{
}

void ProductSelection::setProducts(const QVector<product_ptr> &products)
{
    m_products = products;
    m_states = QVector<State>(products.size());
    const bool hadSelection = !m_selectedRows.isEmpty();
    clearSelection();
    if (hadSelection)
        emit selectionChanged();
}

QString ProductSelection::sizeText() const
{
    if (m_selectedRows.isEmpty())
        return QString();
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "Download Size: %1"))
        .arg(formatSize(m_selectedSize));
}

int ProductSelection::choosePlotter(const PlotterModel *plotter)
{
    dropSelection();
    const int layout = plotter ? layoutFor(*plotter) : 0;
    applyPlotterLayout(layout);
    return layout;
}

void ProductSelection::dropSelection()
{
    m_mediaLayout = 0;
    if (m_selectedRows.isEmpty())
        return;
    untickSelected();
    clearSelection();
    emit selectionChanged();
}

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

void ProductSelection::applyPlotterLayout(int layout)
{
    m_mediaLayout = layout;
    for (int i = 0; i < m_products.size(); ++i) {
        const QString type = m_products.at(i)->layer_type.toUpper();
        State &state = m_states[i];
        state.tickable = true;
        state.toolTip.clear();
        if (layout == 0) {
            state.tickable = false;
            state.toolTip =
                windowText(QT_TRANSLATE_NOOP("MainWindow", "Please, select your plotter first!"));
        } else if (layout == 1) {
            if (type != BaseMapType && type != AloneType) {
                state.tickable = false;
                state.toolTip = windowText(QT_TRANSLATE_NOOP(
                    "MainWindow", "Sorry, this layer is not supported by your plotter."));
            }
        } else if (type == AloneType) {
            state.toolTip = windowText(QT_TRANSLATE_NOOP("MainWindow", "Single per SD."));
        }
    }
    emit tickabilityChanged();
    for (int i = 0; i < m_products.size(); ++i)
        emit productEnabled(m_products.at(i), m_states.at(i).tickable);
}

void ProductSelection::click(int position, bool checked)
{
    // A box that cannot be ticked takes no click, and a click always turns the box:
    // one that asks for the state the box has is none.
    if (position < 0 || position >= m_products.size() || !m_states.at(position).tickable
        || m_states.at(position).ticked == checked)
        return;
    const product_ptr product = m_products.at(position);
    const QString type = product->layer_type.toUpper();
    m_selectionDirty = false;
    QString refusal;

    // The click itself turns the box; the rules may turn it back.
    setTicked(position, checked);
    if (checked) {
        if (m_mediaLayout == 1 || type == AloneType) {
            // This product replaces the whole selection.
            untickSelected();
            clearSelection();
            selectProduct(position);
        } else {
            if (m_selectedRows.size() == 1) {
                const int only = m_selectedRows.first();
                if (m_products.at(only)->layer_type.toUpper() == AloneType) {
                    setTicked(only, false);
                    clearSelection();
                }
            }
            if (product->bundle_id >= 1 && !m_selectedBundles.contains(product->bundle_id)) {
                selectBundle(product->bundle_id);
            } else if (type != HookwiseType) {
                selectProduct(position);
            } else if (ensureBaseMapSelected(product->basemap_id)) {
                selectProduct(position);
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
        setTicked(position, true);
        refusal = windowText(QT_TRANSLATE_NOOP(
            "MainWindow", "You must include this HD Contour layer. It is required for use of "
                          "the Hookwise feature."));
    }

    if (m_selectionDirty)
        emit selectionChanged();
    if (!refusal.isEmpty())
        emit refused(refusal);
}

void ProductSelection::setTicked(int position, bool ticked)
{
    State &state = m_states[position];
    if (state.ticked == ticked)
        return;
    state.ticked = ticked;
    emit tickChanged(position);
}

void ProductSelection::untickSelected()
{
    for (int position : qAsConst(m_selectedRows)) {
        if (position < m_states.size())
            setTicked(position, false);
    }
}

void ProductSelection::selectBundle(int bundleId)
{
    for (int j = 0; j < m_products.size(); ++j) {
        if (m_products.at(j)->bundle_id == bundleId) {
            setTicked(j, true);
            selectProduct(j);
        }
    }
}

bool ProductSelection::ensureBaseMapSelected(int baseMapId)
{
    for (int j = 0; j < m_products.size(); ++j) {
        if (m_products.at(j)->product_id != baseMapId)
            continue;
        // The base map enters the selection before the layer that needs it.
        if (!m_states.at(j).ticked) {
            setTicked(j, true);
            selectProduct(j);
        }
        return true;
    }
    return false;
}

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

void ProductSelection::selectProduct(int position)
{
    const product_ptr &product = m_products.at(position);
    m_selectedRows.append(position);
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

void ProductSelection::deselectProduct(int position)
{
    const product_ptr &product = m_products.at(position);
    m_selectedRows.removeOne(position);
    if (m_selectedRows.isEmpty()) {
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

void ProductSelection::clearSelection()
{
    m_selectedRows.clear();
    m_selectedBundles.clear();
    m_selectedSize = 0.0;
    m_selectionDirty = true;
}
