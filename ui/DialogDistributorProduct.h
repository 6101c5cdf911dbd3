#pragma once

#include "model/ProductDetails.h"

#include <QDialog>

class QLineEdit;

namespace Ui {
class DialogDistributorProduct;
}

// The modal form in which a distributor reviews and completes one product's
// properties before its upload. "Ok" writes every field back into the product,
// settles the product's point (the point fields, else the centroid fields) and has
// the stamping server check that the SKU is still free; the form closes accepted
// only when both succeed.
//
// The check is asked for, not waited for: "Ok" emits skuCheckRequested() and the
// form stays open, its "Ok" disabled, until skuChecked() answers (the upload run's
// worker asks the server). With nobody to ask (no receiver), "Ok" closes the form
// rejected. Show it with open(): the caller follows finished().
class DialogDistributorProduct : public QDialog
{
    Q_OBJECT

public:
    explicit DialogDistributorProduct(QWidget *parent = nullptr);
    ~DialogDistributorProduct() override;

    // Keeps the product and fills the fields from its properties.
    void setProduct(product_ptr product);
    // The product the form writes into.
    product_ptr product() const { return m_product; }
    // Whether an answer to skuCheckRequested() is awaited.
    bool isCheckingSku() const { return m_checkingSku; }

    // Copies the fields into the product's properties and settles its point; false,
    // after a critical box, when neither the point fields nor the centroids give one.
    bool readFields();

signals:
    // "Ok" with usable fields: is the SKU of `product` (a copy of the form's record
    // as read back) still free? skuChecked() is to answer.
    void skuCheckRequested(product_ptr product);

public slots:
    // The answer to skuCheckRequested(): a free SKU closes the form accepted; taken
    // (the reason has been shown) it stays open for a change.
    void skuChecked(bool free);

private slots:
    void on_pushButton_cancel_clicked();
    void on_pushButton_ok_clicked();

private:
    struct TextField
    {
        QLineEdit *input;
        QString FeatureProperties::*property;
    };

    void applyFieldLabels();
    void clearFields();
    QList<TextField> textFields() const;

    Ui::DialogDistributorProduct *ui;
    product_ptr m_product;
    bool m_checkingSku = false;
};
