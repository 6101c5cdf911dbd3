/*
 * Opens, replaces, renames and removes files by paths relative to a card folder, refusing symbolic
 * links below that folder. A call splits its path, walks down the folders one descriptor at a time
 * and then acts on the last name relative to its folder's descriptor, so renaming a parent folder
 * meanwhile does not redirect it. A failure is kept as a problem, a path and an error number, from
 * which errorString builds its text; the next call that splits a path clears it.
 */
#include "CardFiles.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it; whoever receives it has to close it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held so far before taking the new one, which lets openFolder step from
    // a parent to its child without leaking the parent.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

QString join(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// write may take fewer bytes than asked for or be interrupted by a signal, so the loop goes on
// with the rest: if 4 of 10 bytes were written, the next call starts at offset 4 with 6 left.
// Empty input succeeds without a call.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

// Adds a trailing slash where there is none. An empty path stays empty instead of becoming "/",
// the root folder, and openFolder then reports it as missing.
CardFiles::CardFiles(const QString &cardPath)
    : m_cardPath(cardPath.isEmpty() || cardPath.endsWith(QLatin1Char('/'))
                     ? cardPath
                     : cardPath + QLatin1Char('/'))
{
}

QString CardFiles::errorString() const
{
    switch (m_problem) {
    case Problem::None:
        return QString();
    case Problem::Missing:
        return QStringLiteral("%1 does not exist").arg(m_problemPath);
    case Problem::SymbolicLink:
        return QStringLiteral("%1 is a symbolic link").arg(m_problemPath);
    case Problem::NotAFile:
        return QStringLiteral("%1 is not a regular file").arg(m_problemPath);
    case Problem::Failed:
        return QStringLiteral("%1: %2").arg(m_problemPath, qt_error_string(m_errno));
    }
    return QString();
}

void CardFiles::setProblem(Problem problem, const QString &path, int error)
{
    m_problem = problem;
    m_problemPath = path;
    m_errno = error;
}

// Calls that take a relative path start here, so this also clears the problem of the previous
// call. Empty parts and "." are dropped: "/a//./b/c.txt" gives the folders a and b and the name
// c.txt. With a null name, all parts are folders.
bool CardFiles::split(const QString &relative, QStringList *folders, QString *name)
{
    m_problem = Problem::None;
    QStringList parts;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // ".." would leave the folder it names; a NUL would cut the name short.
        if (part == QLatin1String("..") || part.contains(QChar(0))) {
            setProblem(Problem::Failed, relative, EINVAL);
            return false;
        }
        parts.append(part);
    }
    if (name) {
        // A path such as "" or "." has no last part that could name a file.
        if (parts.isEmpty()) {
            setProblem(Problem::Failed, relative, EINVAL);
            return false;
        }
        *name = parts.takeLast();
    }
    *folders = parts;
    return true;
}

// Finds out why an open failed by looking at what stands under the name now, since a link and a
// plain file in a folder's place can fail with the same error. The open's error is passed in
// because fstatat may overwrite errno.
void CardFiles::explainOpenFailure(int folder, const QString &path, const QByteArray &name,
                                   int error)
{
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // The link test comes first, as ELOOP and ENOTDIR may stem from a link. After it, these
        // two, EISDIR (a folder opened for writing) and ENXIO (a socket, for example) mean the
        // wrong kind of entry.
        if (S_ISLNK(info.st_mode))
            setProblem(Problem::SymbolicLink, path, ELOOP);
        else if (error == ENOTDIR || error == EISDIR || error == ENXIO || error == ELOOP)
            setProblem(Problem::NotAFile, path, error);
        else
            setProblem(Problem::Failed, path, error);
    } else if (errno == ENOENT || error == ENOENT) {
        // An entry that vanished between the open and this look counts as missing too, whatever
        // the open reported.
        setProblem(Problem::Missing, path, ENOENT);
    } else {
        setProblem(Problem::Failed, path, error);
    }
}

