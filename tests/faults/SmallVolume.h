#pragma once

#include <QString>
#include <QTemporaryDir>

// A small file system of its own for one test: a memory-backed volume (tmpfs) of a
// given size, mounted on a temporary folder, that can be made read-only and
// writable again, and that fills up like a real memory card. Mounting needs the
// right to mount in a private mount namespace (root, or a user namespace); where
// that is refused isAvailable() is false and the test falls back or skips.
//
// Call enterPrivateMountNamespace() at the start of main(), before any thread
// exists: every thread made afterwards shares the namespace, and nothing mounted
// in it is visible outside the test process or outlives it.
class SmallVolume
{
public:
    static bool enterPrivateMountNamespace();
    static bool isAvailable();

    explicit SmallVolume(qint64 bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume &) = delete;
    SmallVolume &operator=(const SmallVolume &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    bool setReadOnly(bool readOnly);
    // Takes the volume away at once, as pulling a card out does: its files are
    // gone from the folder, which stays behind empty.
    bool detach();
    // Bytes still free on the volume.
    qint64 available() const;

private:
    QTemporaryDir m_dir;
    qint64 m_bytes = 0;
    bool m_mounted = false;
};
