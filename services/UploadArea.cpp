/*
 * Maps upload keys to files under one folder, lists and hashes those files, and stores incoming
 * bodies. Lookups pass the key through pathFor(), whose null text means refusal, while a Receiver
 * takes a finished target path and does not check it. A Receiver is used in the order open(),
 * write() as often as needed, commit(); destroyed without a commit, it removes its temporary file.
 * The digest cache is the changing state that calls share, and m_mutex guards it.
 */
#include "UploadArea.h"

#include "common/Sha1Digest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Received bytes are gathered into blocks of this size before they go to disk:
// the server reads request bodies 4 KiB at a time.
constexpr size_t writeBlockSize = 4 << 20;

} // namespace

// The folder is made absolute and cleaned because pathFor() compares cleaned paths with it as a
// prefix.
UploadArea::UploadArea(const QString &folder)
    : m_folder(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
{
    QDir().mkpath(m_folder);
}

bool UploadArea::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.size() > 1024 || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
            return false;
    }
    // split() keeps empty parts, so "a//b" and "a/" are refused along with "." and "..".
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString UploadArea::pathFor(const QString &key) const
{
    // The marker is refused too, so that a key can never name a half-received temporary file.
    if (!isSafeRelativePath(key) || key.contains(QLatin1String(TemporaryMarker)))
        return QString();
    const QString path = QDir::cleanPath(m_folder + QLatin1Char('/') + key);
    // Belt and braces: the cleaned path must still lie inside the folder.
    if (!path.startsWith(m_folder + QLatin1Char('/')))
        return QString();
    return path;
}

std::optional<qint64> UploadArea::size(const QString &key) const
{
    const QFileInfo info(pathFor(key));
    if (info.filePath().isEmpty() || !info.isFile())
        return std::nullopt;
    return info.size();
}

QString UploadArea::sha1(const QString &key)
{
    const QString path = pathFor(key);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return QString();
    {
        // The lock covers the cache only, not the hashing below, so a long file does not hold up
        // other lookups. Two threads may hash the same file at once; both then store their result.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_digests.constFind(path);
        if (found != m_digests.cend() && found->size == info.size()
            && found->modified == info.lastModified())
            return found->sha1;
    }
    const QString digest = Sha1Digest::fileHex(path);
    if (!digest.isNull()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_digests.insert(path, {info.size(), info.lastModified(), digest});
    }
    return digest;
}

QVector<ChartFile> UploadArea::filesOf(const QString &sku)
{
    QVector<ChartFile> files;
    const QString root = pathFor(sku);
    if (root.isEmpty())
        return files;
    // Hidden files belong to the list, and the temporary files start with a dot, so the marker
    // test below has to sort those out.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList keys;
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String(TemporaryMarker)))
            keys.append(path.mid(root.size() + 1));
    }
    // The iterator promises no order; sorting makes the list the same for the same files.
    keys.sort();
    for (const QString &relative : keys) {
        ChartFile file;
        file.path = relative;
        file.diskPath = root + QLatin1Char('/') + relative;
        file.size = QFileInfo(file.diskPath).size();
        file.sha1 = sha1(sku + QLatin1Char('/') + relative);
        files.append(file);
    }
    return files;
}

UploadArea::Receiver::Receiver(const QString &target)
    : m_target(target)
{
}

UploadArea::Receiver::~Receiver()
{
    discard();
}

bool UploadArea::Receiver::open(QString *error)
{
    const QFileInfo target(m_target);
    if (!QDir().mkpath(target.absolutePath()) || target.isDir()) {
        if (error)
            *error = QStringLiteral("The upload cannot be stored under this name");
        return false;
    }
    // For the target "a/b.dat" this gives "a/.b.dat", the marker and a random hexadecimal number.
    // Staying in the target's folder keeps both names on one file system, which rename() needs.
    m_temporary = QStringLiteral("%1/.%2%3%4")
                      .arg(target.absolutePath(), target.fileName(), QLatin1String(TemporaryMarker))
                      .arg(QRandomGenerator::global()->generate64(), 0, 16);
    m_fd = ::open(QFile::encodeName(m_temporary).constData(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("The upload cannot be stored: %1")
                         .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    m_buffer.resize(writeBlockSize);
    return true;
}

bool UploadArea::Receiver::write(const char *data, size_t length)
{
    if (m_failed || m_fd < 0)
        return false;
    m_received += static_cast<qint64>(length);
    // With blocks of 4 MiB, pieces of 1 MiB or more skip the copy. This is allowed only while the
    // buffer is empty, or the bytes would reach the disk out of order.
    if (m_buffered == 0 && length >= m_buffer.size() / 4)
        return writeOut(data, length); // large enough to go to disk as it is
    while (length > 0) {
        const size_t part = std::min(length, m_buffer.size() - m_buffered);
        std::memcpy(m_buffer.data() + m_buffered, data, part);
        m_buffered += part;
        data += part;
        length -= part;
        if (m_buffered == m_buffer.size() && !flush())
            return false;
    }
    return true;
}

bool UploadArea::Receiver::flush()
{
    if (!writeOut(m_buffer.data(), m_buffered))
        return false;
    m_buffered = 0;
    return true;
}

bool UploadArea::Receiver::writeOut(const char *data, size_t left)
{
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        // An interrupted call is repeated, and a short write continues with the rest. Other
        // failures set m_failed for good, since the file would have a gap if later data were
        // accepted.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_failed = true;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool UploadArea::Receiver::commit(QString *error)
{
    const bool written = !m_failed && m_fd >= 0 && flush() && ::close(m_fd) == 0;
    m_fd = -1;
    // rename() replaces an existing target in one step, so a reader finds either the old file or
    // the whole new one.
    if (!written
        || ::rename(QFile::encodeName(m_temporary).constData(),
                    QFile::encodeName(m_target).constData())
               != 0) {
        if (error)
            *error = QStringLiteral("The upload could not be written to disk");
        discard();
        return false;
    }
    // With the name forgotten, discard() in the destructor has nothing left to unlink.
    m_temporary.clear();
    return true;
}

// Handles and names are reset as they are released, so a second call does nothing.
void UploadArea::Receiver::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
    m_buffer.clear();
    m_buffer.shrink_to_fit();
}
