/*
 * Hashes data piece by piece in an OpenSSL context that each object owns from construction to
 * destruction; fileHex feeds a whole file through one in blocks of 1 MiB.
 */
#include "Sha1Digest.h"

#include <QFile>

#include <openssl/evp.h>

#include <vector>

Sha1Digest::Sha1Digest()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

Sha1Digest::~Sha1Digest()
{
    EVP_MD_CTX_free(m_context);
}

// Initialising the context again drops whatever was added and starts a new digest.
void Sha1Digest::reset()
{
    EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr);
}

void Sha1Digest::addData(const char *data, qint64 length)
{
    if (length > 0)
        EVP_DigestUpdate(m_context, data, static_cast<size_t>(length));
}

QByteArray Sha1Digest::result() const
{
    // Finish a copy, so this digest can take more data afterwards.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, m_context);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(copy, digest, &length);
    EVP_MD_CTX_free(copy);
    return QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length));
}

QString Sha1Digest::fileHex(const QString &path, const std::atomic_bool *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    Sha1Digest digest;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if (stop && *stop)
            return QString();
        // A short read is fine, as only the bytes read are added. An empty file ends the loop at
        // once and yields the digest of no data, not a null text.
        const qint64 read = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (read < 0)
            return QString();
        if (read == 0)
            break;
        digest.addData(buffer.data(), read);
    }
    return digest.hexResult();
}