// Returns a descriptor the caller must close, or -1 with the problem set. For the parts a and b it
// opens the card folder, then a relative to it, then b relative to a. No parts give the card
// folder itself.
int CardFiles::openFolder(const QStringList &parts, bool create)
{
    if (m_cardPath.isEmpty()) {
        setProblem(Problem::Missing, QString(), ENOENT);
        return -1;
    }
    // The card folder is opened without O_NOFOLLOW, so its own path may contain links; the refusal
    // of links starts with the first part below it.
    Descriptor folder(
        ::open(QFile::encodeName(m_cardPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid()) {
        setProblem(errno == ENOENT ? Problem::Missing : Problem::Failed, QString(), errno);
        return -1;
    }
    QString path;
    for (const QString &part : parts) {
        path = join(path, part);
        const QByteArray name = QFile::encodeName(part);
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(folder.get(), name.constData(), flags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(folder.get(), name.constData(), 0777) == 0) {
                // The new folder's name reaches the card with its parent.
                ::fsync(folder.get());
                next = ::openat(folder.get(), name.constData(), flags);
            } else if (errno == EEXIST) {
                // Something else created the entry since the first attempt. Opening it with the
                // same flags still refuses a link or a file.
                next = ::openat(folder.get(), name.constData(), flags);
            }
        }
        if (next < 0) {
            explainOpenFailure(folder.get(), path, name, errno);
            return -1;
        }
        folder.reset(next);
    }
    return folder.release();
}

// Returns the descriptor of a regular file, owned by the caller, or -1 with the problem set.
// O_CREAT in the flags also makes openFolder create the missing folders on the way.
int CardFiles::openFile(const QString &relative, int flags)
{
    QStringList folders;
    QString name;
    if (!split(relative, &folders, &name))
        return -1;
    const Descriptor folder(openFolder(folders, flags & O_CREAT));
    if (!folder.isValid())
        return -1;
    const QByteArray encoded = QFile::encodeName(name);
    // Non-blocking: opening a FIFO would otherwise wait for its other end.
    Descriptor file(::openat(folder.get(), encoded.constData(),
                             flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!file.isValid()) {
        explainOpenFailure(folder.get(), join(folders.join(QLatin1Char('/')), name), encoded,
                           errno);
        return -1;
    }
    // The check is made on the open descriptor, not on the name, so it holds for the very file
    // handed out. It is needed because a folder or a FIFO can be opened for reading without an
    // error. Once the file is known to be regular, the non-blocking flag is taken off again.
    struct stat info;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        setProblem(Problem::NotAFile, relative);
        return -1;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file.release();
}

bool CardFiles::openForReading(const QString &relative, QFile &file)
{
    const int fd = openFile(relative, O_RDONLY);
    if (fd < 0)
        return false;
    // With AutoCloseHandle the QFile closes the descriptor later; if this open fails, it has to be
    // closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setProblem(Problem::Failed, relative, EBADF);
        return false;
    }
    return true;
}

// The file is opened without O_TRUNC, so existing content stays and can be read back or continued.
// A missing file is created along with its folders.
bool CardFiles::openForWriting(const QString &relative, QFile &file)
{
    const int fd = openFile(relative, O_RDWR | O_CREAT);
    if (fd < 0)
        return false;
    // Unbuffered passes each write straight to the system, so an error shows at that write and not
    // at a later flush.
    if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setProblem(Problem::Failed, relative, EBADF);
        return false;
    }
    return true;
}

