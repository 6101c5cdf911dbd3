#pragma once

#include "model/ProductDetails.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileInfoList>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Reads a distributor's upload folder. The folder is either a single product
// folder, or a collection folder: a "*.geojson" feature collection at its top level
// and one product sub-folder per Feature, matched by the Feature's "LayerID". A
// product folder holds its files under a top-level card directory ("Shoalmap",
// layout 1) or has the card directory or a product data file ("data.ss") deeper
// down (layout 2).
//
// The collection document last read is kept by the reader's owner (it outlives a
// reader), so a single product folder read later still finds its Feature there.
// Everything runs on the GUI thread. The reader shows nothing: the problems it
// finds are kept, in order, for its caller to show (takeProblems(), each in a
// critical box titled problemsTitle()).
class ProductFolderReader
{
    // The texts are the main window's, which shows the upload folder.
    Q_DECLARE_TR_FUNCTIONS(MainWindow)

public:
    explicit ProductFolderReader(QJsonDocument &collectionDocument,
                                 QString cardDirectory = QStringLiteral("Shoalmap"),
                                 QString productDataFile = QStringLiteral("data.ss"));

    // The entries of `folder` that the upload table lists, in the folder's default
    // order (by name, ignoring case), without "." and ".." and names starting with ".".
    static QFileInfoList listingEntries(const QString &folder);
    // The upload table's type text: "File folder" for a directory without "." in its
    // name, "File EXT" for a name with an extension, otherwise empty.
    static QString typeText(const QFileInfo &entry);

    // Fills `pendingFolders` with the product folders of `uploadFolder`: the folder
    // itself when it holds no "*.geojson" file, otherwise (after reading the first
    // such file by name and validating the collection) the canonical paths of its
    // sub-folders. False when there is no folder or the collection has problems.
    bool collectProductFolders(const QString &uploadFolder, QStringList &pendingFolders);

    // "Found problems:" followed by one "\n<folder>: <problem>" line per faulty
    // product sub-folder of `folder`; an empty text when there is none.
    QString validationReport(const QDir &folder) const;
    // Keeps the report, if any, as a problem; true when there was none.
    bool validateCollectionFolder(const QDir &folder) const;

    // The Feature of the collection document whose "LayerID" text equals `name`
    // exactly (the first of several); a JSON null when none does, and an empty
    // object when no collection document has been read.
    QJsonValue findFeature(const QString &name) const;

    // The product record of the product folder at `path`; null, with a problem kept
    // when the layout is unknown, for an empty path or a folder without layout.
    product_ptr readProductFolder(const QString &path) const;
    // Builds the record of `folder` from its recursive `entries`: the files, their
    // total size, the layout and the Feature's properties. An incomplete record gets
    // a problem kept and the folder name as its "LayerID".
    product_ptr loadProductRecord(const QDir &folder, const QFileInfoList &entries,
                                  int layout) const;

    // Every entry below `folder` in walk order, with the folder's entry filter
    // (including the "." and ".." of each directory visited). Symbolic links to
    // directories are listed but not followed.
    static QFileInfoList listEntriesRecursively(const QDir &folder);

    // The problems found since the last call, oldest first: texts for the user,
    // each to be shown in a critical box titled problemsTitle().
    QStringList takeProblems();
    static QString problemsTitle();

    QString cardDirectory() const { return m_cardDirectory; }
    QString productDataFile() const { return m_productDataFile; }

private:
    // Whether one of `entries` shows a known layout: its path below `folder`
    // contains the card directory or the product data file name.
    bool hasLayoutMarker(const QDir &folder, const QFileInfoList &entries) const;

    QString m_cardDirectory;
    QString m_productDataFile;
    QJsonDocument &m_collectionDocument;
    mutable QStringList m_problems;
};
