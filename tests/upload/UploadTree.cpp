/*
 * Makes real files and folders inside a temporary directory that is removed with the object, so
 * that tests can upload from disk. Relative names are resolved by path(), and addFile() creates
 * missing parent folders before it writes. add() goes through a list of names in order and stops
 * at the first failure, leaving what it made so far. feature() and writeCollection() build GeoJSON
 * and write it through the same addFile().
 */
#include "UploadTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstring>

UploadTree::UploadTree() = default;

QString UploadTree::path(const QString &relative) const
{
    return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
}

bool UploadTree::addDirectory(const QString &relative)
{
    return QDir().mkpath(path(relative));
}

bool UploadTree::addFile(const QString &relative, const QByteArray &content)
{
    const QString filePath = path(relative);
    if (!QDir().mkpath(QFileInfo(filePath).path()))
        return false;
    QFile file(filePath);
    // An existing file is replaced, since WriteOnly truncates; a short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool UploadTree::add(const QStringList &entries, int fileSize)
{
    // Counts the files of one call, not directories, so files in one list differ while separate
    // calls start alike.
    int seed = 0;
    for (const QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!addDirectory(entry))
                return false;
            continue;
        }
        QByteArray content(fileSize, Qt::Uninitialized);
        ++seed;
        // The pattern repeats every 256 bytes: one period, then the bytes made so far
        // copied after themselves (a byte at a time takes minutes under the
        // sanitizers for the large files).
        char *data = content.data();
        const int period = qMin(fileSize, 256);
        // For the first file the bytes run 7, 38, 69 and so on.
        for (int i = 0; i < period; ++i)
            data[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
        // The filled part doubles: 1000 bytes grow 256, 512, 1000. An empty file skips both loops.
        for (int filled = period; filled < fileSize;) {
            const int length = qMin(filled, fileSize - filled);
            std::memcpy(data + filled, data, size_t(length));
            filled += length;
        }
        if (!addFile(entry, content))
            return false;
    }
    return true;
}

bool UploadTree::writeCollection(const QString &relative, const QJsonArray &features)
{
    const QJsonObject collection {{"type", "FeatureCollection"}, {"features", features}};
    return addFile(relative, QJsonDocument(collection).toJson());
}

QJsonObject UploadTree::feature(const QString &layerId, double x, double y)
{
    return feature(layerId,
                   QJsonObject {{"Lake_Name", "Lake " + layerId},
                                {"COUNTY", "Tulsa"},
                                {"STATE", "Oklahoma"},
                                {"CentroidX", "-95.9"},
                                {"CentroidY", "36.1"},
                                {"Visibility", "True"}},
                   QJsonObject {{"type", "Point"}, {"coordinates", QJsonArray {x, y}}});
}

QJsonObject UploadTree::feature(const QJsonValue &layerId, const QJsonObject &extraProperties,
                                const QJsonValue &geometry)
{
    QJsonObject properties = extraProperties;
    // Replaces a LayerID among the extra properties.
    properties.insert("LayerID", layerId);
    QJsonObject result {{"type", "Feature"}, {"properties", properties}};
    // Undefined leaves the key out; null is written as null.
    if (!geometry.isUndefined())
        result.insert("geometry", geometry);
    return result;
}
