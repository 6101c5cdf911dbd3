#pragma once

#include "model/ProductDetails.h"

#include <QWidget>

namespace Ui {
class ColumnOneListItem;
}

// First cell of a product table row: the product name, purchase date, size and
// description (chart form), or just a text (the distributor's upload table). The
// table's cell delegate draws every row's first cell with such a form.
class ColumnOneListItem : public QWidget
{
    Q_OBJECT

public:
    ColumnOneListItem(product_ptr product, QWidget *parent = nullptr, bool distributorForm = false,
                      const QString &text = QString());
    ~ColumnOneListItem() override;

    product_ptr product() const { return m_product; }

    // Shows another product (chart form) or text (distributor form) in this form.
    void showContent(product_ptr product, const QString &text = QString());
    // The enabled or the greyed look.
    void setLook(bool enabled);
    // The row's mark at the end of the name line (chart form): what the chosen card
    // says of the product. An empty text shows none; `warning` draws it as one.
    void showMark(const QString &text, bool warning);
    // How much of the form its cell shows (the table's first column may be narrower
    // than the form): the texts are cut with "…" there, and the mark ends there.
    void setVisibleWidth(int width);

public slots:
    // Shows the row normally or greyed when `product` is this cell's product.
    void enableChanged(product_ptr product, bool enabled);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Ui::ColumnOneListItem *ui;
    void placeMark();

    product_ptr m_product;
    bool m_distributorForm;
    int m_visibleWidth = -1;
};
