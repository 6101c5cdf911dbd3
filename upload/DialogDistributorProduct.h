#pragma once

#include "model/ProductDetails.h"

#include <QDialog>

class Connections;
class QLineEdit;

namespace Ui {
class DialogDistributorProduct;
}

// The modal form in which a distributor reviews and completes one product's
// properties before its upload. "Ok" writes every field back into the product,
// settles the product's point (the point fields, else the centroid fields) and has
// the stamping server check that the SKU is still free; the form closes accepted
// only when both succeed.
class DialogDistributorProduct : public QDialog
{
    Q_OBJECT

public:
    explicit DialogDistributorProduct(QWidget *parent = nullptr);
    ~DialogDistributorProduct() override;

    // Keeps the product and fills the fields from its properties.
    void setProduct(product_ptr product);
    // The client of the SKU check; without one, "Ok" closes the form rejected.
    void setClient(Connections *client) { m_client = client; }

    // Copies the fields into the product's properties and settles its point; false,
    // after a critical box, when neither the point fields nor the centroids give one.
    bool readFields();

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
    Connections *m_client = nullptr;
};

// Opens the form modally for `product`; true when it was closed with a successful
// "Ok". The form is destroyed before this returns.
bool editProductProperties(QWidget *parent, product_ptr product, Connections *client);
