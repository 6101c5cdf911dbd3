#pragma once

#include "model/ProductDetails.h"

#include <QWidget>

namespace Ui {
class ColumnTwoListItem;
}

// Second cell of a product table row: the county (chart form) or a text (the
// distributor's upload table). The table's cell delegate draws every row's second
// cell with such a form.
class ColumnTwoListItem : public QWidget
{
    Q_OBJECT

public:
    ColumnTwoListItem(product_ptr product, QWidget *parent = nullptr, bool distributorForm = false,
                      const QString &text = QString());
    ~ColumnTwoListItem() override;

    product_ptr product() const { return m_product; }

    // Shows another product (chart form) or text (distributor form) in this form.
    void showContent(product_ptr product, const QString &text = QString());
    // The enabled or the greyed look.
    void setLook(bool enabled);

public slots:
    void enableChanged(product_ptr product, bool enabled);

private:
    Ui::ColumnTwoListItem *ui;
    product_ptr m_product;
    bool m_distributorForm;
};
