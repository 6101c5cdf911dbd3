#include "LakeList.h"

#include "DownloadLog.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace {

const QByteArray CrLf = QByteArrayLiteral("\r\n");
// Reading and copying go in pieces of this size.
constexpr qint64 BlockSize = 1024 * 1024;

char foldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// What a pass over the previous list found out.
struct PreviousList
{
    bool readable = false;
    qint64 size = 0;
    QByteArray ending; // of its first line; empty when no line ends
    bool endsWithLineEnd = true; // an empty list counts as ended
    QSet<QByteArray> present; // entries of `wanted` (folded) that it holds
};

// Reads the previous list piece by piece, whatever its size, looking only for
// the (folded) entries in `wanted`; lines longer than the longest of them are
// skipped without being kept. A list may hold millions of lines: the line and its
// folded form reuse one buffer each, so a line costs no allocation.
PreviousList scanPrevious(QFile &file, const QSet<QByteArray> &wanted, int longest)
{
    PreviousList found;
    found.readable = true;
    const int limit = longest + 1; // an entry and the "\r" of its line ending
    QByteArray line;
    line.reserve(limit);
    QByteArray key;
    key.reserve(limit);
    bool overlong = false;
    char last = '\n';
    auto endLine = [&](bool lineEnded) {
        if (lineEnded && found.ending.isEmpty())
            found.ending = last == '\r' ? CrLf : QByteArrayLiteral("\n");
        if (!overlong) {
            int size = line.size();
            if (lineEnded && size > 0 && line.at(size - 1) == '\r')
                --size;
            key.resize(size);
            std::transform(line.constData(), line.constData() + size, key.data(), foldAscii);
            if (wanted.contains(key))
                found.present.insert(key);
        }
        line.resize(0);
        overlong = false;
    };

    QByteArray block(int(BlockSize), Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(block.data(), BlockSize);
        if (read < 0) {
            found.readable = false;
            return found;
        }
        if (read == 0)
            break;
        found.size += read;
        const char *data = block.constData();
        qint64 start = 0;
        while (start < read) {
            const void *newline = std::memchr(data + start, '\n', size_t(read - start));
            const qint64 end = newline ? static_cast<const char *>(newline) - data : read;
            if (end > start) {
                last = data[end - 1];
                if (!overlong && line.size() + (end - start) <= limit)
                    line.append(data + start, int(end - start));
                else
                    overlong = true;
            }
            if (!newline)
                break;
            endLine(true);
            last = '\n';
            start = end + 1;
        }
    }
    found.endsWithLineEnd = last == '\n';
    if (!found.endsWithLineEnd)
        endLine(false); // a last line without a line ending
    return found;
}

} // namespace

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

bool LakeList::prepare()
{
    m_prepared = false;
    for (const QString &list : {m_list, m_previous}) {
        const QString link = m_card.findLink(list);
        if (!link.isNull()) {
            qCWarning(lcDownload).noquote()
                << "A symbolic link on the card:" << link << "; no lake-list merge";
            return false;
        }
    }
    if (exists(m_previous)) {
        m_prepared = true; // left by a product that did not finish
    } else if (exists(m_list)) {
        m_prepared = m_card.rename(m_list, m_previous);
        if (!m_prepared)
            qCWarning(lcDownload).noquote() << "Cannot move" << listPath()
                                            << "aside; no lake-list merge:" << m_card.errorString();
    }
    return m_prepared;
}

QList<QByteArray> LakeList::splitLines(const QByteArray &bytes, QByteArray *ending)
{
    QList<QByteArray> lines;
    int start = 0;
    while (start < bytes.size()) {
        const int newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            lines.append(bytes.mid(start)); // a last line without a line ending
            break;
        }
        const bool crlf = newline > start && bytes.at(newline - 1) == '\r';
        if (ending && ending->isEmpty())
            *ending = crlf ? CrLf : QByteArrayLiteral("\n");
        lines.append(bytes.mid(start, newline - start - (crlf ? 1 : 0)));
        start = newline + 1;
    }
    return lines;
}

QByteArray LakeList::foldCase(const QByteArray &line)
{
    QByteArray folded(line.size(), Qt::Uninitialized);
    std::transform(line.constBegin(), line.constEnd(), folded.begin(), foldAscii);
    return folded;
}

