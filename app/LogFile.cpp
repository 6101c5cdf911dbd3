/*
 * Takes Qt's messages as they are logged, turns them into records and hands them through a bounded
 * queue to a writer thread, which appends them to a file and moves a full file aside. open() has
 * to succeed before install() is of use, since append() drops what arrives while no writer runs.
 * Two locks are in play: the process-wide handler lock guards which log is installed, m_mutex
 * guards the queue and its counters, and where both are held the handler lock was taken first. The
 * file itself needs no lock, because once open() has started the writer only that thread touches
 * it.
 */
#include "LogFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <chrono>
#include <cstdio>

namespace {

// A text longer than this (a whole reply body, say) is cut in the file.
constexpr int MaxMessageCharacters = 16 * 1024;
// How long a fatal message waits for its record to reach the file.
constexpr int FatalFlushMs = 2000;

// The installed log file and the handler before it. The recursive lock keeps a
// log file from going while a message is on its way into it, and lets a message
// logged while formatting another one through.
std::recursive_mutex &handlerMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
LogFile *installedLog = nullptr;
QtMessageHandler previousHandler = nullptr;

void logFileHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler next = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(handlerMutex());
        if (installedLog) {
            installedLog->append(type, context.category, message);
            if (type == QtFatalMsg)
                installedLog->flush(FatalFlushMs); // the next handler ends the process
        }
        // Copied under the lock but called after its release, so a slow terminal does not hold up
        // the logging of other threads.
        next = previousHandler;
    }
    if (next)
        next(type, context, message);
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "unknown";
}

} // namespace

QString LogFile::defaultPath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty())
        return QString();
    return data + QStringLiteral("/logs/") + QLatin1String(FileName);
}

void LogFile::enableDebugLines()
{
    // Each call of setFilterRules replaces the rules of the call before, so a further rule has to
    // go into this same text.
    QLoggingCategory::setFilterRules(QStringLiteral("mapvale.*.debug=true"));
}

QByteArray LogFile::formatRecord(const QDateTime &time, QtMsgType type, const char *category,
                                 const QString &message)
{
    QString text = message;
    // Lengths count UTF-16 units: a text of 20000 keeps 16384 and reports 3616 more.
    if (text.size() > MaxMessageCharacters) {
        int keep = MaxMessageCharacters;
        // A cut between the halves of a surrogate pair would leave half a character, so the first
        // half goes too and 16383 units stay.
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        const int leftOut = text.size() - keep;
        text.truncate(keep);
        text += QStringLiteral(" [... %1 more characters]").arg(leftOut);
    }
    // Every line break of the text starts an indented line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Only lone carriage returns are left by now; replaced before the pairs, "\r\n" would turn
    // into two line breaks.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    text.replace(QLatin1Char('\n'), QLatin1String("\n    "));

    QByteArray record = time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    record += ' ';
    record += levelName(type);
    record += ' ';
    record += category && *category ? category : "default";
    record += ": ";
    record += text.toUtf8();
    record += '\n';
    return record;
}

LogFile::LogFile(Options options)
    : m_options(std::move(options))
{
}

LogFile::~LogFile()
{
    {
        std::lock_guard<std::recursive_mutex> lock(handlerMutex());
        // A log whose place a later install() took leaves the handler alone.
        if (installedLog == this) {
            // Hands the messages back, unless another handler came after this one.
            const QtMessageHandler current = qInstallMessageHandler(previousHandler);
            // The handler in place shows only as the return value of the swap, so a foreign one is
            // put straight back.
            if (current != &logFileHandler)
                qInstallMessageHandler(current);
            installedLog = nullptr;
            previousHandler = nullptr;
        }
    }
    // Done outside the handler lock: a Qt warning raised on the writer thread may need that lock
    // while join() waits for the thread.
    if (m_writer.joinable()) {
        {
            // Without the lock the writer could test the flag, miss the wake-up and then sleep on,
            // and join() would not return.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_writer.join();
    }
}

bool LogFile::open(QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (m_writer.joinable())
        return true;
    if (m_options.path.isEmpty())
        return fail(QStringLiteral("no file named"));
    const QFileInfo info(m_options.path);
    QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        if (!folder.mkpath(QStringLiteral(".")))
            return fail(QStringLiteral("cannot create the folder %1").arg(folder.path()));
        // What the log holds is the user's own business.
        QFile::setPermissions(folder.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (info.isDir())
        return fail(QStringLiteral("it is a folder"));
    // Asked before the file is opened, because opening creates it. A file that was there already
    // keeps its permissions.
    const bool created = !info.exists();
    // A pipe or a device (--log-file /dev/stderr) is written as it is: it has no
    // end to append at and is never moved aside.
    m_regularFile = created || info.isFile();
    m_file.setFileName(info.absoluteFilePath());
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (m_regularFile)
        mode |= QIODevice::Append;
    if (!m_file.open(mode))
        return fail(m_file.errorString());
    if (created)
        m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // What earlier runs wrote counts towards the size limit.
    m_fileSize = m_file.size();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
    }
    m_writer = std::thread([this] { run(); });
    return true;
}

void LogFile::install()
{
    std::lock_guard<std::recursive_mutex> lock(handlerMutex());
    if (installedLog == this)
        return;
    if (installedLog) {
        installedLog = this; // the handler stays; it now feeds this file
        return;
    }
    installedLog = this;
    // From this call on another thread may enter logFileHandler; the lock holds it back until
    // previousHandler is stored, so its message is still passed on.
    previousHandler = qInstallMessageHandler(logFileHandler);
}

void LogFile::append(QtMsgType type, const char *category, const QString &message)
{
    // Formatting before taking the lock keeps the locked part short; two threads may therefore
    // queue in another order than their times.
    QByteArray record = formatRecord(QDateTime::currentDateTimeUtc(), type, category, message);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running)
            return; // never opened: the terminal has the message
        // Counted even when the record is left out, because run() adds left-out lines to
        // m_writtenCount and flush() compares the two.
        ++m_queuedCount;
        if (m_queuedBytes + record.size() > m_options.maxQueuedBytes) {
            ++m_leftOut;
        } else {
            m_queuedBytes += record.size();
            m_queue.push_back(std::move(record));
        }
    }
    m_wake.notify_one();
}