// Writes a temporary file next to the target, flushes it and renames it over the target. Readers
// thus find either the old content or the complete new one, and a failure before the rename leaves
// the old file as it was.
bool CardFiles::replace(const QString &relative, const QByteArray &bytes)
{
    QStringList folders;
    QString name;
    if (!split(relative, &folders, &name))
        return false;
    const Descriptor folder(openFolder(folders, true));
    if (!folder.isValid())
        return false;
    const QByteArray target = QFile::encodeName(name);
    // A rename would replace a link without notice and would fail on a folder, so both are refused
    // before anything is written. A missing target is fine.
    struct stat info;
    if (::fstatat(folder.get(), target.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) {
            setProblem(Problem::SymbolicLink, relative);
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            setProblem(Problem::NotAFile, relative);
            return false;
        }
    }

    // Kept in the target's folder, because a rename cannot cross file systems. The target "x.txt"
    // with the random number 0x1a2b gives ".x.txt-1a2b.part"; O_EXCL turns a name clash into an
    // error instead of writing into an existing file.
    const QByteArray temporary = '.' + target + '-'
                                 + QByteArray::number(QRandomGenerator::global()->generate(), 16)
                                 + ".part";
    Descriptor file(::openat(folder.get(), temporary.constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.isValid()) {
        setProblem(Problem::Failed, relative, errno);
        return false;
    }
    // The content must reach the card before the rename does, or a power cut could leave the
    // target's name on incomplete data. errno is saved after each step because later calls, such
    // as the unlinkat below, may change it.
    bool done = writeAll(file.get(), bytes) && ::fsync(file.get()) == 0;
    int error = errno;
    if (done) {
        // close can be the first call to report a write error, so its result counts. release keeps
        // the Descriptor from closing the same number again.
        done = ::close(file.release()) == 0;
        error = errno;
    }
    if (done) {
        done =
            ::renameat(folder.get(), temporary.constData(), folder.get(), target.constData()) == 0;
        error = errno;
    }
    if (!done) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        setProblem(Problem::Failed, relative, error);
        return false;
    }
    // The rename lasts through a power cut only once the folder is flushed. If this fails, the
    // result is false although the new content is already in place.
    if (::fsync(folder.get()) != 0) {
        setProblem(Problem::Failed, relative, errno);
        return false;
    }
    return true;
}

// Moves a regular file within the card, replacing an existing file at the destination. Missing
// destination folders are not created but reported as a problem.
bool CardFiles::rename(const QString &from, const QString &to)
{
    QStringList fromFolders;
    QString fromName;
    QStringList toFolders;
    QString toName;
    if (!split(from, &fromFolders, &fromName) || !split(to, &toFolders, &toName))
        return false;
    const Descriptor source(openFolder(fromFolders, false));
    if (!source.isValid())
        return false;
    const Descriptor target(openFolder(toFolders, false));
    if (!target.isValid())
        return false;
    const QByteArray sourceName = QFile::encodeName(fromName);
    const QByteArray targetName = QFile::encodeName(toName);

    struct stat info;
    if (::fstatat(source.get(), sourceName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        setProblem(errno == ENOENT ? Problem::Missing : Problem::Failed, from, errno);
        return false;
    }
    if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode)) {
        setProblem(S_ISLNK(info.st_mode) ? Problem::SymbolicLink : Problem::NotAFile, from);
        return false;
    }
    // A destination that does not exist makes fstatat fail, which skips this refusal and lets the
    // rename go ahead.
    if (::fstatat(target.get(), targetName.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode))) {
        setProblem(S_ISLNK(info.st_mode) ? Problem::SymbolicLink : Problem::NotAFile, to);
        return false;
    }
    if (::renameat(source.get(), sourceName.constData(), target.get(), targetName.constData())
        != 0) {
        setProblem(Problem::Failed, from, errno);
        return false;
    }
    // Moving between folders changes both of them, so both are flushed, the target first. Within
    // one folder a single flush is enough.
    if (::fsync(target.get()) != 0 || (fromFolders != toFolders && ::fsync(source.get()) != 0)) {
        setProblem(Problem::Failed, to, errno);
        return false;
    }
    return true;
}

// A file that is already gone, or whose folder is, counts as removed, so the call can be repeated.
// The problem may still say Missing after such a success; errorString is meaningful only when the
// result is false.
bool CardFiles::remove(const QString &relative)
{
    QStringList folders;
    QString name;
    if (!split(relative, &folders, &name))
        return false;
    const Descriptor folder(openFolder(folders, false));
    if (!folder.isValid())
        return m_problem == Problem::Missing;
    const QByteArray encoded = QFile::encodeName(name);
    struct stat info;
    if (::fstatat(folder.get(), encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        setProblem(Problem::Failed, relative, errno);
        return false;
    }
    if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode)) {
        setProblem(S_ISLNK(info.st_mode) ? Problem::SymbolicLink : Problem::NotAFile, relative);
        return false;
    }
    if (::unlinkat(folder.get(), encoded.constData(), 0) != 0 && errno != ENOENT) {
        setProblem(Problem::Failed, relative, errno);
        return false;
    }
    return true;
}

