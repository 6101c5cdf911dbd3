/*
 * Decides which products and files a card may take, and reads and writes its product.id. check()
 * and readContents() gather what the card holds, and the static verdict() applies the same rules
 * to either. For a file from the server's list, checkFile() tests the raw path first, then has
 * isOnCard() judge the cleaned absolute one, and last compares relativePath() with the reserved
 * names. The object keeps only the card folder, so each query looks at the card afresh through its
 * own CardFiles.
 */
#include "CardLayout.h"

#include "CardFiles.h"
#include "CardStatus.h"
#include "DownloadLog.h"
#include "LakeList.h"

#include "model/Parser.h"

#include <QDir>
#include <QFile>
#include <QMap>

CardLayout::CardLayout(QString cardPath)
    : m_cardPath(std::move(cardPath))
{
}

namespace {

// The card's own files, as paths below the card, compared ignoring case: the
// card's file system may store a name in any case as the same file.
QStringList ownFiles()
{
    const QString lakes = QLatin1String(LakeList::FolderName) + QLatin1Char('/');
    // The probe file is reserved because CardStatus deletes whatever has that name, and product.id
    // because writeProductId() replaces it as a whole.
    return {QLatin1String(CardStatus::EncryptFileName), QLatin1String(CardStatus::ProbeFileName),
            QLatin1String(CardLayout::ProductIdFileName),
            lakes + QLatin1String(LakeList::PreviousName)};
}

// A path component as the card's file system may store it: trailing dots and
// spaces are dropped there, and case does not count.
QString storedForm(QString part)
{
    // Dots and spaces can alternate at the end, hence the loop: "Product.ID. ." loses three
    // characters and becomes "product.id".
    while (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
        part.chop(1);
    return part.toLower();
}

} // namespace

// Anything but Missing counts, so a symbolic link of that name, which is not followed, also marks
// a multi-product card.
bool CardLayout::hasMapFolder() const
{
    return CardFiles(m_cardPath).kind(QLatin1String(MapFolderName)) != CardFiles::Kind::Missing;
}

// A folder or a link named product.id counts too, and then verdict() does not take the card for a
// blank one.
bool CardLayout::hasProductId() const
{
    return CardFiles(m_cardPath).kind(QLatin1String(ProductIdFileName)) != CardFiles::Kind::Missing;
}

CardLayout::CardContent CardLayout::readProductId(const Parser &parser) const
{
    CardContent content;
    CardFiles card(m_cardPath);
    QFile file;
    // A missing file is an ordinary state and is not logged; a link is handed to the caller in
    // `content.link` instead of the log.
    if (!card.openForReading(QLatin1String(ProductIdFileName), file)) {
        if (card.problem() == CardFiles::Problem::SymbolicLink)
            content.link = card.problemPath();
        else if (card.problem() != CardFiles::Problem::Missing)
            qCWarning(lcDownload) << "Cannot read" << productIdPath() << ":" << card.errorString();
        return content;
    }
    content.opened = true;
    // Tested before readAll(), so an oversized file is never loaded into memory. `opened` is
    // already true here, which makes verdict() refuse every product on a multi-product card.
    if (file.size() > MaxProductIdSize) {
        qCWarning(lcDownload) << productIdPath()
                              << "is too large to describe a card:" << file.size() << "bytes";
        return content;
    }
    const QByteArray body = file.readAll();
    for (const QMap<QString, QString> &layer : parser.readLayerProperties(body)) {
        // A property the layer lacks is appended as an empty string, so groupIds and layerIds stay
        // equally long and one index means the same layer in both.
        content.groupIds.append(layer.value(QStringLiteral("LakeGroupID")));
        content.layerIds.append(layer.value(QStringLiteral("LayerID")));
    }
    content.lakeNames = parser.readLakeNames(body);
    return content;
}

CardLayout::Check CardLayout::check(const ProductDetails &product, const Parser &parser) const
{
    Contents card;
    card.multiProductCard = hasMapFolder();
    // verdict() needs the lake groups on a multi-product card but only the presence of product.id
    // on another, so the member not needed keeps its default.
    if (card.multiProductCard)
        card.productId = readProductId(parser);
    else
        card.hasProductId = hasProductId();
    Check result;
    result.verdict = verdict(product, card);
    result.multiProductCard = card.multiProductCard;
    result.content = card.productId;
    return result;
}

CardLayout::Contents CardLayout::readContents(const Parser &parser) const
{
    Contents card;
    card.multiProductCard = hasMapFolder();
    card.hasProductId = hasProductId();
    card.productId = readProductId(parser);
    return card;
}

CardLayout::Verdict CardLayout::verdict(const ProductDetails &product, const Contents &card)
{
    // With groups 12 and 15 listed, a product of group 15 fits and one of group 20 gets
    // OtherGroups. When product.id did not open there is no list to compare with, and the product
    // fits. The "AC" rule is not reached on such a card.
    if (card.multiProductCard) {
        // A product.id that opens but lists nothing refuses every product: the
        // card holds something we cannot place.
        if (card.productId.opened && !card.productId.groupIds.contains(product.LakeGroupID))
            return Verdict::OtherGroups;
        return Verdict::Fits;
    }
    if (product.layer_type.compare(QLatin1String("AC"), Qt::CaseInsensitive) == 0
        && card.hasProductId)
        return Verdict::NeedsBlankCard;
    return Verdict::Fits;
}

bool CardLayout::writeProductId(const QByteArray &layers, QString *link) const
{
    CardFiles card(m_cardPath);
    // `link` is set only when a symbolic link stopped the write; otherwise the caller's string
    // keeps its old value.
    if (!card.replace(QLatin1String(ProductIdFileName), layers)) {
        qCWarning(lcDownload) << "Cannot write" << productIdPath() << ":" << card.errorString();
        if (link && card.problem() == CardFiles::Problem::SymbolicLink)
            *link = card.problemPath();
        return false;
    }
    return true;
}

CardLayout::OwnFileProblem CardLayout::ownFileProblem() const
{
    CardFiles card(m_cardPath);
    const QString lakes = QLatin1String(LakeList::FolderName) + QLatin1Char('/');
    for (const QString &path :
         {QString::fromLatin1(ProductIdFileName), lakes + QLatin1String(LakeList::ListName),
          lakes + QLatin1String(LakeList::PreviousName)}) {
        // The break statements leave only the switch, so the loop goes on to the next path; the
        // first problem found ends the search.
        switch (card.kind(path)) {
        case CardFiles::Kind::Missing:
        case CardFiles::Kind::File:
            break;
        case CardFiles::Kind::SymbolicLink:
            return {card.problemPath(), true};
        case CardFiles::Kind::Folder:
            return {path, false};
        case CardFiles::Kind::Other:
            // A FIFO or a device there, or a file where the folder "lakes" belongs;
            // a place that cannot be looked at fails later, when it is written.
            if (card.problem() == CardFiles::Problem::Failed)
                break;
            return {card.problem() == CardFiles::Problem::NotAFile ? card.problemPath() : path,
                    false};
        }
    }
    return {};
}

QString CardLayout::destinationFolder(const FileDetails &file) const
{
    // cleanPath() resolves ".." and doubled separators but also drops the trailing "/", which is
    // put back: card "/media/card/" and folder "/charts//a/" give "/media/card/charts/a/". The
    // result can lie outside the card, which is for isOnCard() to judge.
    return QDir::cleanPath(QDir::fromNativeSeparators(m_cardPath + QLatin1Char('/') + file.folder))
           + QLatin1Char('/');
}

QString CardLayout::relativePath(const FileDetails &file)
{
    QString path =
        QDir::cleanPath(QDir::fromNativeSeparators(file.folder + QLatin1Char('/') + file.name));
    // An empty folder gives "/a.bin"; without its leading "/" the path is relative to the card and
    // its first part is not empty when checkFile() splits it.
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

QString CardLayout::displayPath(const FileDetails &file)
{
    const QString path = file.folder.isEmpty() ? file.name : file.folder + '/' + file.name;
    QString shown;
    // Goes by code points, not QChars, so a character stored as a surrogate pair is judged as one
    // and not escaped in halves.
    for (const uint code : path.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        // isPrint() accepts the line and paragraph separators, which would break a message in two,
        // so they are excluded by category.
        if (QChar::isPrint(code) && category != QChar::Separator_Line
            && category != QChar::Separator_Paragraph) {
            shown += QString::fromUcs4(&code, 1);
        } else {
            const int width = code < 0x100 ? 2 : 4;
            shown += (code < 0x100 ? QStringLiteral("\\x") : QStringLiteral("\\u"))
                     + QString::number(code, 16).toUpper().rightJustified(width, QLatin1Char('0'));
        }
    }
    return shown;
}

CardLayout::FileCheck CardLayout::checkFile(const FileDetails &file) const
{
    // The raw strings are tested because the later steps convert separators: on Windows a
    // backslash would already have become "/" there.
    for (const QString &part : {file.folder, file.name}) {
        for (const QChar c : part) {
            if (c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
                return FileCheck::BadName;
        }
    }
    if (!isOnCard(file))
        return FileCheck::OutsideCard;

    // The file itself, and every folder on its way, must not be one of the card's
    // own files.
    QStringList reserved;
    for (const QString &own : ownFiles()) {
        QStringList parts;
        for (const QString &part : own.split(QLatin1Char('/')))
            parts.append(storedForm(part));
        reserved.append(parts.join(QLatin1Char('/')));
    }
    QString prefix;
    for (const QString &part : relativePath(file).split(QLatin1Char('/'))) {
        // For "Shoalmap/A/x.bin" the prefixes compared are "shoalmap", "shoalmap/a" and
        // "shoalmap/a/x.bin". A file below a reserved name, such as "product.id/x", is thus
        // refused at its first part.
        prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + storedForm(part);
        if (reserved.contains(prefix))
            return FileCheck::CardOwnFile;
    }

    if (file.size < 0)
        return FileCheck::BadSize;
    return FileCheck::Fits;
}

QString CardLayout::linkOnTheWay(const FileDetails &file) const
{
    // Looks at the card itself, whereas isOnCard() only compares path strings and cannot notice a
    // link.
    return CardFiles(m_cardPath).findLink(relativePath(file));
}

bool CardLayout::isOnCard(const FileDetails &file) const
{
    const QString name = QDir::fromNativeSeparators(file.name);
    // The name must be a single component; one with a "/" could move the file to another folder
    // once cleaned.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')))
        return false;
    QString root = QDir::cleanPath(QDir::fromNativeSeparators(m_cardPath));
    // The closing "/" keeps "/media/card2/a" from passing as inside "/media/card"; a root of "/"
    // already has it.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString target = QDir::cleanPath(destinationFolder(file) + name);
    return target.startsWith(root) && target.size() > root.size();
}
