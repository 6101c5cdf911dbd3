#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

// A reply whose every step the test takes: the status line, the body in pieces,
// the end or a failure. Nothing happens by itself, so the order of events a test
// sets up is the order the code under test sees.
class FakeReply : public QNetworkReply
{
    Q_OBJECT

public:
    FakeReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
              QObject *parent);

    QByteArray requestHeader(const QByteArray &name) const { return request().rawHeader(name); }
    // The status line and headers (Content-Length when `length` >= 0).
    void answer(int status, qint64 length = -1);
    void feed(const QByteArray &bytes);
    void end();
    void fail(QNetworkReply::NetworkError error = QNetworkReply::RemoteHostClosedError);
    bool wasAborted() const { return m_aborted; }

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    QByteArray m_buffer;
    qint64 m_fed = 0;
    bool m_aborted = false;
};

// A network access manager whose replies are FakeReply objects, kept in the order
// of their requests.
class FakeNetwork : public QNetworkAccessManager
{
    Q_OBJECT

public:
    using QNetworkAccessManager::QNetworkAccessManager;

    QList<QPointer<FakeReply>> replies;
    // The requests' value of a header, in order ("x-Riridi-Range").
    QList<QByteArray> headers(const QByteArray &name) const;
    // The replies still open (neither ended, failed nor aborted).
    QList<FakeReply *> open() const;

signals:
    // A request went out (emitted while the caller sends it: answer it later).
    void requested(FakeReply *reply);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;
};
