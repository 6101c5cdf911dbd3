/*
 * Turns an upload folder into a list of product folders, and each of those into a product record
 * matched to its Feature. For a collection, collectProductFolders() comes first: it loads the
 * document that findFeature() searches, checks the sub-folders and hands back paths, which
 * readProductFolder() then takes one at a time. Both steps judge a folder by the same recursive
 * walk and marker test. The document sits behind a reference, so another reader given the same one
 * continues from it. Problem texts gather in a mutable list, which lets const methods add to it.
 */
#include "ProductFolderReader.h"

#include "UploadLog.h"

#include "common/JsonRead.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <boost/make_shared.hpp>

#include <utility>

namespace {

// The path of `entry` below `folder`, as the entry was listed.
QString pathBelow(const QDir &folder, const QFileInfo &entry)
{
    // QDir drops a trailing slash except at a root, where path() is already "/"; a second slash
    // there would make the prefix match nothing.
    QString prefix = folder.path();
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    const QString path = entry.filePath();
    return path.startsWith(prefix) ? path.mid(prefix.size()) : entry.fileName();
}

bool isDotEntry(const QFileInfo &entry)
{
    const QString name = entry.fileName();
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

ProductFolderReader::ProductFolderReader(QJsonDocument &collectionDocument, QString cardDirectory,
                                         QString productDataFile)
    : m_cardDirectory(std::move(cardDirectory))
    , m_productDataFile(std::move(productDataFile))
    , m_collectionDocument(collectionDocument)
{
}

QStringList ProductFolderReader::takeProblems()
{
    return std::exchange(m_problems, QStringList());
}

QString ProductFolderReader::problemsTitle()
{
    return tr("Quillfin Distributor\u2122");
}

QFileInfoList ProductFolderReader::listingEntries(const QString &folder)
{
    QFileInfoList listed;
    const QFileInfoList entries = QDir(folder).entryInfoList();
    for (const QFileInfo &entry : entries) {
        // baseName() stops at the first dot, so ".", ".." and ".cache" give an empty text and are
        // left out, while "a.tar.gz" gives "a" and stays.
        if (!entry.baseName().isEmpty())
            listed.append(entry);
    }
    return listed;
}

QString ProductFolderReader::typeText(const QFileInfo &entry)
{
    const QString name = entry.fileName();
    // The last dot decides: "map.v2.zip" gives "File ZIP", and a directory called "chart.old"
    // gives "File OLD", since only a name without a dot reaches the directory test.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return entry.isDir() ? tr("File folder") : QString();
    return tr("File %1").arg(name.mid(dot + 1).toUpper());
}

bool ProductFolderReader::collectProductFolders(const QString &uploadFolder,
                                                QStringList &pendingFolders)
{
    // Emptied before anything can fail, so a false result never leaves folders of an earlier call
    // in the list.
    pendingFolders.clear();
    if (uploadFolder.isEmpty())
        return false;

    const QDir folder(uploadFolder);
    const QFileInfoList collections = folder.entryInfoList(
        {QStringLiteral("*.geojson")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (collections.isEmpty()) {
        pendingFolders.append(uploadFolder);
        return true;
    }

    QFile file(collections.first().canonicalFilePath());
    // A file that cannot be opened or parsed also replaces the owner's earlier document, with a
    // null one.
    m_collectionDocument =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();

    // Checked before any path is added: one faulty sub-folder holds back the whole collection.
    if (!validateCollectionFolder(folder))
        return false;

    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                       QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (entry.baseName().isEmpty() || !entry.isDir())
            continue;
        const QString path = entry.canonicalFilePath();
        pendingFolders.append(path);
        qCDebug(lcUpload).noquote() << "Upload Folder: " + path;
    }
    return true;
}

QString ProductFolderReader::validationReport(const QDir &folder) const
{
    QString report;
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                       QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        if (!entry.isDir())
            continue;
        const QString name = entry.fileName();
        const QDir productFolder(entry.filePath());
        QString problem;
        // The first test that applies names the problem, so a folder gets one line at most. An
        // empty folder has no marker either and would otherwise be reported as an unknown layout.
        if (productFolder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
            problem = tr("Empty product folder!");
        else if (!hasLayoutMarker(productFolder, listEntriesRecursively(productFolder)))
            problem = tr("Unknown product folder layout!");
        else if (findFeature(name).isNull())
            problem = tr("Not found product \"Feature\" record!");
        if (!problem.isEmpty())
            report += QStringLiteral("\n%1: %2").arg(name, problem);
    }
    return report.isEmpty() ? QString() : tr("Found problems:") + report;
}

bool ProductFolderReader::validateCollectionFolder(const QDir &folder) const
{
    const QString report = validationReport(folder);
    if (report.isEmpty())
        return true;
    m_problems.append(report);
    return false;
}

QJsonValue ProductFolderReader::findFeature(const QString &name) const
{
    // The two misses differ: validationReport() tests for a JSON null, so without a document it
    // reports no missing Feature.
    if (m_collectionDocument.isNull())
        return QJsonObject();
    const QJsonArray features =
        m_collectionDocument.object().value(QStringLiteral("features")).toArray();
    for (const QJsonValue &feature : features) {
        const QJsonObject properties =
            feature.toObject().value(QStringLiteral("properties")).toObject();
        const QString layerId = JsonRead::text(properties.value(QStringLiteral("LayerID")));
        // A null QString equals an empty one in Qt, so without the null check a Feature with a
        // null text would match an empty name.
        if (!layerId.isNull() && layerId == name)
            return feature;
    }
    return QJsonValue(QJsonValue::Null);
}

product_ptr ProductFolderReader::readProductFolder(const QString &path) const
{
    if (path.isEmpty())
        return product_ptr();
    const QDir folder(path);
    const QFileInfoList entries = listEntriesRecursively(folder);
    if (!hasLayoutMarker(folder, entries)) {
        m_problems.append(
            QStringLiteral("%1: %2").arg(folder.dirName(), tr("Unknown product folder layout!")));
        return product_ptr();
    }
    // For "/up/A12", an existing "/up/A12/Shoalmap" gives layout 1; a marker found only deeper,
    // such as "/up/A12/set/Shoalmap", gives 2.
    const bool topLevelCardDirectory =
        QFileInfo::exists(QDir::cleanPath(path + QDir::separator() + m_cardDirectory));
    return loadProductRecord(folder, entries, topLevelCardDirectory ? 1 : 2);
}

product_ptr ProductFolderReader::loadProductRecord(const QDir &folder, const QFileInfoList &entries,
                                                   int layout) const
{
    auto record = boost::make_shared<ProductDetails>();
    record->productFolder = folder.path() + QLatin1Char('/');
    for (const QFileInfo &entry : entries) {
        if (entry.isDir())
            continue;
        record->productFiles.append(FileDetails(entry));
        record->totalSize += static_cast<double>(entry.size());
    }

    const QString name = folder.dirName();
    FeatureProperties &properties = record->properties;
    // toObject() turns a JSON null into an empty object, so both kinds of miss reach readFeature()
    // alike.
    properties.readFeature(findFeature(name).toObject());
    // Set after reading: reading an empty Feature clears the whole record.
    properties.MediaLayout = layout;
    if (!properties.isComplete()) {
        // The record is still returned, so the caller can tell an incomplete product from an
        // unusable folder, which gives null.
        m_problems.append(
            QStringLiteral("%1: %2").arg(name, tr("Not found product \"Feature\" record!")));
        properties.LayerID = name;
    }
    return record;
}

QFileInfoList ProductFolderReader::listEntriesRecursively(const QDir &folder)
{
    QFileInfoList entries;
    QDirIterator it(folder, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.append(it.fileInfo());
    }
    return entries;
}

bool ProductFolderReader::hasLayoutMarker(const QDir &folder, const QFileInfoList &entries) const
{
    for (const QFileInfo &entry : entries) {
        if (isDotEntry(entry))
            continue;
        const QString below = pathBelow(folder, entry);
        // Only the part below the folder is searched, so a product kept inside some other
        // "Shoalmap" directory does not pass because of its parents.
        if (below.contains(m_cardDirectory) || below.contains(m_productDataFile))
            return true;
    }
    return false;
}