void LakeList::merge()
{
    if (!m_prepared)
        return;
    const bool hasList = exists(m_list);
    const bool hasPrevious = exists(m_previous);
    if (hasPrevious && !hasList) {
        putPreviousBack(); // the product brought no list
        return;
    }
    if (!hasPrevious || !hasList)
        return;

    // The product's list: a few lines, read whole.
    QFile list;
    if (!m_card.openForReading(m_list, list)) {
        qCWarning(lcDownload).noquote()
            << "Cannot read" << listPath() << ":" << m_card.errorString()
            << "; the previous list stays in" << previousPath();
        return;
    }
    if (list.size() > MaxListSize) {
        qCWarning(lcDownload).noquote()
            << "The product's lake list" << listPath() << "is larger than" << MaxListSize
            << "bytes; it is not merged. The previous list stays in" << previousPath();
        return;
    }
    const QByteArray listBytes = list.readAll();
    const bool listRead = list.error() == QFileDevice::NoError;
    list.close();
    if (!listRead) {
        qCWarning(lcDownload).noquote() << "Cannot read" << listPath() << ":" << list.errorString()
                                        << "; the previous list stays in" << previousPath();
        return;
    }
    QByteArray ending;
    const QList<QByteArray> entries = splitLines(listBytes, &ending);
    QSet<QByteArray> wanted;
    int longest = 0;
    for (const QByteArray &entry : entries) {
        wanted.insert(foldCase(entry));
        longest = qMax(longest, entry.size());
    }

    // The previous list: any size, read piece by piece.
    QFile previousFile;
    PreviousList previous;
    if (m_card.openForReading(m_previous, previousFile))
        previous = scanPrevious(previousFile, wanted, longest);
    const QString previousError =
        previousFile.isOpen() ? previousFile.errorString() : m_card.errorString();
    previousFile.close();
    if (!previous.readable) {
        qCWarning(lcDownload).noquote()
            << "Cannot read" << previousPath() << ":" << previousError
            << "; it stays for the next product, and the product's list stays in" << listPath();
        return;
    }
    if (previous.size == 0) {
        // Nothing to keep: the product's list stands as it came.
        m_card.remove(m_previous);
        return;
    }

    // The new entries, once each, in the product's order.
    if (ending.isEmpty())
        ending = previous.ending.isEmpty() ? CrLf : previous.ending;
    QByteArray added;
    QSet<QByteArray> taken = previous.present;
    for (const QByteArray &entry : entries) {
        const QByteArray key = foldCase(entry);
        if (taken.contains(key))
            continue;
        taken.insert(key);
        added += entry + ending;
    }
    if (added.isEmpty()) {
        putPreviousBack(); // nothing new: the previous list as it was
        return;
    }
    if (!previous.endsWithLineEnd)
        added.prepend(ending); // ends the previous list's last line first
    if (previous.size > MaxListSize)
        appendToPrevious(added);
    else if (writeMerged(added))
        m_card.remove(m_previous);
}

bool LakeList::writeMerged(const QByteArray &added)
{
    // The previous list is at most MaxListSize here; the merged list replaces the
    // list as a whole and reaches the card before the previous list may go.
    QFile previous;
    QByteArray bytes;
    bool written = m_card.openForReading(m_previous, previous);
    if (written) {
        bytes = previous.readAll();
        written = previous.error() == QFileDevice::NoError;
    }
    written = written && m_card.replace(m_list, bytes + added);
    if (!written)
        qCWarning(lcDownload).noquote()
            << "Cannot write" << listPath() << ":"
            << (previous.error() != QFileDevice::NoError ? previous.errorString()
                                                         : m_card.errorString())
            << "; the previous list stays in" << previousPath();
    return written;
}

bool LakeList::appendToPrevious(const QByteArray &added)
{
    // Too large to copy: the new entries go to the end of the previous list, which
    // then takes the list's place. A failed write is cut off again.
    // The file is opened unbuffered, so a failed write leaves nothing pending and
    // can be cut off.
    QFile previous;
    if (!m_card.openForWriting(m_previous, previous)) {
        qCWarning(lcDownload).noquote()
            << "Cannot add to" << previousPath() << ":" << m_card.errorString();
        return false;
    }
    const qint64 size = previous.size();
    if (!previous.seek(size) || previous.write(added) != added.size()
        || !CardFiles::flush(previous)) {
        qCWarning(lcDownload).noquote() << "Cannot add to" << previousPath() << ":"
                                        << previous.errorString() << "; it stays as it was";
        if (!previous.resize(size))
            qCWarning(lcDownload).noquote()
                << "Cannot cut" << previousPath() << "back to" << size << "bytes";
        return false;
    }
    previous.close();
    return putPreviousBack();
}

void LakeList::restore()
{
    if (!m_prepared)
        return;
    m_prepared = false;
    if (!exists(m_previous))
        return;
    QFile previous;
    const bool large = m_card.openForReading(m_previous, previous) && previous.size() > MaxListSize;
    previous.close();
    if (!exists(m_list) || large) {
        // Nothing to replace, or a list too large to copy: by name.
        putPreviousBack();
        return;
    }
    // Replace the list whole, then drop the previous copy: a crash in between
    // leaves both, and the next product starts from the previous list again.
    if (writeMerged(QByteArray()))
        m_card.remove(m_previous);
}

bool LakeList::putPreviousBack()
{
    // The rename replaces the list in one step; a crash before it leaves the
    // previous list on the card, where the next product picks it up.
    if (!m_card.rename(m_previous, m_list)) {
        qCWarning(lcDownload).noquote()
            << "Cannot put" << previousPath() << "back:" << m_card.errorString();
        return false;
    }
    return true;
}
