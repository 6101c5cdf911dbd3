#pragma once

#include "model/ProductDetails.h"

#include <QCheckBox>
#include <QPointer>
#include <QWidget>

namespace Ui {
class ColumnThreeListItem;
}

// Third cell of a product table row: the state and, in chart mode, the selection
// check box; a text in the distributor's upload table. The table's cell delegate
// draws every row's third cell with such a form, and clicks a row's tick box with
// the form's check box.
class ColumnThreeListItem : public QWidget
{
    Q_OBJECT

public:
    ColumnThreeListItem(product_ptr product, QWidget *parent = nullptr,
                        bool distributorForm = false, const QString &text = QString());
    ~ColumnThreeListItem() override;

    product_ptr product() const { return m_product; }
    QCheckBox *selectionBox() const { return m_selectionBox; }

    // Takes over the selection check box and shows it beside the state.
    void setSelectionBox(QCheckBox *box);
    // Shows another product (chart form) or text (distributor form) in this form.
    void showContent(product_ptr product, const QString &text = QString());
    // The enabled or the greyed look.
    void setLook(bool enabled);

public slots:
    void enableChanged(product_ptr product, bool enabled);

private:
    Ui::ColumnThreeListItem *ui;
    product_ptr m_product;
    QPointer<QCheckBox> m_selectionBox;
    bool m_distributorForm;
};
