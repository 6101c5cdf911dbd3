#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A temporary folder standing in for a memory card: ENCRYPT.TXT as the plotter
// writes it, plus helpers to put files on it and read them back.
class CardFolder
{
public:
    static const QString marker; // the media marker a valid ENCRYPT.TXT starts with

    // A fresh identity by default, so that no two cards of a test run are one
    // card to the services.
    explicit CardFolder(const QString &identity = QString());

    bool isValid() const { return m_dir.isValid(); }
    // The folder without trailing "/", and with one (as the card path).
    QString folder() const { return m_dir.path(); }
    QString cardPath() const { return m_dir.path() + QLatin1Char('/'); }
    QString path(const QString &relative) const { return cardPath() + relative; }

    // ENCRYPT.TXT = marker + `identity` + `trailer`.
    void writeEncryptFile(const QString &identity, const QString &trailer = QString());
    QString identity() const { return m_identity; }

    bool write(const QString &relative, const QByteArray &bytes) const;
    bool writeLines(const QString &relative, const QStringList &lines) const;
    QByteArray read(const QString &relative) const;
    QStringList readLines(const QString &relative) const;
    bool exists(const QString &relative) const;
    bool makeFolder(const QString &relative) const;
    // Every file under the card, as relative paths, sorted.
    QStringList files() const;

    // A product.id whose features carry the given group, layer and lake names.
    struct Layer
    {
        QString group;
        QString layer;
        QString lake;
    };
    static QByteArray productId(const QList<Layer> &layers);

private:
    QTemporaryDir m_dir;
    QString m_identity;
};
