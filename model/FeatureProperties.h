#pragma once

#include <QJsonObject>
#include <QString>

// One distributor product's GeoJSON properties. Texts are carried unchanged; the
// member names are the GeoJSON property keys.
struct FeatureProperties
{
    QString LayerID;
    QString skuPrefix; // assigned by the stamping server; never read from a file
    QString Lake_Name;
    QString GroupID;
    QString GroupDisplayType;
    QString Priority;
    QString Price;
    QString COUNTY;
    QString STATE;
    QString ACRES;
    QString Resolution;
    QString Description;
    QString LayerDescriptor;
    QString LayerType;
    QString Vendor;
    QString Version;
    QString Visibility; // "True" means visible
    QString Alt_Version;
    QString CentroidX;
    QString CentroidY;
    QString CentroidX_alt;
    QString CentroidY_alt;
    QString Promo;
    QString Alt1;
    QString Alt2;
    QString prefix;
    QString State_prefix;
    double pointX = 0.0; // NaN: unset
    double pointY = 0.0; // NaN: unset
    int MediaLayout = 0; // 1 single-product card, 2 multi-product card, 0 unset

    // Every text empty, the point unset (NaN), no layout.
    void clear();
    // LayerID, Lake_Name, COUNTY and STATE present and a finite point.
    bool isComplete() const;
    // The SKU: the prefix followed directly by the layer id.
    QString sku() const { return skuPrefix + LayerID; }
    // Fills the record from one GeoJSON Feature; an empty object clears it.
    void readFeature(const QJsonObject &feature);

    // The GeoJSON keys of the text fields, in declaration order (without skuPrefix),
    // and access to the field behind each key.
    static const QStringList &textKeys();
    QString *textField(const QString &key);
    const QString *textField(const QString &key) const;
};
