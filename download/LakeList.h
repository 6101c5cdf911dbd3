#pragma once

#include "CardFiles.h"

#include <QString>
#include <QStringList>

// The card's lake list, "lakes/lakelist.txt": one entry per line, read by the
// chartplotter. A product may bring a list of its own, which would replace the
// card's; so before the product's files come, the card's list is moved aside to
// "lakes/lakelist_tmp.txt" (the previous list), and after the last file the two
// are merged. The previous list stays on the card until the merged list has been
// written whole, so a failed product or a crash never loses an entry: the next
// product on the card picks up the previous list where it lies.
class LakeList
{
public:
    static constexpr const char *FolderName = "lakes";
    static constexpr const char *ListName = "lakelist.txt";
    static constexpr const char *PreviousName = "lakelist_tmp.txt";
    // Real lists hold a line per lake of a card: kilobytes. A larger list is never
    // read whole; it is kept as it is, without a merge.
    static constexpr qint64 MaxMergedSize = 16 * 1024 * 1024;

    // `cardPath` is the card folder with a trailing "/".
    explicit LakeList(const QString &cardPath);

    QString listPath() const { return m_folder + QLatin1String(ListName); }
    QString previousPath() const { return m_folder + QLatin1String(PreviousName); }

    // Moves the card's list aside before a product (a previous list left by an
    // unfinished product is kept as it is). Returns whether a merge will follow:
    // false when the card has no list or it cannot be moved.
    bool prepare();
    bool isPrepared() const { return m_prepared; }

    // After the product's last file: the previous entries first, then those of
    // the product's list that are new (compared ignoring case). With no list from
    // the product, or lists too large to merge, the previous list is put back.
    // Does nothing unless prepared.
    void merge();
    // When the product ends unfinished: the previous list goes back under its own
    // name, replacing whatever list the product's files brought so far.
    void restore();

private:
    // The lines of a list on the card (a path below it); `ok` tells whether it
    // could be read.
    QStringList readLines(const QString &relative, bool *ok = nullptr);
    bool writeLines(const QString &relative, const QStringList &lines);
    // Drops the list at the list's place and puts the previous one there, by name.
    void putPreviousBack();
    bool exists(const QString &relative);
    qint64 sizeOf(const QString &relative);

    QString m_folder;
    CardFiles m_card;
    QString m_list; // the two lists, below the card
    QString m_previous;
    bool m_prepared = false;
};
