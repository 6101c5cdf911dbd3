#pragma once

#include <QJsonArray>
#include <QString>

#include <functional>

// A data folder for the stand-in services: the demo data set, and `count` more
// products bought by the demo owner, each with its layer on the stamping server.
struct LargeCatalogue
{
    static constexpr int FirstId = 200001;

    // How the added products look. Product i (from 0) gets the id firstId + i, the
    // layer id layerPrefix + id and the name namePrefix + id.
    struct Shape
    {
        int firstId = FirstId;
        QString layerPrefix = QStringLiteral("QF-MANY-LAKE-");
        QString namePrefix = QStringLiteral("Many Lake ");
        QString description = QStringLiteral("One of many");
        QString region = QStringLiteral("many"); // "application_data" is "region=<region>"
        QString county = QStringLiteral("Many");
        QString lakeGroup = QStringLiteral("MANY");
        bool groupPerProduct = true; // GroupID "<lakeGroup>-<id>", else "<lakeGroup>-1"
        double diskSize = 1;
        // The layer's "files" for product i; none when not set.
        std::function<QJsonArray(int i, int id, const QString &name)> files;
    };

    // Writes `folder`/catalogue.json with products of the default shape (layer ids
    // "QF-MANY-LAKE-<n>", no files); false when the demo data cannot be read or the
    // file cannot be written.
    static bool write(const QString &folder, int count) { return write(folder, count, Shape()); }
    static bool write(const QString &folder, int count, const Shape &shape);
};
