/*
 * Moves one product's properties into a form and back, and holds the form open while its SKU is
 * checked. setProduct() keeps the shared record and fills the inputs; "Ok" runs readFields(),
 * which writes straight into that same record and settles its point. Only then is the SKU question
 * emitted, with m_checkingSku set until skuChecked() brings the answer. Closing with "Cancel" does
 * not take back what an earlier "Ok" wrote into the record.
 */
#include "DialogDistributorProduct.h"
#include "ui_DialogDistributorProduct.h"

#include "CriticalBox.h"
#include "FocusOutline.h"

#include <QLocale>
#include <QMetaMethod>

#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>

namespace {

// A number written with a "." decimal point; false for an empty text, a text that
// is not a number, and an infinite or undefined value.
bool readNumber(const QString &text, double *value)
{
    // With group separators rejected, "1,234" fails here instead of being read as 1234.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double number = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(number))
        return false;
    *value = number;
    return true;
}

QString pointText(double value)
{
    // NaN stands for "no point" and shows as an empty field. Other values are rounded to five
    // decimals, so -93.123456 shows as -93.12346, and that is what readFields() reads back.
    return std::isnan(value) ? QString() : QString::number(value, 'f', 5);
}

} // namespace

DialogDistributorProduct::DialogDistributorProduct(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DialogDistributorProduct)
{
    // setupUi() also connects the on_..._clicked() slots by the buttons' object names, so renaming
    // a button in the form needs the same change in its slot.
    ui->setupUi(this);
    // The form's buttons draw no focus frame of their own (their style sheet).
    new FocusOutline(this);
    applyFieldLabels();
    clearFields();
}

DialogDistributorProduct::~DialogDistributorProduct()
{
    delete ui;
}

QList<DialogDistributorProduct::TextField> DialogDistributorProduct::textFields() const
{
    // Each line edit is paired with the QString property it edits. clearFields(), setProduct() and
    // readFields() all loop over this table, so a row added here is cleared, filled and written
    // back. Inputs that are not a line edit on a plain text property are handled separately in
    // those methods.
    return {
        {ui->lineEdit_name, &FeatureProperties::Lake_Name},
        {ui->lineEdit_sku, &FeatureProperties::LayerID},
        {ui->lineEdit_county, &FeatureProperties::COUNTY},
        {ui->lineEdit_state, &FeatureProperties::STATE},
        {ui->lineEdit_statePrefix, &FeatureProperties::State_prefix},
        {ui->lineEdit_price, &FeatureProperties::Price},
        {ui->lineEdit_promo, &FeatureProperties::Promo},
        {ui->lineEdit_vendor, &FeatureProperties::Vendor},
        {ui->lineEdit_version, &FeatureProperties::Version},
        {ui->lineEdit_altVersion, &FeatureProperties::Alt_Version},
        {ui->lineEdit_priority, &FeatureProperties::Priority},
        {ui->lineEdit_groupID, &FeatureProperties::GroupID},
        {ui->lineEdit_groupDisplayType, &FeatureProperties::GroupDisplayType},
        {ui->lineEdit_resolution, &FeatureProperties::Resolution},
        {ui->lineEdit_layerDescriptor, &FeatureProperties::LayerDescriptor},
        {ui->lineEdit_layerType, &FeatureProperties::LayerType},
        {ui->lineEdit_acres, &FeatureProperties::ACRES},
        {ui->lineEdit_centroidX, &FeatureProperties::CentroidX},
        {ui->lineEdit_centroidY, &FeatureProperties::CentroidY},
        {ui->lineEdit_centroidX_alt, &FeatureProperties::CentroidX_alt},
        {ui->lineEdit_centroidY_alt, &FeatureProperties::CentroidY_alt},
        {ui->lineEdit_alt1, &FeatureProperties::Alt1},
        {ui->lineEdit_alt2, &FeatureProperties::Alt2},
        {ui->lineEdit_prefix, &FeatureProperties::prefix},
    };
}

void DialogDistributorProduct::applyFieldLabels()
{
    setWindowTitle(tr("Distributor Product Form"));
    ui->label_name->setText(tr("Name"));
    ui->label_sku->setText(tr("Sku"));
    ui->label_county->setText(tr("County"));
    ui->label_state->setText(tr("State"));
    ui->label_statePrefix->setText(tr("State Prefix"));
    ui->label_description->setText(tr("Description"));
    ui->label_price->setText(tr("Price"));
    ui->label_promo->setText(tr("Promo"));
    ui->label_vendor->setText(tr("Vendor"));
    ui->label_version->setText(tr("Version"));
    ui->label_altVersion->setText(tr("Alt. Version"));
    ui->label_priority->setText(tr("Priority"));
    ui->label_visibility->setText(tr("Visible"));
    ui->label_groupID->setText(tr("Group ID"));
    ui->label_groupDisplayType->setText(tr("Group Display Type"));
    ui->label_resolution->setText(tr("Resolution"));
    ui->label_layerDescriptor->setText(tr("Layer Descriptor"));
    ui->label_layerType->setText(tr("Layer Type"));
    ui->label_acres->setText(tr("Acres"));
    ui->label_centroidX->setText(tr("Centroid X (lon)"));
    ui->label_centroidY->setText(tr("Centroid Y (lat)"));
    ui->label_centroidX_alt->setText(tr("Centroid X Alt"));
    ui->label_centroidY_alt->setText(tr("Centroid Y Alt"));
    ui->label_alt1->setText(tr("Alt1"));
    ui->label_alt2->setText(tr("Alt2"));
    ui->label_prefix->setText(tr("Prefix"));
    ui->label_pointCoordinates->setText(tr("Point Coordinates"));
    ui->label_pointE->setText(tr("Longitude"));
    ui->label_pointN->setText(tr("Latitude"));
    ui->pushButton_cancel->setText(tr("Cancel"));
    ui->pushButton_ok->setText(tr("Ok"));
}

