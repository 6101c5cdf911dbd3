#pragma once

#include "model/ProductDetails.h"

#include <QWidget>

namespace Ui {
class ColumnOneListItem;
}

// First cell of a product table row: the product name, purchase date, size and
// description (chart mode), or just a text (the distributor's upload table).
class ColumnOneListItem : public QWidget
{
    Q_OBJECT

public:
    ColumnOneListItem(product_ptr product, QWidget *parent = nullptr, bool distributorForm = false,
                      const QString &text = QString());
    ~ColumnOneListItem() override;

    product_ptr product() const { return m_product; }

public slots:
    // Shows the row normally or greyed when `product` is this cell's product.
    void enableChanged(product_ptr product, bool enabled);

private:
    Ui::ColumnOneListItem *ui;
    product_ptr m_product;
};
