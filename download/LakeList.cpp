#include "LakeList.h"

#include "DownloadLog.h"

#include <QBuffer>
#include <QFile>
#include <QTextStream>

LakeList::LakeList(const QString &cardPath)
    : m_folder(cardPath + QLatin1String(FolderName) + QLatin1Char('/'))
    , m_card(cardPath)
    , m_list(QLatin1String(FolderName) + QLatin1Char('/') + QLatin1String(ListName))
    , m_previous(QLatin1String(FolderName) + QLatin1Char('/') + QLatin1String(PreviousName))
{
}

bool LakeList::exists(const QString &relative)
{
    return m_card.kind(relative) != CardFiles::Kind::Missing;
}

qint64 LakeList::sizeOf(const QString &relative)
{
    QFile file;
    return m_card.openForReading(relative, file) ? file.size() : -1;
}

bool LakeList::prepare()
{
    m_prepared = false;
    for (const QString &list : {m_list, m_previous}) {
        const QString link = m_card.findLink(list);
        if (!link.isNull()) {
            qCWarning(lcDownload) << "A symbolic link on the card:" << link
                                  << "; no lake-list merge";
            return false;
        }
    }
    if (exists(m_previous)) {
        m_prepared = true; // left by a product that did not finish
    } else if (exists(m_list)) {
        m_prepared = m_card.rename(m_list, m_previous);
        if (!m_prepared)
            qCWarning(lcDownload) << "Cannot move" << listPath()
                                  << "aside; no lake-list merge:" << m_card.errorString();
    }
    return m_prepared;
}

void LakeList::merge()
{
    if (!m_prepared)
        return;
    const bool hasList = exists(m_list);
    const bool hasPrevious = exists(m_previous);
    if (hasList && hasPrevious
        && (sizeOf(m_list) > MaxMergedSize || sizeOf(m_previous) > MaxMergedSize)) {
        qCWarning(lcDownload) << "Lake lists too large to merge; the card's list stays as it was";
        putPreviousBack();
    } else if (hasList && hasPrevious) {
        QStringList lines = readLines(m_previous);
        if (!lines.isEmpty()) {
            bool readable = false;
            const QStringList added = readLines(m_list, &readable);
            if (!readable) {
                qCWarning(lcDownload) << "Cannot read" << listPath()
                                      << "; the previous list stays in" << previousPath();
                return;
            }
            for (const QString &line : added) {
                if (!lines.contains(line, Qt::CaseInsensitive))
                    lines.append(line);
            }
            if (!writeLines(m_list, lines))
                return; // the previous list stays for the next product's merge
        }
        m_card.remove(m_previous);
    } else if (hasPrevious) {
        if (!m_card.rename(m_previous, m_list))
            qCWarning(lcDownload) << "Cannot put" << previousPath()
                                  << "back:" << m_card.errorString();
    }
}

void LakeList::restore()
{
    if (!m_prepared)
        return;
    m_prepared = false;
    if (!exists(m_previous))
        return;
    if (!exists(m_list) || sizeOf(m_previous) > MaxMergedSize) {
        // Nothing to replace, or a list too large to copy: by name.
        putPreviousBack();
        return;
    }
    // Replace the list whole, then drop the previous copy: a crash in between
    // leaves both, and the next product starts from the previous list again.
    QFile previous;
    if (!m_card.openForReading(m_previous, previous)) {
        qCWarning(lcDownload) << "Cannot read" << previousPath() << ":" << m_card.errorString();
        return;
    }
    const QByteArray bytes = previous.readAll();
    previous.close();
    if (!m_card.replace(m_list, bytes)) {
        qCWarning(lcDownload) << "Cannot write" << listPath() << ":" << m_card.errorString();
        return;
    }
    m_card.remove(m_previous);
}

void LakeList::putPreviousBack()
{
    // The rename replaces the list in one step; a crash before it leaves the
    // previous list on the card, where the next product picks it up.
    if (!m_card.rename(m_previous, m_list))
        qCWarning(lcDownload) << "Cannot put" << previousPath() << "back:" << m_card.errorString();
}

QStringList LakeList::readLines(const QString &relative, bool *ok)
{
    QStringList lines;
    QFile file;
    const bool opened = m_card.openForReading(relative, file);
    if (ok)
        *ok = opened;
    if (!opened)
        return lines;
    QTextStream stream(&file);
    while (!stream.atEnd())
        lines.append(stream.readLine());
    return lines;
}

bool LakeList::writeLines(const QString &relative, const QStringList &lines)
{
    // Text mode: each line ends as the platform ends lines.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly | QIODevice::Text);
    QTextStream stream(&buffer);
    for (const QString &line : lines)
        stream << line << '\n';
    stream.flush();
    if (stream.status() == QTextStream::Ok && m_card.replace(relative, bytes))
        return true;
    qCWarning(lcDownload) << "Cannot write" << relative << ":" << m_card.errorString();
    return false;
}
