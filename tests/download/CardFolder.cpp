/*
 * Plays a card for the tests: a folder whose ENCRYPT.TXT holds the marker and the card's identity,
 * with helpers that take paths relative to that folder. The constructor writes ENCRYPT.TXT, so a
 * new object is marked from the start, and writeEncryptFile can replace the identity later.
 * Writing goes through write(), which creates the folders on the way. productId stands apart and
 * only builds JSON from a list of layers.
 */
#include "CardFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QUuid>

// The same text that tst_UserDetails.cpp expects as mediaMarker; the two must change together.
const QString CardFolder::marker = QStringLiteral("-----Brantor---media---001-----");

CardFolder::CardFolder(const QString &identity)
{
    // Without a given identity each card gets a random one, so two cards in a test differ.
    writeEncryptFile(identity.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces)
                                        : identity);
}

// The trailer reaches the file but not m_identity. With identity "abc" and a line break as
// trailer, the file ends in that break while m_identity ends in "abc".
void CardFolder::writeEncryptFile(const QString &identity, const QString &trailer)
{
    m_identity = marker + identity;
    write(QStringLiteral("ENCRYPT.TXT"), (m_identity + trailer).toUtf8());
}

// Replaces an existing file. A folder that cannot be created shows up as a failed open, and so as
// false; empty content succeeds with 0 bytes written.
bool CardFolder::write(const QString &relative, const QByteArray &bytes) const
{
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The last line gets a line break too, and an empty list makes an empty file.
bool CardFolder::writeLines(const QString &relative, const QStringList &lines) const
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + '\n';
    return write(relative, bytes);
}

// A missing file and an empty one both read as empty; exists() tells them apart.
QByteArray CardFolder::read(const QString &relative) const
{
    QFile file(path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList CardFolder::readLines(const QString &relative) const
{
    QStringList lines;
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    QTextStream stream(&file);
    while (!stream.atEnd())
        lines.append(stream.readLine());
    return lines;
}

bool CardFolder::exists(const QString &relative) const
{
    return QFileInfo::exists(path(relative));
}

bool CardFolder::makeFolder(const QString &relative) const
{
    return QDir().mkpath(path(relative));
}

QStringList CardFolder::files() const
{
    QStringList found;
    QDirIterator it(folder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    const QDir root(folder());
    while (it.hasNext())
        found.append(root.relativeFilePath(it.next()));
    // The iterator promises no order, so sorting makes the list comparable with a fixed one.
    found.sort();
    return found;
}

// Makes one feature for each layer, in the order given. An empty list still gives a valid
// collection with an empty "features" array.
QByteArray CardFolder::productId(const QList<Layer> &layers)
{
    QJsonArray features;
    for (const Layer &layer : layers) {
        QJsonObject properties {{QStringLiteral("LakeGroupID"), layer.group},
                                {QStringLiteral("LayerID"), layer.layer},
                                {QStringLiteral("Lake_Name"), layer.lake}};
        features.append(QJsonObject {{QStringLiteral("type"), QStringLiteral("Feature")},
                                     {QStringLiteral("properties"), properties}});
    }
    return QJsonDocument(QJsonObject {{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                      {QStringLiteral("features"), features}})
        .toJson();
}
