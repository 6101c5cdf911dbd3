#pragma once

#include <QByteArray>
#include <QString>

// Writes the chart files of the catalogue into the state folder. Their bytes are
// drawn from a seeded generator, so the same catalogue always yields the same
// files (and SHA-1 digests) without keeping megabytes of chart data in the
// repository.
class ChartFileGenerator
{
public:
    // The seed of one file: the catalogue's seed mixed with the layer and the path.
    static quint64 seedFor(quint64 catalogueSeed, const QString &layerId, const QString &path);

    // Writes `size` bytes generated from `seed` to `path`, creating its folders.
    // Returns the SHA-1 of the bytes (40 hexadecimal digits), or a null text with
    // the reason in `error`.
    static QString writeGenerated(const QString &path, qint64 size, quint64 seed, QString *error);

    // Writes `content` as it is; same result as writeGenerated().
    static QString writeContent(const QString &path, const QByteArray &content, QString *error);
};
