#pragma once

// Ticks products in the main window's product table as a user does: a left click
// on the row's tick box as drawn. For tests that link the ui library.

#include "ui/MainWindow.h"
#include "ui/ProductSelection.h"
#include "ui/ProductTableModel.h"
#include "ui/ProductTableView.h"

#include <QTest>

inline ProductTableView *productTable(const MainWindow &window)
{
    return window.findChild<ProductTableView *>(QStringLiteral("productTable"));
}

// Scrolls the product at `position` (its place in the fill order) into view and
// clicks its tick box; false when the row or its box is not there.
inline bool clickProduct(const MainWindow &window, int position)
{
    ProductTableView *table = productTable(window);
    if (!table)
        return false;
    const int row = table->productModel()->rowOfPosition(position);
    if (row < 0)
        return false;
    table->scrollTo(table->productModel()->index(row, ProductTableModel::ColumnCount - 1));
    const QRect box = table->tickBoxRect(row);
    if (box.isEmpty() || !table->viewport()->rect().contains(box.center()))
        return false;
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    return true;
}

// The position of the product with `productId`, or -1.
inline int positionOfProduct(const MainWindow &window, int productId)
{
    const QVector<product_ptr> &products = window.selection().products();
    for (int i = 0; i < products.size(); ++i) {
        if (products.at(i)->product_id == productId)
            return i;
    }
    return -1;
}
