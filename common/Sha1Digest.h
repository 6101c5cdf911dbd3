#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

struct evp_md_ctx_st;

// SHA-1 over OpenSSL's EVP interface: it hashes about 1.7 times faster than
// QCryptographicHash on the machines we measured, which matters because every
// downloaded byte is hashed twice (while streaming and when read back) and every
// uploaded byte once. Feed data as it arrives; result() may be asked at any time
// and hashing can go on afterwards.
class Sha1Digest
{
public:
    Sha1Digest();
    ~Sha1Digest();
    Sha1Digest(const Sha1Digest &) = delete;
    Sha1Digest &operator=(const Sha1Digest &) = delete;

    void reset();
    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }

    // The 20 digest bytes of everything added so far.
    QByteArray result() const;
    // The digest as 40 lowercase hexadecimal digits.
    QString hexResult() const { return QString::fromLatin1(result().toHex()); }

    // Whether two digests written in hexadecimal are the same (digits compare
    // without regard to case).
    static bool sameHex(const QString &a, const QString &b)
    {
        return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
    }

    // The hexadecimal digest of a whole file, read in large blocks; a null text when
    // the file cannot be opened or read, or when `stop` is set meanwhile (looked at
    // before each block, for a digest computed on another thread).
    static QString fileHex(const QString &path, const std::atomic_bool *stop = nullptr);

private:
    evp_md_ctx_st *m_context;
};
