#pragma once

#include <QFileInfo>
#include <QString>

// One file of a product: a chart file to download (from the product-files reply)
// or a local file to upload (from a product folder). A plain value, copied freely.
struct FileDetails
{
    FileDetails() = default;
    explicit FileDetails(const QFileInfo &info)
        : fileInfo(info)
    {
    }

    QString name; // last "/"-separated part of the server's path
    qint64 size = 0; // bytes (64-bit: files of 2 GiB and more); -1: no valid size given
    QString sha1; // expected digest, hexadecimal, as the server gives it
    QString folder; // the path's parts before the name, joined with "/"
    QString url; // full download address
    QFileInfo fileInfo; // the local file of an upload
    QString remark; // status text of an upload table entry
};
