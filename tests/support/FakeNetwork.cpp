/*
 * Lets a test play the server for code that uses QNetworkAccessManager. createRequest hands the
 * caller a FakeReply and keeps a guarded pointer to it; the test then moves that reply on by hand,
 * and the caller reads the body back out of m_buffer. Once a reply is finished, feed, end, fail
 * and abort do nothing, so finished is emitted at most once.
 */
#include "FakeNetwork.h"

FakeReply::FakeReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                     QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // QIODevice refuses reads on a device that is not open; Unbuffered leaves m_buffer as the one
    // place where body bytes wait.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void FakeReply::answer(int status, qint64 length)
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                 status == 200 ? QByteArray("OK") : QByteArray("Error"));
    if (length >= 0)
        setHeader(QNetworkRequest::ContentLengthHeader, length);
    emit metaDataChanged();
}

void FakeReply::feed(const QByteArray &bytes)
{
    if (isFinished())
        return;
    m_buffer += bytes;
    // m_buffer shrinks as the caller reads, so the running total for downloadProgress is kept
    // apart.
    m_fed += bytes.size();
    emit downloadProgress(m_fed, -1);
    emit readyRead();
}

void FakeReply::end()
{
    if (isFinished())
        return;
    // Set before the signal, so a slot that calls abort() returns at once.
    setFinished(true);
    emit finished();
}

void FakeReply::fail(QNetworkReply::NetworkError error)
{
    if (isFinished())
        return;
    setError(error, QStringLiteral("fake failure"));
    setFinished(true);
    emit errorOccurred(error);
    emit finished();
}

void FakeReply::abort()
{
    if (isFinished())
        return;
    // Set here alone, which tells a cancel by the caller from a fail() by the test.
    m_aborted = true;
    fail(QNetworkReply::OperationCanceledError);
}

qint64 FakeReply::bytesAvailable() const
{
    return m_buffer.size() + QNetworkReply::bytesAvailable();
}

qint64 FakeReply::readData(char *data, qint64 maxSize)
{
    const qint64 length = qMin(maxSize, qint64(m_buffer.size()));
    memcpy(data, m_buffer.constData(), size_t(length));
    m_buffer.remove(0, int(length));
    return length;
}

QNetworkReply *FakeNetwork::createRequest(Operation operation, const QNetworkRequest &request,
                                          QIODevice *)
{
    auto *reply = new FakeReply(operation, request, this);
    replies.append(reply);
    emit requested(reply);
    return reply;
}

QList<QByteArray> FakeNetwork::headers(const QByteArray &name) const
{
    QList<QByteArray> values;
    // A reply already deleted gives an empty value, so index i still belongs to request i.
    for (const QPointer<FakeReply> &reply : replies)
        values.append(reply ? reply->requestHeader(name) : QByteArray());
    return values;
}

QList<FakeReply *> FakeNetwork::open() const
{
    QList<FakeReply *> list;
    for (const QPointer<FakeReply> &reply : replies) {
        if (reply && !reply->isFinished())
            list.append(reply);
    }
    return list;
}
