#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

// A file opened to be sent as a request body, its size taken once when it is opened.
//
// The network layer reads an upload body 16 KiB at a time and asks the device for
// its size and whether it is at its end after every piece; a QFile asks the file
// system each time (two status calls per 16 KiB, on the thread that also feeds the
// network layer). Here both are answered from the size the file had when it was
// opened, which is also the length the request announced.
class FileBody : public QIODevice
{
    Q_OBJECT

public:
    explicit FileBody(const QString &path, QObject *parent = nullptr);

    // Opens the file for reading (the only mode it has); false, with errorString(),
    // when it cannot be or another mode is asked for.
    bool open(OpenMode mode) override;

    // Why reading failed (the file shortened, a read error); empty while it has not.
    QString failure() const { return m_failure; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QFile m_file;
    qint64 m_size = 0;
    QString m_failure;
};
