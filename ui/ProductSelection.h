#pragma once

#include "download/CardLayout.h"
#include "model/PlotterModel.h"
#include "model/ProductDetails.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

// The chart-mode selection: the products of the table in fill order, which of them
// are ticked, which may be ticked (and, when not, why), the card layout of the
// chosen plotter, and the rules every tick and untick obey. A product is named by
// its position in the fill order, whatever order the table shows.
//
// With the chosen card's contents it also applies the card's rules before a
// download (the run checks them again): a product of another lake group than a
// multi-product card holds, or an "AC" product for a card that is not blank, cannot
// be ticked; a product the card holds already is marked; and on a multi-product
// layout the ticked products stay in one lake group, as a card holds one: ticking a
// product of another group unticks the others. The notice says in plain words what
// the last tick, plotter or card choice changed beyond the box clicked, and what
// cannot be ticked and why.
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
    bool isTickable(int position) const;
    // Why the product cannot be ticked, or what to know about ticking it; may be empty.
    QString tickToolTip(int position) const;

    // The mark a product's row carries, and its text.
    enum class Mark {
        None,
        OnCard, // the chosen card holds it already
        NotForCard, // the chosen card cannot take it
        OtherGroup, // of another lake group than the ticked products
    };
    Mark mark(int position) const;
    QString markText(int position) const;

    // What the last choice changed besides the box clicked, then what cannot be
    // ticked and why, and what the card holds: one sentence each, in that order.
    QStringList notice() const;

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

    // The chosen card's contents, or none (no card chosen, or it failed its check).
    // Ticked products the card cannot take are unticked, and the notice says so.
    void setCard(const std::optional<CardLayout::Contents> &card);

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
    // notice() changed.
    void noticeChanged();

private:
    struct State
    {
        bool ticked = false;
        bool layoutTickable = true; // the plotter's card layout allows it
        QString layoutToolTip;
        QString cardRefusal; // why the chosen card cannot take it; empty when it can
        bool otherGroup = false; // of another lake group than the ticked products
        bool onCard = false; // the chosen card holds it already
        bool enabled = true; // as productEnabled() last told: may be ticked
    };

    void dropSelection();
    void setTicked(int position, bool ticked);
    void untickSelected();
    void selectProduct(int position);
    void deselectProduct(int position);
    void clearSelection();
    // Ticks the tickable products of the bundle; the others it ticked besides
    // `clicked` are added to `added`.
    void selectBundle(int bundleId, int clicked, QStringList *added);
    // True when the base map is ticked; its name goes to `added` when this ticked it.
    bool ensureBaseMapSelected(int baseMapId, QStringList *added);
    bool canDeselect(int productId, const QString &layerType) const;
    // Unticks and drops the selected products of another lake group than `group`;
    // their names.
    QStringList dropOtherGroups(const QString &group);
    // Works out again what the card and the selection allow and what the notice
    // says; greys or ungreys the rows whose state changed (every row when
    // `tellEveryRow`), and tells what changed.
    void refreshRules(bool tellEveryRow = false);
    QString selectedGroup() const;

    QVector<product_ptr> m_products;
    QVector<State> m_states;
    int m_mediaLayout = 0;
    QString m_plotterName;
    QList<int> m_selectedRows;
    QList<int> m_selectedBundles;
    double m_selectedSize = 0.0;
    bool m_selectionDirty = false;
    Question m_ask;
    std::optional<CardLayout::Contents> m_card;
    QString m_effect; // what the last choice changed besides the box clicked
    QStringList m_notice;
};
