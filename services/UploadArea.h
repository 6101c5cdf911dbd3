#pragma once

#include "Catalogue.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

// The folder where distributor uploads land: the remote key "SKU/path/in/product"
// names the file STATE/uploads/SKU/path/in/product. Keys that would leave the
// folder are refused before anything touches the disk.
class UploadArea
{
public:
    explicit UploadArea(const QString &folder);

    QString folder() const { return m_folder; }

    // A relative path of plain names: not empty, no "." or ".." part, no empty
    // part, no backslash, no control character, not absolute.
    static bool isSafeRelativePath(const QString &path);

    // The file for a key; a null text when the key is not a safe relative path.
    QString pathFor(const QString &key) const;

    std::optional<qint64> size(const QString &key) const;
    // SHA-1 of the stored file (40 hexadecimal digits), remembered until the file
    // changes; a null text when there is no such file.
    QString sha1(const QString &key);

    // The files below SKU/, with sizes and SHA-1, as a layer's file list.
    QVector<ChartFile> filesOf(const QString &sku);

    // Receives one upload: the body goes to a temporary file beside the target in
    // large blocks and replaces the target only when it is complete.
    class Receiver
    {
    public:
        Receiver(const QString &target);
        ~Receiver();
        Receiver(const Receiver &) = delete;
        Receiver &operator=(const Receiver &) = delete;

        bool open(QString *error);
        bool write(const char *data, size_t length);
        // Writes what is buffered and moves the file into place.
        bool commit(QString *error);
        qint64 received() const { return m_received; }

    private:
        bool flush();
        bool writeOut(const char *data, size_t length);
        void discard();

        QString m_target;
        QString m_temporary;
        int m_fd = -1;
        std::vector<char> m_buffer;
        size_t m_buffered = 0;
        qint64 m_received = 0;
        bool m_failed = false;
    };

    static constexpr const char *TemporaryMarker = ".mapvale-upload-";

private:
    struct Digest
    {
        qint64 size;
        QDateTime modified;
        QString sha1;
    };

    QString m_folder;
    std::mutex m_mutex;
    QHash<QString, Digest> m_digests;
};
