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
    // the file is missing or cannot be read (also when it is not a regular file,
    // or is a symbolic link: then `link` names it). One larger than
    // MaxProductIdSize opens but lists nothing.
    struct CardContent
    {
        bool opened = false;
        QStringList groupIds;
        QStringList layerIds;
        QStringList lakeNames;
        QString link;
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

    // What the two rules look at on a card, read once: the window reads it when the
    // card is chosen and tells before a download which products the card refuses.
    struct Contents
    {
        bool multiProductCard = false; // "Shoalmap" exists
        bool hasProductId = false; // "product.id" exists (readable or not)
        CardContent productId; // as readProductId() reads it, on any card
    };
    Contents readContents(const Parser &parser) const;
    // The rules check() applies, on contents read before: a multi-product card
    // whose product.id opens takes only the lake groups it lists; on another card an
    // "AC" product needs product.id to be absent.
    static Verdict verdict(const ProductDetails &product, const Contents &card);

    // Replaces "product.id" as a whole (never half-written) and flushes it to the
    // card; false when it cannot be written. A symbolic link in its place is never
    // followed: `link` (when given) then names it.
    bool writeProductId(const QByteArray &layers, QString *link = nullptr) const;

    // The first of the card's own files that a download writes (product.id, the
    // lake list and its temporary copy, and the folder "lakes") that is a symbolic
    // link, or is something else than a regular file (a folder, a FIFO, a device;
    // "lakes" something else than a folder). `path` is null when all are fine.
    struct OwnFileProblem
    {
        QString path; // below the card
        bool link = false; // a symbolic link; else not a regular file (or folder)
    };
    OwnFileProblem ownFileProblem() const;

    // The card folder a product file goes to, cleaned, with a trailing "/".
    QString destinationFolder(const FileDetails &file) const;
    // Whether the file, once its path is cleaned, lands inside the card folder
    // and names a file (not "", "." or "..").
    bool isOnCard(const FileDetails &file) const;

    // What a product file of the server's list may not be, in the order checked.
    enum class FileCheck {
        Fits,
        BadName, // a NUL, another control character or a backslash in its path
        OutsideCard, // lands outside the card folder
        CardOwnFile, // names one of the card's own files, or a folder on the way to one
        BadSize, // a negative size, or none that is a whole number
    };
    FileCheck checkFile(const FileDetails &file) const;
    // The file's path below the card, cleaned ("Shoalmap/x/a.bin").
    static QString relativePath(const FileDetails &file);
    // The path as the server gave it, with every character that cannot be shown
    // written as an escape ("\x01"), for messages and logs.
    static QString displayPath(const FileDetails &file);
    // The first symbolic link on the file's way below the card (a folder or the
    // file itself), as a path below the card; null when there is none.
    QString linkOnTheWay(const FileDetails &file) const;

private:
    QString m_cardPath;
};
