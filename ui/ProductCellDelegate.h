#pragma once

#include "DrawBorderDelegate.h"
#include "ProductTableModel.h"

#include <QList>
#include <QPersistentModelIndex>

#include <array>

class QAbstractItemView;
class QCheckBox;

// Draws the product table's cells with the cell forms: ColumnOneListItem,
// ColumnTwoListItem and ColumnThreeListItem. One form per column, form (chart or
// distributor) and look (the form's own, enabled, greyed) is shown the row asked
// for and rendered into the cell, over the row's borders; no row owns a widget.
//
// The tick box of a chart row is the check box of its third form: a click on the
// box as drawn, Space on the keyboard overlay and the accessible toggle all click
// that check box, set to the row's state beforehand, and its clicked(bool) carries
// the row's product position in its "Index" property, as the table's own check
// boxes always did.
class ProductCellDelegate : public DrawBorderDelegate
{
    Q_OBJECT

public:
    explicit ProductCellDelegate(QAbstractItemView *view);

    // The row's borders, then the cell's form over them.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // Only the borders (and the sort key, in a transparent pen), or only the form.
    // The view paints all borders in view first and the forms over them, as its
    // cells were always painted under their cell widgets.
    void paintBorders(QPainter *painter, const QStyleOptionViewItem &option,
                      const QModelIndex &index) const;
    void paintForm(QPainter *painter, const QStyleOptionViewItem &option,
                   const QModelIndex &index) const;
    // While set, paint() paints the borders only.
    void setBordersOnly(bool bordersOnly) { m_bordersOnly = bordersOnly; }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The size of a cell form of `column`, for chart or distributor rows.
    QSize formSize(int column, bool distributorForm) const;
    // The form that draws `index`'s cell when the cell has `cellSize`, showing that
    // cell: its texts, look and tick box as painted.
    QWidget *cellForm(const QModelIndex &index, const QSize &cellSize) const;
    // Where the tick box of `index`'s row lies in a cell of `cellSize` of the last
    // column, from the cell's top left corner; empty for a row without a box.
    QRect tickBoxRect(const QModelIndex &index, const QSize &cellSize) const;
    // Clicks the tick box of `index`'s row, as a mouse click on it does; a box that
    // cannot be ticked takes no click.
    void clickTickBox(const QModelIndex &index);
    // The check boxes the chart forms draw and click with.
    QList<QCheckBox *> selectionBoxes() const;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    static constexpr int Looks = 3;
    QWidget *form(int column, bool distributorForm, ProductTableModel::RowLook look) const;

    QWidget *m_holder;
    mutable std::array<QWidget *, ProductTableModel::ColumnCount * 2 * Looks> m_forms {};
    QPersistentModelIndex m_pressed;
    bool m_bordersOnly = false;
};
