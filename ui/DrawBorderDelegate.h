#pragma once

#include <QStyledItemDelegate>

// Paints a product table row's cells with a light line above and a black line
// below, so that the rows read as separate panels.
class DrawBorderDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
