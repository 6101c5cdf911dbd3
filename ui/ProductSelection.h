#pragma once

#include "model/PlotterModel.h"
#include "model/ProductDetails.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

// The chart-mode selection: the products of the table in fill order, which of them
// are ticked, which may be ticked (and, when not, why), the card layout of the
// chosen plotter, and the rules every tick and untick obey. A product is named by
// its position in the fill order, whatever order the table shows.
//
// It holds no widget: the table draws its state, and the window answers its
// question and shows its messages. Every change is reported by a signal, after the
// state has changed.
class ProductSelection : public QObject
{
    Q_OBJECT

public:
    // Asks the user a yes/no question; true for Yes.
    using Question = std::function<bool(const QString &title, const QString &text)>;

    explicit ProductSelection(QObject *parent = nullptr);

    // The products, in fill order. Each starts unticked and tickable, without a tool
    // tip; the selection is empty. An empty list empties everything.
    void setProducts(const QVector<product_ptr> &products);

    const QVector<product_ptr> &products() const { return m_products; }
    int count() const { return m_products.size(); }
    // The product at `position`, or null outside the list.
    product_ptr product(int position) const { return m_products.value(position); }

    bool isTicked(int position) const { return m_states.value(position).ticked; }
    bool isTickable(int position) const { return m_states.value(position).tickable; }
    // Why the product cannot be ticked, or what to know about ticking it; may be empty.
    QString tickToolTip(int position) const { return m_states.value(position).toolTip; }

    // 0 no plotter chosen, 1 single-product card, 2 multi-product card.
    int mediaLayout() const { return m_mediaLayout; }
    // Positions of the selected products in the order they were selected: the
    // download order.
    const QList<int> &selectedRows() const { return m_selectedRows; }
    // Bundle ids of the selected products, each once, in order of first selection.
    const QList<int> &selectedBundles() const { return m_selectedBundles; }
    // Total size in bytes of the selected products.
    double selectedSize() const { return m_selectedSize; }
    // "Download Size: …" for the selection, or empty text when nothing is selected.
    QString sizeText() const;

    // Who answers the software-version question; without one the answer is No.
    void setQuestion(Question ask) { m_ask = std::move(ask); }

    // The user chose `plotter` (null: no plotter): every selected product is
    // unticked and dropped, then the plotter's card layout is applied. Returns the
    // layout.
    int choosePlotter(const PlotterModel *plotter);
    // The card layout `plotter` reads: a plotter that reads both layouts and names
    // a software version asks whether the user's plotter has it (Yes: several
    // products per card).
    int layoutFor(const PlotterModel &plotter) const;
    // Makes `layout` the card layout and decides for every product whether it may
    // be ticked and with which tool tip; tick states stay as they are.
    void applyPlotterLayout(int layout);

    // The product's tick box was clicked: `checked` is the state the click gives
    // the box (the other one than it had). The rules then decide what is ticked and
    // selected.
    void click(int position, bool checked);

signals:
    // A product's row is to be shown enabled or greyed (sent for every product when
    // a layout is applied).
    void productEnabled(product_ptr product, bool enabled);
    // Whether a product is ticked changed.
    void tickChanged(int position);
    // Which products may be ticked, and their tool tips, may have changed (after a
    // layout was applied).
    void tickabilityChanged();
    // The selected products or their total size changed (sizeText() follows).
    void selectionChanged();
    // A tick or untick was refused; `text` says why.
    void refused(const QString &text);

private:
    struct State
    {
        bool ticked = false;
        bool tickable = true;
        QString toolTip;
    };

    void dropSelection();
    void setTicked(int position, bool ticked);
    void untickSelected();
    void selectProduct(int position);
    void deselectProduct(int position);
    void clearSelection();
    void selectBundle(int bundleId);
    bool ensureBaseMapSelected(int baseMapId);
    bool canDeselect(int productId, const QString &layerType) const;

    QVector<product_ptr> m_products;
    QVector<State> m_states;
    int m_mediaLayout = 0;
    QList<int> m_selectedRows;
    QList<int> m_selectedBundles;
    double m_selectedSize = 0.0;
    bool m_selectionDirty = false;
    Question m_ask;
};
