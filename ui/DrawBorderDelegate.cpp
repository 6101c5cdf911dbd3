/*
 * Draws a grey line and a black line along a cell's edges, within save and restore, before the
 * standard delegate paints the cell.
 */
#include "DrawBorderDelegate.h"

#include <QPainter>

void DrawBorderDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const QRect r = option.rect;
    painter->save();
    painter->setPen(QColor(108, 109, 111));
    painter->drawLine(r.topLeft(), r.topRight());
    painter->setPen(Qt::black);
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->restore();
    QStyledItemDelegate::paint(painter, option, index);
}
