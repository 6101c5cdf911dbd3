#include "LakeList.h"

#include "DownloadLog.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

LakeList::LakeList(const QString &cardPath)
    : m_folder(cardPath + QLatin1String(FolderName) + QLatin1Char('/'))
{
}

bool LakeList::prepare()
{
    m_prepared = false;
    if (QFile::exists(previousPath())) {
        m_prepared = true; // left by a product that did not finish
    } else if (QFile::exists(listPath())) {
        m_prepared = QFile::rename(listPath(), previousPath());
        if (!m_prepared)
            qCWarning(lcDownload) << "Cannot move" << listPath() << "aside; no lake-list merge";
    }
    return m_prepared;
}

void LakeList::merge()
{
    if (!m_prepared)
        return;
    const bool hasList = QFile::exists(listPath());
    const bool hasPrevious = QFile::exists(previousPath());
    if (hasList && hasPrevious
        && (QFileInfo(listPath()).size() > MaxMergedSize
            || QFileInfo(previousPath()).size() > MaxMergedSize)) {
        qCWarning(lcDownload) << "Lake lists too large to merge; the card's list stays as it was";
        putPreviousBack();
    } else if (hasList && hasPrevious) {
        QStringList lines = readLines(previousPath());
        if (!lines.isEmpty()) {
            bool readable = false;
            const QStringList added = readLines(listPath(), &readable);
            if (!readable) {
                qCWarning(lcDownload) << "Cannot read" << listPath()
                                      << "; the previous list stays in" << previousPath();
                return;
            }
            for (const QString &line : added) {
                if (!lines.contains(line, Qt::CaseInsensitive))
                    lines.append(line);
            }
            if (!writeLines(listPath(), lines))
                return; // the previous list stays for the next product's merge
        }
        QFile::remove(previousPath());
    } else if (hasPrevious) {
        if (!QFile::rename(previousPath(), listPath()))
            qCWarning(lcDownload) << "Cannot put" << previousPath() << "back";
    }
}

void LakeList::restore()
{
    if (!m_prepared)
        return;
    m_prepared = false;
    if (!QFile::exists(previousPath()))
        return;
    if (!QFile::exists(listPath()) || QFileInfo(previousPath()).size() > MaxMergedSize) {
        // Nothing to replace, or a list too large to copy: by name.
        putPreviousBack();
        return;
    }
    // Replace the list whole, then drop the previous copy: a crash in between
    // leaves both, and the next product starts from the previous list again.
    QFile previous(previousPath());
    if (!previous.open(QIODevice::ReadOnly)) {
        qCWarning(lcDownload) << "Cannot read" << previousPath() << ":" << previous.errorString();
        return;
    }
    const QByteArray bytes = previous.readAll();
    previous.close();
    QSaveFile list(listPath());
    if (!list.open(QIODevice::WriteOnly) || list.write(bytes) != bytes.size() || !list.commit()) {
        qCWarning(lcDownload) << "Cannot write" << listPath() << ":" << list.errorString();
        return;
    }
    QFile::remove(previousPath());
}

void LakeList::putPreviousBack()
{
    // A crash between the two steps leaves the previous list alone on the card,
    // where the next product picks it up.
    if (QFile::exists(listPath()) && !QFile::remove(listPath())) {
        qCWarning(lcDownload) << "Cannot replace" << listPath();
        return;
    }
    if (!QFile::rename(previousPath(), listPath()))
        qCWarning(lcDownload) << "Cannot put" << previousPath() << "back";
}

QStringList LakeList::readLines(const QString &path, bool *ok)
{
    QStringList lines;
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (ok)
        *ok = opened;
    if (!opened)
        return lines;
    QTextStream stream(&file);
    while (!stream.atEnd())
        lines.append(stream.readLine());
    return lines;
}

bool LakeList::writeLines(const QString &path, const QStringList &lines)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QTextStream stream(&file);
        for (const QString &line : lines)
            stream << line << '\n';
        stream.flush();
        if (stream.status() == QTextStream::Ok && file.commit())
            return true;
    }
    qCWarning(lcDownload) << "Cannot write" << path << ":" << file.errorString();
    return false;
}