void DialogDistributorProduct::clearFields()
{
    for (const TextField &field : textFields())
        field.input->clear();
    ui->plainTextEdit_description->clear();
    ui->checkBoxVisibile->setChecked(false);
    ui->lineEdit_pointE->clear();
    ui->lineEdit_pointN->clear();
}

void DialogDistributorProduct::setProduct(product_ptr product)
{
    m_product = std::move(product);
    // Without a product the fields keep what they show, and readFields() will return false.
    if (!m_product)
        return;
    const FeatureProperties &properties = m_product->properties;
    ui->label_sku->setText(QStringLiteral("%1: %2").arg(tr("Sku"), properties.skuPrefix));
    for (const TextField &field : textFields())
        field.input->setText(properties.*field.property);
    ui->plainTextEdit_description->setPlainText(properties.Description);
    // Only the exact text "True" ticks the box; any other value leaves it unticked and is written
    // back as "False".
    ui->checkBoxVisibile->setChecked(properties.Visibility == QLatin1String("True"));
    ui->lineEdit_pointE->setText(pointText(properties.pointX));
    ui->lineEdit_pointN->setText(pointText(properties.pointY));
}

bool DialogDistributorProduct::readFields()
{
    if (!m_product)
        return false;
    FeatureProperties &properties = m_product->properties;
    for (const TextField &field : textFields())
        properties.*field.property = field.input->text();
    properties.Description = ui->plainTextEdit_description->toPlainText();
    properties.Visibility =
        ui->checkBoxVisibile->isChecked() ? QStringLiteral("True") : QStringLiteral("False");

    double x = 0.0;
    double y = 0.0;
    // Both point fields must be numbers, or neither is used. With longitude "-93.25", an empty
    // latitude and centroids X "-93.5" and Y "45.1", x first becomes -93.25, but the centroid
    // branch overwrites it and the point is -93.5, 45.1.
    if (readNumber(ui->lineEdit_pointE->text(), &x)
        && readNumber(ui->lineEdit_pointN->text(), &y)) {
        properties.pointX = x;
        properties.pointY = y;
        return true;
    }

    // The point fields give no point: take the lake's centroid.
    QString problem;
    // Latitude is tested first, so when both centroids are unusable the box names only that one.
    if (!readNumber(properties.CentroidY, &y))
        problem = tr("Incorrect or missing value in field CetroidY (lat).");
    else if (!readNumber(properties.CentroidX, &x))
        problem = tr("Incorrect or missing value in field CetroidX (lon).");
    if (problem.isEmpty()) {
        properties.pointX = x;
        properties.pointY = y;
        return true;
    }

    // The old point is dropped too, so a record whose fields give no point does not keep
    // coordinates from before. The text properties written above stay.
    properties.pointX = std::numeric_limits<double>::quiet_NaN();
    properties.pointY = std::numeric_limits<double>::quiet_NaN();
    showCriticalBox(tr("Distributor Product Form"), problem);
    return false;
}

void DialogDistributorProduct::on_pushButton_ok_clicked()
{
    if (m_checkingSku || !readFields())
        return;
    // Without a receiver no answer would ever arrive, and the form would wait with "Ok" disabled.
    if (!isSignalConnected(QMetaMethod::fromSignal(&DialogDistributorProduct::skuCheckRequested))) {
        reject(); // nobody can check the SKU
        return;
    }
    // A second "Ok" waits for the answer to the first.
    m_checkingSku = true;
    ui->pushButton_ok->setEnabled(false);
    // The receiver gets its own copy, so later edits in the form do not reach the record being
    // checked. The waiting state is set before the signal, so that a directly connected receiver
    // may answer from inside this emit.
    emit skuCheckRequested(boost::make_shared<ProductDetails>(*m_product));
}

void DialogDistributorProduct::skuChecked(bool free)
{
    if (!m_checkingSku)
        return;
    m_checkingSku = false;
    ui->pushButton_ok->setEnabled(true);
    // The form may have been cancelled while the answer was on its way; a late "free" must not
    // turn that into an acceptance.
    if (free && isVisible())
        accept();
}

void DialogDistributorProduct::on_pushButton_cancel_clicked()
{
    reject();
}
