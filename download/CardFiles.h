#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QFile;

// The files below the card folder, reached without following a symbolic link in
// any component below it: each folder on the way is opened by itself (O_NOFOLLOW)
// and the next name is looked up inside it, so a link on the card never leads a
// read or a write out of the card, nor onto another of its files. The card folder
// itself is the user's choice and may be reached through links.
//
// Only regular files are opened, and never in a way that waits: a FIFO or a
// device on the card is refused at once. Whatever is written can be flushed to
// the card (fsync) before it counts as done.
//
// Paths are "/"-separated and relative to the card folder; empty and "." parts
// are skipped, ".." is refused. One object per thread: it keeps the reason of
// its last failure.
class CardFiles
{
public:
    enum class Problem {
        None,
        Missing, // the file, or a folder on its way, does not exist
        SymbolicLink, // a component is a symbolic link: problemPath() names it
        NotAFile, // a folder, FIFO, device or socket where a file is wanted
        Failed, // the system refused: errorString() says why
    };
    enum class Kind { Missing, File, Folder, SymbolicLink, Other };

    // `cardPath` is the card folder, with or without a trailing "/"; with none,
    // every file is missing.
    explicit CardFiles(const QString &cardPath);

    QString cardPath() const { return m_cardPath; }

    // What is at `relative`, the last component not followed: SymbolicLink also
    // when a folder on the way is one; Missing when a folder on the way is missing.
    Kind kind(const QString &relative);
    // The first component of `relative` (as a path below the card) that is a
    // symbolic link; null when none is, up to the first missing part.
    QString findLink(const QString &relative);

    // Opens a regular file for reading.
    bool openForReading(const QString &relative, QFile &file);
    // Opens a regular file for reading and writing, keeping what it holds; the
    // file and the folders on its way are made when missing.
    bool openForWriting(const QString &relative, QFile &file);
    // Replaces the file as a whole: the bytes go to a new file beside it, are
    // flushed to the card and then take its name, so the card holds the old file
    // or the new one, never a part. Missing folders are made.
    bool replace(const QString &relative, const QByteArray &bytes);
    // Moves a regular file to another name (replacing a file there); both names
    // stay below the card and the move reaches the card before it returns.
    bool rename(const QString &from, const QString &to);
    // Deletes a regular file; true when it is gone (also when it never was).
    bool remove(const QString &relative);
    // Makes the folder and those on its way.
    bool makeFolders(const QString &relative);
    // Flushes the folder that holds `relative` (new and renamed names in it).
    bool flushFolderOf(const QString &relative);
    // Creates the file and deletes it again, proving the folder can be written;
    // an entry of that name is deleted first (a link itself, never its target).
    bool probe(const QString &relative);

    // Flushes what was written to `file` to the card (fsync).
    static bool flush(QFile &file);
    // Drops the file's pages from the system's cache (it must have been flushed), so
    // that what is read next comes from the card itself: a card that loses or
    // wraps writes is found out by the read, not hidden by the cache.
    static bool dropCachedPages(QFile &file);

    Problem problem() const { return m_problem; }
    // The component at fault, as a path below the card.
    QString problemPath() const { return m_problemPath; }
    QString errorString() const;

private:
    bool split(const QString &relative, QStringList *folders, QString *name);
    // A descriptor of the folder `parts` below the card (the card folder for none),
    // or -1 with the problem set. `create` makes missing folders.
    int openFolder(const QStringList &parts, bool create);
    int openFile(const QString &relative, int flags);
    void setProblem(Problem problem, const QString &path, int error = 0);
    // The problem for a name that could not be opened in folder `folder`.
    void explainOpenFailure(int folder, const QString &path, const QByteArray &name, int error);

    QString m_cardPath;
    Problem m_problem = Problem::None;
    QString m_problemPath;
    int m_errno = 0;
};
