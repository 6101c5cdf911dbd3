/*
 * Mounts a size-limited tmpfs on a temporary folder and takes it away again, using Linux mount
 * calls. enterPrivateMountNamespace() has to succeed first; without it the constructor mounts
 * nothing. From then on m_mounted decides what the other calls do: setReadOnly() and detach()
 * refuse when it is false, and the destructor unmounts only when it is true.
 */
#include "SmallVolume.h"

#include <QFile>
#include <QtGlobal>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace {

bool s_namespace = false;

QByteArray tmpfsOptions(qint64 bytes)
{
    return "size=" + QByteArray::number(bytes) + ",mode=0755";
}

} // namespace

bool SmallVolume::enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        qInfo("SmallVolume: no private mount namespace (%s)", strerror(errno));
        return false;
    }
    // Mounts made from here on stay inside this process.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        qInfo("SmallVolume: cannot make the mounts private (%s)", strerror(errno));
        return false;
    }
    // Set only after both steps: with mounts still shared, a new volume could spread outside the
    // process.
    s_namespace = true;
    return true;
}

bool SmallVolume::isAvailable()
{
    return s_namespace;
}

SmallVolume::SmallVolume(qint64 bytes)
    : m_bytes(bytes)
{
    // The object still exists without a volume; callers learn of it from isMounted().
    if (!s_namespace || !m_dir.isValid())
        return;
    const QByteArray target = QFile::encodeName(m_dir.path());
    m_mounted = ::mount("mapvale-card", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        tmpfsOptions(bytes).constData())
                == 0;
    if (!m_mounted)
        qWarning("SmallVolume: cannot mount a volume on %s (%s)", target.constData(),
                 strerror(errno));
}

SmallVolume::~SmallVolume()
{
    if (m_mounted) {
        setReadOnly(false); // so that QTemporaryDir can empty the folder afterwards
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
}

bool SmallVolume::detach()
{
    if (!m_mounted)
        return false;
    // MNT_DETACH removes the volume from the folder even while files on it are open; those stay
    // usable through their descriptors until closed.
    if (::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH) != 0) {
        qWarning("SmallVolume: cannot detach %s (%s)", qPrintable(m_dir.path()), strerror(errno));
        return false;
    }
    // Keeps the destructor from unmounting a second time.
    m_mounted = false;
    return true;
}

bool SmallVolume::setReadOnly(bool readOnly)
{
    if (!m_mounted)
        return false;
    // A remount replaces the flags, so the ones given at the first mount are repeated.
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (::mount("mapvale-card", QFile::encodeName(m_dir.path()).constData(), "tmpfs", flags,
                tmpfsOptions(m_bytes).constData())
        != 0) {
        qWarning("SmallVolume: cannot remount %s (%s)", qPrintable(m_dir.path()), strerror(errno));
        return false;
    }
    return true;
}

qint64 SmallVolume::available() const
{
    struct statvfs info
    {
    };
    if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &info) != 0)
        return -1;
    // f_bavail counts units of f_frsize: 256 units of 4096 bytes are 1048576 bytes.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}
