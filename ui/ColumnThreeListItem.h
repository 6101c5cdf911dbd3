#pragma once

#include "model/ProductDetails.h"

#include <QCheckBox>
#include <QPointer>
#include <QWidget>

namespace Ui {
class ColumnThreeListItem;
}

// Third cell of a product table row: the state and, in chart mode, the product's
// selection check box; a text in the distributor's upload table.
class ColumnThreeListItem : public QWidget
{
    Q_OBJECT

public:
    ColumnThreeListItem(product_ptr product, QWidget *parent = nullptr,
                        bool distributorForm = false, const QString &text = QString());
    ~ColumnThreeListItem() override;

    product_ptr product() const { return m_product; }
    QCheckBox *selectionBox() const { return m_selectionBox; }

    // Takes over the row's selection check box and shows it beside the state.
    void setSelectionBox(QCheckBox *box);

public slots:
    void enableChanged(product_ptr product, bool enabled);

private:
    Ui::ColumnThreeListItem *ui;
    product_ptr m_product;
    QPointer<QCheckBox> m_selectionBox;
};
