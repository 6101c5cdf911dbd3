#pragma once

#include <QString>

#include <functional>

// The checks behind the card area of the main window: whether a folder holds a
// card the chartplotter prepared (its ENCRYPT.TXT), whether the folder can be
// written, and how much room its volume has. No widgets here; the window shows
// the results.
class CardStatus
{
public:
    static constexpr const char *EncryptFileName = "ENCRYPT.TXT";
    static constexpr const char *ProbeFileName = "hyidi3b3.a6t";
    // A plotter writes a few dozen bytes; a larger file is not its ENCRYPT.TXT
    // (and is never read whole).
    static constexpr qint64 MaxEncryptFileSize = 64 * 1024;

    enum class Encryption {
        Valid, // the file starts with the media marker
        Unreadable, // missing or cannot be opened
        MarkerMissing, // or too large, or not a regular file (a link, folder, FIFO, device)
    };

    struct EncryptFile
    {
        Encryption state = Encryption::Unreadable;
        QString identity; // the whole content, trimmed; set only when valid
    };

    // Reads ENCRYPT.TXT in `folder` as text: valid when it starts with `marker`
    // (exact comparison) and is not larger than MaxEncryptFileSize; the card's
    // identity is the whole content, trimmed.
    static EncryptFile readEncryptFile(const QString &folder, const QString &marker);

    // Creates the probe file in `folder` and deletes it again (an entry of that
    // name is deleted first; a link itself, never what it points to).
    static bool isWritable(const QString &folder);

    // `folder` with exactly one trailing "/".
    static QString cardPath(const QString &folder);

    struct VolumeSpace
    {
        quint64 capacity = 0;
        quint64 free = 0;
        quint64 available = 0; // what the user may write; shown as the free figure
    };
    // Asks for the space of the volume holding `path`; false with `error` set when
    // the query fails. The window uses systemSpace(); tests inject their own.
    using SpaceQuery = std::function<bool(const QString &path, VolumeSpace *space, QString *error)>;
    static bool systemSpace(const QString &path, VolumeSpace *space, QString *error);

    // Whole MB (1 MB = 1,000,000 bytes), capped to what an int holds.
    static int megabytes(quint64 bytes);
    // "%1 MB Free" below 8192 MB, otherwise "%1 GB Free" with whole GB (MB / 1000).
    static QString freeSpaceText(int megabytes);
    // The same rule with "%1 MB Card" / "%1 GB Card".
    static QString cardSizeText(int megabytes);
};
