#pragma once

#include "FeatureProperties.h"
#include "FileDetails.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <boost/shared_ptr.hpp>

// One purchased product (from the products reply and the stamping server's layer
// properties) or one product folder of an upload run. Plain data, shared through
// product_ptr and never deleted by hand.
struct ProductDetails
{
    int product_id = 0;
    QString product_name;
    qint64 downloadSize = 0; // bytes of productFiles
    int row = 0; // row in the product table
    QString product_description;
    QString product_layer_id;
    QString layer_type; // "2D", "AC", "SS" or another kind; empty when the reply gives null
    bool activated = false;
    QString purchase_date;
    QString expiration;
    QStringList device_ids; // card identities the product is activated for
    QString application_data;
    QVector<FileDetails> productFiles;
    QString GroupID;
    int basemap_id = 0; // product_id of the base map an "SS" layer needs
    int bundle_id = 0; // products with the same positive id are selected together
    QList<int> plotters;
    QString base_url;
    QString STATE;
    int diskSizeMB = 0;
    double diskSizeBytes = 0.0;
    QString COUNTY;
    QString LakeGroupID;
    QString productFolder; // upload: product folder path followed by "/"
    FeatureProperties properties;
    double totalSize = 0.0; // upload: bytes of the local files
};

using product_ptr = boost::shared_ptr<ProductDetails>;
