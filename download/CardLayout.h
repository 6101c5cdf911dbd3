#pragma once

#include "model/FileDetails.h"
#include "model/ProductDetails.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class Parser;

// What the card holds besides the chart bytes: "product.id" at the root (the
// stamping server's description of the layers on the card), the "Shoalmap" folder
// whose presence marks a multi-product card, and where each product file lands.
// It also decides the two content rules: a multi-product card takes products of
// its own lake groups only, and an "AC" product goes only onto a blank card.
class CardLayout
{
public:
    static constexpr const char *ProductIdFileName = "product.id";
    static constexpr const char *MapFolderName = "Shoalmap";
    // product.id describes the few layers of one card: kilobytes. A larger file is
    // not read; it counts as one that lists no layer.
    static constexpr qint64 MaxProductIdSize = 16 * 1024 * 1024;

    // `cardPath` is the card folder with a trailing "/".
    explicit CardLayout(QString cardPath);

    QString cardPath() const { return m_cardPath; }
    QString productIdPath() const { return m_cardPath + QLatin1String(ProductIdFileName); }
    // Whether "Shoalmap" exists at the root, as a folder or as a file.
    bool hasMapFolder() const;
    bool hasProductId() const;

    // The layers "product.id" describes, in file order; `opened` is false when
    // the file is missing or cannot be read. One larger than MaxProductIdSize
    // opens but lists nothing.
    struct CardContent
    {
        bool opened = false;
        QStringList groupIds;
        QStringList layerIds;
        QStringList lakeNames;
    };
    CardContent readProductId(const Parser &parser) const;

    enum class Verdict {
        Fits,
        OtherGroups, // a multi-product card holding other lake groups only
        NeedsBlankCard, // an "AC" product and a card that already holds a product
    };
    struct Check
    {
        Verdict verdict = Verdict::Fits;
        bool multiProductCard = false; // "Shoalmap" exists
        CardContent content; // read only on a multi-product card
    };
    Check check(const ProductDetails &product, const Parser &parser) const;

    // Replaces "product.id" as a whole (never half-written); false when it
    // cannot be written.
    bool writeProductId(const QByteArray &layers) const;

    // The card folder a product file goes to, cleaned, with a trailing "/".
    QString destinationFolder(const FileDetails &file) const;
    // Whether the file, once its path is cleaned, lands inside the card folder
    // and names a file (not "", "." or "..").
    bool isOnCard(const FileDetails &file) const;

private:
    QString m_cardPath;
};
