#include "CardLayout.h"

#include "DownloadLog.h"

#include "model/Parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

CardLayout::CardLayout(QString cardPath)
    : m_cardPath(std::move(cardPath))
{
}

bool CardLayout::hasMapFolder() const
{
    return QFileInfo::exists(m_cardPath + QLatin1String(MapFolderName));
}

bool CardLayout::hasProductId() const
{
    return QFileInfo::exists(productIdPath());
}

CardLayout::CardContent CardLayout::readProductId(const Parser &parser) const
{
    CardContent content;
    QFile file(productIdPath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return content;
    content.opened = true;
    if (file.size() > MaxProductIdSize) {
        qCWarning(lcDownload) << productIdPath() << "is too large to describe a card:"
                              << file.size() << "bytes";
        return content;
    }
    const QByteArray body = file.readAll();
    for (const QMap<QString, QString> &layer : parser.readLayerProperties(body)) {
        content.groupIds.append(layer.value(QStringLiteral("LakeGroupID")));
        content.layerIds.append(layer.value(QStringLiteral("LayerID")));
    }
    content.lakeNames = parser.readLakeNames(body);
    return content;
}

CardLayout::Check CardLayout::check(const ProductDetails &product, const Parser &parser) const
{
    Check result;
    result.multiProductCard = hasMapFolder();
    if (result.multiProductCard) {
        result.content = readProductId(parser);
        // A product.id that opens but lists nothing refuses every product: the
        // card holds something we cannot place.
        if (result.content.opened && !result.content.groupIds.contains(product.LakeGroupID))
            result.verdict = Verdict::OtherGroups;
    } else if (product.layer_type.compare(QLatin1String("AC"), Qt::CaseInsensitive) == 0
               && hasProductId()) {
        result.verdict = Verdict::NeedsBlankCard;
    }
    return result;
}

bool CardLayout::writeProductId(const QByteArray &layers) const
{
    QSaveFile file(productIdPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(layers) != layers.size() || !file.commit()) {
        qCWarning(lcDownload) << "Cannot write" << productIdPath() << ":" << file.errorString();
        return false;
    }
    return true;
}

QString CardLayout::destinationFolder(const FileDetails &file) const
{
    return QDir::cleanPath(QDir::fromNativeSeparators(m_cardPath + QLatin1Char('/') + file.folder))
           + QLatin1Char('/');
}

bool CardLayout::isOnCard(const FileDetails &file) const
{
    const QString name = QDir::fromNativeSeparators(file.name);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')))
        return false;
    QString root = QDir::cleanPath(QDir::fromNativeSeparators(m_cardPath));
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString target = QDir::cleanPath(destinationFolder(file) + name);
    return target.startsWith(root) && target.size() > root.size();
}
