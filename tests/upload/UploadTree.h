#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A temporary upload folder built from a short description, for the upload tests.
class UploadTree
{
public:
    UploadTree();

    bool isValid() const { return m_dir.isValid(); }
    // The folder itself, or a path inside it.
    QString path(const QString &relative = QString()) const;

    // Creates the entries named relative to the folder: a name ending in "/" is a
    // directory, any other a file of `fileSize` bytes of varying content.
    bool add(const QStringList &entries, int fileSize = 64);
    bool addDirectory(const QString &relative);
    bool addFile(const QString &relative, const QByteArray &content);
    bool writeCollection(const QString &relative, const QJsonArray &features);

    // A complete Feature for the layer id `layerId`, with a point.
    static QJsonObject feature(const QString &layerId, double x = -97.5, double y = 35.25);
    static QJsonObject feature(const QJsonValue &layerId, const QJsonObject &extraProperties,
                               const QJsonValue &geometry);

private:
    QTemporaryDir m_dir;
};
