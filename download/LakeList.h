#pragma once

#include "CardFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The card's lake list, "lakes/lakelist.txt": one entry per line, read by the
// chartplotter. A product may bring a list of its own, which would replace the
// card's; so before the product's files come, the card's list is moved aside to
// "lakes/lakelist_tmp.txt" (the previous list), and after the last file the two
// are merged. The previous list stays on the card until the merged list has been
// written whole, so a failed product or a crash never loses an entry: the next
// product on the card picks up the previous list where it lies.
//
// The lists are bytes, not text: every entry keeps its bytes, whatever their
// encoding, and entries are compared ignoring the case of ASCII letters only.
// Lines end with "\r\n" (the plotter's own format) or "\n"; the entries added to
// a list end the way the product's list ends its lines. Both files are reached
// through CardFiles: never through a symbolic link, and written lists reach the
// card (fsync) before the previous list is dropped.
class LakeList
{
public:
    static constexpr const char *FolderName = "lakes";
    static constexpr const char *ListName = "lakelist.txt";
    static constexpr const char *PreviousName = "lakelist_tmp.txt";
    // Real lists hold a line per lake of a card: kilobytes. The product's list is
    // read whole only up to this size (a larger one is left as it came, next to
    // the previous list); the previous list is read piece by piece at any size,
    // and one larger than this gets the new entries appended in place rather
    // than being copied.
    static constexpr qint64 MaxListSize = 16 * 1024 * 1024;

    // `cardPath` is the card folder with a trailing "/".
    explicit LakeList(const QString &cardPath);

    QString listPath() const { return m_folder + QLatin1String(ListName); }
    QString previousPath() const { return m_folder + QLatin1String(PreviousName); }

    // Moves the card's list aside before a product (a previous list left by an
    // unfinished product is kept as it is). Returns whether a merge will follow:
    // false when the card has no list or it cannot be moved.
    bool prepare();
    bool isPrepared() const { return m_prepared; }

    // After the product's last file: the previous list's bytes first, then the
    // entries of the product's list that are new (compared ignoring ASCII case).
    // With no list from the product, the previous list is put back. When a list
    // cannot be read, the product's list is too large, or the merged list cannot
    // be written, both files stay as they are (the previous list is merged by the
    // next product). Does nothing unless prepared.
    void merge();
    // When the product ends unfinished: the previous list goes back under its own
    // name, replacing whatever list the product's files brought so far.
    void restore();

    // The entries of a list's bytes, without their line endings, and the ending
    // of its first line ("\r\n" or "\n"; empty when no line ends).
    static QList<QByteArray> splitLines(const QByteArray &bytes, QByteArray *ending = nullptr);
    // `line` with the ASCII letters in lower case; other bytes as they are.
    static QByteArray foldCase(const QByteArray &line);

private:
    bool exists(const QString &relative);
    // Replaces the list, as a whole, by the previous list's bytes followed by `added`.
    bool writeMerged(const QByteArray &added);
    // Appends `added` to the previous list in place, then gives it the list's name.
    bool appendToPrevious(const QByteArray &added);
    // Puts the previous list in the list's place, by name.
    bool putPreviousBack();

    QString m_folder;
    CardFiles m_card;
    QString m_list; // the two lists, below the card
    QString m_previous;
    bool m_prepared = false;
};
