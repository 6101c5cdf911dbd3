#include "FileBody.h"

FileBody::FileBody(const QString &path, QObject *parent)
    : QIODevice(parent)
    , m_file(path)
{
}

bool FileBody::open(OpenMode mode)
{
    if ((mode & QIODevice::ReadWrite) != QIODevice::ReadOnly) {
        setErrorString(tr("A file body can only be read."));
        return false;
    }
    // Unbuffered, here and in the file: the network layer keeps a buffer of its own.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    m_size = m_file.size();
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool FileBody::seek(qint64 position)
{
    if (position < 0 || position > m_size || !m_file.seek(position))
        return false;
    return QIODevice::seek(position);
}

qint64 FileBody::readData(char *data, qint64 maxSize)
{
    // Never past the size announced, should the file have grown since.
    const qint64 left = m_size - m_file.pos();
    if (left <= 0)
        return 0;
    const qint64 read = m_file.read(data, qMin(maxSize, left));
    if (read < 0) {
        m_failure = m_file.errorString();
    } else if (read == 0 && maxSize > 0) {
        // Shorter than announced: the request cannot be completed. (An end here
        // would leave the network layer waiting for the rest.)
        m_failure = tr("The file became shorter while it was sent.");
        return -1;
    }
    return read;
}

qint64 FileBody::writeData(const char *, qint64)
{
    return -1;
}