// Asking split for no name makes the last part a folder as well: "a/b" creates a and then b inside
// it. Folders that exist already are no error.
bool CardFiles::makeFolders(const QString &relative)
{
    QStringList folders;
    if (!split(relative, &folders, nullptr))
        return false;
    const Descriptor folder(openFolder(folders, true));
    return folder.isValid();
}

// Flushes the folder that holds the entry, not the entry's content, so that a newly created or
// renamed name lasts. The entry itself need not exist.
bool CardFiles::flushFolderOf(const QString &relative)
{
    QStringList folders;
    QString name;
    if (!split(relative, &folders, &name))
        return false;
    const Descriptor folder(openFolder(folders, false));
    if (!folder.isValid())
        return false;
    if (::fsync(folder.get()) != 0) {
        setProblem(Problem::Failed, relative, errno);
        return false;
    }
    return true;
}

// Tests whether the folder takes new files by creating one and removing it again. Whatever stands
// under the name is deleted first, unless it is a folder, so the path must be one that holds
// nothing of value.
bool CardFiles::probe(const QString &relative)
{
    QStringList folders;
    QString name;
    if (!split(relative, &folders, &name))
        return false;
    const Descriptor folder(openFolder(folders, false));
    if (!folder.isValid())
        return false;
    const QByteArray encoded = QFile::encodeName(name);
    struct stat info;
    if (::fstatat(folder.get(), encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) {
            setProblem(Problem::NotAFile, relative);
            return false;
        }
        if (::unlinkat(folder.get(), encoded.constData(), 0) != 0) {
            setProblem(Problem::Failed, relative, errno);
            return false;
        }
    }
    // O_EXCL makes sure that this call really creates a file and does not merely open one that
    // appeared since the unlink.
    Descriptor file(::openat(folder.get(), encoded.constData(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.isValid()) {
        setProblem(Problem::Failed, relative, errno);
        return false;
    }
    file.reset();
    if (::unlinkat(folder.get(), encoded.constData(), 0) != 0) {
        setProblem(Problem::Failed, relative, errno);
        return false;
    }
    return true;
}

// A missing folder on the way makes the entry itself Missing, and a link on the way makes it a
// SymbolicLink. A path that split refuses gives Other.
CardFiles::Kind CardFiles::kind(const QString &relative)
{
    QStringList folders;
    QString name;
    if (!split(relative, &folders, &name))
        return Kind::Other;
    const Descriptor folder(openFolder(folders, false));
    if (!folder.isValid()) {
        switch (m_problem) {
        case Problem::Missing:
            return Kind::Missing;
        case Problem::SymbolicLink:
            return Kind::SymbolicLink;
        default:
            return Kind::Other;
        }
    }
    struct stat info;
    if (::fstatat(folder.get(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW)
        != 0)
        return errno == ENOENT ? Kind::Missing : Kind::Other;
    if (S_ISLNK(info.st_mode)) {
        // Recorded although this is an answer and not a failure, because findLink takes the link's
        // path from it.
        setProblem(Problem::SymbolicLink, relative);
        return Kind::SymbolicLink;
    }
    if (S_ISREG(info.st_mode))
        return Kind::File;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    return Kind::Other;
}

// Names the link itself, which may be a folder on the way: if b is a link, "a/b/c" gives "a/b",
// the path openFolder had reached. The text is null when there is no link.
QString CardFiles::findLink(const QString &relative)
{
    return kind(relative) == Kind::SymbolicLink ? m_problemPath : QString();
}

// QFile's own buffer goes to the system first, then fsync sends the system's pages to the device.
// A failure here sets no problem, so errorString does not explain it.
bool CardFiles::flush(QFile &file)
{
    return file.flush() && file.handle() >= 0 && ::fsync(file.handle()) == 0;
}

// A length of 0 means up to the end of the file. Pages not yet written out are not dropped, so
// flush has to come first if later reads are to come from the card. posix_fadvise returns the
// error number itself, hence the comparison with 0.
bool CardFiles::dropCachedPages(QFile &file)
{
    return file.handle() >= 0 && ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED) == 0;
}
