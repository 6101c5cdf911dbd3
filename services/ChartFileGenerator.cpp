/*
 * Writes files through QSaveFile and returns the SHA-1 of the bytes handed to it. Both writers
 * take the same path: openForWriting() makes the folder and opens the file, the bytes go to the
 * digest and the file, and commit() puts the result in place. A failure at any of these steps
 * gives a null string.
 */
#include "ChartFileGenerator.h"

#include "common/Sha1Digest.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <vector>

namespace {

// SplitMix64: tiny, fast and good enough to make chart files look like data.
class ByteStream
{
public:
    explicit ByteStream(quint64 seed)
        : m_state(seed)
    {
    }

    // Uses one generator word per 8 bytes; a shorter tail takes a whole word and drops the rest,
    // so 20 bytes use three words. Splitting a file over several calls therefore gives the same
    // bytes only if every call but the last has a length divisible by 8.
    void fill(char *data, size_t length)
    {
        while (length >= sizeof(quint64)) {
            const quint64 value = next();
            std::memcpy(data, &value, sizeof value);
            data += sizeof value;
            length -= sizeof value;
        }
        if (length > 0) {
            const quint64 value = next();
            std::memcpy(data, &value, length);
        }
    }

private:
    quint64 next()
    {
        quint64 z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    quint64 m_state;
};

quint64 fnv1a(quint64 hash, const QByteArray &bytes)
{
    for (const char c : bytes) {
        // The cast stops a signed char from being sign-extended, which would flip the upper bits
        // of the hash for non-ASCII UTF-8 bytes.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

bool openForWriting(QSaveFile &file, QString *error)
{
    if (!QDir().mkpath(QFileInfo(file.fileName()).absolutePath())
        || !file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

QString commit(QSaveFile &file, const Sha1Digest &digest, QString *error)
{
    // The digest is handed out only after the rename succeeded, so a caller never gets a hash for
    // a file that is not in place.
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return QString();
    }
    return digest.hexResult();
}

} // namespace

quint64 ChartFileGenerator::seedFor(quint64 catalogueSeed, const QString &layerId,
                                    const QString &path)
{
    quint64 hash = 0xcbf29ce484222325ULL ^ catalogueSeed;
    hash = fnv1a(hash, layerId.toUtf8());
    // The separator keeps layer "ab" with path "c" apart from layer "a" with path "bc".
    hash = fnv1a(hash, QByteArrayLiteral("/"));
    return fnv1a(hash, path.toUtf8());
}

QString ChartFileGenerator::writeGenerated(const QString &path, qint64 size, quint64 seed,
                                           QString *error)
{
    QSaveFile file(path);
    if (!openForWriting(file, error))
        return QString();
    constexpr qint64 blockSize = 1 << 20;
    std::vector<char> block(blockSize);
    ByteStream bytes(seed);
    Sha1Digest digest;
    // A size of 2500000 gives blocks of 1048576, 1048576 and 402848 bytes; a size of 0 skips the
    // loop and commits an empty file.
    for (qint64 left = size; left > 0;) {
        const qint64 length = std::min(left, blockSize);
        bytes.fill(block.data(), static_cast<size_t>(length));
        digest.addData(block.data(), length);
        if (file.write(block.data(), length) != length) {
            file.cancelWriting();
            if (error)
                *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
            return QString();
        }
        left -= length;
    }
    return commit(file, digest, error);
}

QString ChartFileGenerator::writeContent(const QString &path, const QByteArray &content,
                                         QString *error)
{
    QSaveFile file(path);
    if (!openForWriting(file, error))
        return QString();
    Sha1Digest digest;
    digest.addData(content);
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return QString();
    }
    return commit(file, digest, error);
}
