#pragma once

#include "model/ProductDetails.h"

#include <QWidget>

namespace Ui {
class ColumnTwoListItem;
}

// Second cell of a product table row: the county (chart mode) or a text (the
// distributor's upload table).
class ColumnTwoListItem : public QWidget
{
    Q_OBJECT

public:
    ColumnTwoListItem(product_ptr product, QWidget *parent = nullptr, bool distributorForm = false,
                      const QString &text = QString());
    ~ColumnTwoListItem() override;

    product_ptr product() const { return m_product; }

public slots:
    void enableChanged(product_ptr product, bool enabled);

private:
    Ui::ColumnTwoListItem *ui;
    product_ptr m_product;
};
