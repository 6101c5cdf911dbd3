/*
 * Makes a big catalogue.json by reading the demo one, adding generated entries and writing the
 * result into another folder. Each pass of the loop adds a product, its layer and a purchase for
 * the first account. The three hang together by the product id and the layer id, so a change to
 * either has to be made in all the places that use it.
 */
#include "LargeCatalogue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

bool LargeCatalogue::write(const QString &folder, int count, const Shape &shape)
{
    QFile demo(qEnvironmentVariable("MAPVALE_SOURCE_DIR") + "/services/demo/catalogue.json");
    // Without MAPVALE_SOURCE_DIR the path would begin at /services, so the variable has to name
    // the source tree.
    if (!demo.open(QIODevice::ReadOnly))
        return false;
    QJsonObject catalogue = QJsonDocument::fromJson(demo.readAll()).object();
    QJsonArray products = catalogue.value("products").toArray();
    QJsonArray layers = catalogue.value("layers").toArray();
    QJsonArray accounts = catalogue.value("accounts").toArray();
    QJsonObject owner = accounts.at(0).toObject();
    QJsonArray purchases = owner.value("purchases").toArray();
    for (int i = 0; i < count; ++i) {
        // With the default shape, i = 2 gives id 200003, layer "QF-MANY-LAKE-200003" and name
        // "Many Lake 200003".
        const int id = shape.firstId + i;
        const QString layer = shape.layerPrefix + QString::number(id);
        const QString lake = shape.namePrefix + QString::number(id);
        products.append(QJsonObject {{"product_id", id},
                                     {"product_name", lake},
                                     {"product_description", shape.description},
                                     {"product_layer_id", layer},
                                     {"layer_type", "2D"},
                                     {"plotters", QJsonArray {11, 12, 13}},
                                     {"application_data", "region=" + shape.region}});
        // Id 200001 of the default shape gets the group "MANY-200001"; with groupPerProduct off,
        // all the added layers share "MANY-1".
        const QString group =
            shape.lakeGroup + '-' + (shape.groupPerProduct ? QString::number(id) : "1");
        // The coordinates are in GeoJSON order, longitude first, and the same for each added
        // layer.
        layers.append(
            QJsonObject {{"properties", QJsonObject {{"LayerID", layer},
                                                     {"Lake_Name", lake},
                                                     {"STATE", "MN"},
                                                     {"COUNTY", shape.county},
                                                     {"GroupID", group},
                                                     {"LakeGroupID", shape.lakeGroup},
                                                     {"LayerType", "2D"},
                                                     {"disk_size", shape.diskSize},
                                                     {"MediaLayout", 2}}},
                         {"geometry", QJsonObject {{"type", "Point"},
                                                   {"coordinates", QJsonArray {-94.0, 46.0}}}},
                         {"files", shape.files ? shape.files(i, id, lake) : QJsonArray()}});
        purchases.append(QJsonObject {{"product_id", id},
                                      {"purchase_date", "2025-08-01T10:00:00Z"},
                                      {"expiration", "2030-08-01T00:00:00Z"}});
    }
    // QJsonArray and QJsonObject are values, so the changes above were made to copies. They go
    // back from the inside out: purchases into the owner, the owner into accounts, accounts into
    // the catalogue.
    owner.insert("purchases", purchases);
    accounts.replace(0, owner);
    catalogue.insert("products", products);
    catalogue.insert("layers", layers);
    catalogue.insert("accounts", accounts);
    // QFile creates no folders, so `folder` must exist; a catalogue.json already there is
    // replaced.
    QFile out(folder + "/catalogue.json");
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(catalogue).toJson()) > 0;
}