bool LogFile::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count at this moment is the goal: messages logged during the wait do not prolong it, and
    // with nothing pending the result is true at once.
    const std::uint64_t target = m_queuedCount;
    return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_writtenCount >= target; });
}

void LogFile::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty() || m_leftOut > 0; });
        // Waking with nothing to write means m_stopping is set. Testing the queue rather than the
        // flag lets the last records out first.
        if (m_queue.empty() && m_leftOut == 0)
            break; // stopping, and everything is written
        std::vector<QByteArray> records;
        records.swap(m_queue);
        const std::int64_t leftOut = m_leftOut;
        m_leftOut = 0;
        // The limit covers waiting records only, so a full queue can build up beside the batch
        // being written.
        m_queuedBytes = 0;
        lock.unlock();
        writeRecords(records, leftOut);
        lock.lock();
        // Three records and two left-out lines add 5, matching what append() counted.
        m_writtenCount += records.size() + std::uint64_t(leftOut);
        m_done.notify_all();
    }
    m_file.close();
}

void LogFile::writeRecords(std::vector<QByteArray> &records, std::int64_t leftOut)
{
    if (leftOut > 0) {
        records.push_back(formatRecord(
            QDateTime::currentDateTimeUtc(), QtWarningMsg, "mapvale.app",
            QStringLiteral("%1 log lines were left out: they came faster than the log file "
                           "could take them")
                .arg(leftOut)));
    }
    QByteArray chunk;
    for (const QByteArray &record : records) {
        const qint64 size = m_fileSize + chunk.size();
        // With 1048576 bytes allowed, a file of 1048000 and a record of 600 would make 1048600, so
        // the file moves aside first. A record larger than the limit still goes into an empty
        // file.
        if (m_regularFile && size > 0 && size + record.size() > m_options.maxFileBytes) {
            // The records gathered so far belong to the old file and must reach it before the
            // move.
            writeChunk(chunk);
            chunk.clear();
            rotate();
        }
        chunk += record;
    }
    writeChunk(chunk);
    // The notice was not queued by append(); left in, it would make run() count one record too
    // many.
    if (leftOut > 0)
        records.pop_back();
}

void LogFile::writeChunk(const QByteArray &chunk)
{
    if (chunk.isEmpty() || !m_file.isOpen())
        return;
    const qint64 written = m_file.write(chunk);
    // A failed write returns -1, while a partial one still makes the file longer.
    if (written > 0)
        m_fileSize += written;
    if (written != chunk.size() && !m_writeErrorReported) {
        // Not through the message handler: that would feed this very file.
        m_writeErrorReported = true;
        std::fprintf(stderr, "Cannot write the log file %s: %s\n", qPrintable(m_options.path),
                     qPrintable(m_file.errorString()));
    }
}

QString LogFile::olderFile(int n) const
{
    return m_file.fileName() + QLatin1Char('.') + QString::number(n);
}

void LogFile::rotate()
{
    const QString current = m_file.fileName();
    m_file.close();
    const int older = m_options.fileCount - 1;
    bool moved = false;
    if (older > 0) {
        QFile::remove(olderFile(older));
        // With a fileCount of 5, ".4" is removed, ".3" becomes ".4", ".2" becomes ".3", ".1"
        // becomes ".2" and the current file ".1". The highest number goes first because
        // QFile::rename does not overwrite an existing file.
        for (int n = older - 1; n >= 1; --n)
            QFile::rename(olderFile(n), olderFile(n + 1));
        moved = QFile::rename(current, olderFile(1));
    }
    // Starts empty, whether the old file moved aside or must go.
    m_file.setFileName(current);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    // With a fileCount of 1, or after a failed rename, the old contents are still in place and are
    // discarded to keep the limit.
    mode |= moved ? QIODevice::Append : QIODevice::Truncate;
    if (m_file.open(mode)) {
        if (moved)
            m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    } else if (!m_writeErrorReported) {
        m_writeErrorReported = true;
        std::fprintf(stderr, "Cannot write the log file %s: %s\n", qPrintable(current),
                     qPrintable(m_file.errorString()));
    }
    m_fileSize = 0;
}
