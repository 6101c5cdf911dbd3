#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// The application's log file: every line the terminal gets, written to a file the
// user can send to support, one record per message:
//
//   2026-12-15T13:24:37.512Z warning mapvale.net: Error accessing Url: ...
//
// (UTC time, level, category, text; a text's further lines follow indented, so no
// text can pass for a record of its own). The file is kept to a size: when the
// next record would take it past `maxFileBytes` it becomes "<file>.1", the older
// ones move up to "<file>.<fileCount - 1>" and the oldest goes.
//
// Logging never waits for the disk: a message is formatted on the thread that
// logs it and queued; a writer thread of the log file's own writes the queue out.
// Any thread may log. When the disk cannot keep up, the queue stays bounded by
// `maxQueuedBytes` and the lines beyond it are left out and counted in the file.
class LogFile
{
public:
    static constexpr const char *FileName = "mapvale.log";

    struct Options
    {
        QString path; // the current file
        qint64 maxFileBytes = 1024 * 1024;
        int fileCount = 5; // the current file and the older ones kept
        qint64 maxQueuedBytes = 4 * 1024 * 1024;
    };

    // The log's place unless the command line names another: the "logs" folder of
    // the application's local data folder (the application and organisation names
    // must be set). Empty when the platform has no such folder.
    static QString defaultPath();

    // Turns the debug lines of every mapvale.* category on (--verbose). Rules of
    // QT_LOGGING_RULES still win.
    static void enableDebugLines();

    // One record as the file holds it, with its line break.
    static QByteArray formatRecord(const QDateTime &time, QtMsgType type, const char *category,
                                   const QString &message);

    explicit LogFile(Options options);
    // Stops receiving messages, writes what is queued and closes the file.
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Creates the folder and opens the file for appending, then starts the writer.
    // False, with the reason, when the file cannot be written.
    bool open(QString *error = nullptr);
    bool isOpen() const { return m_writer.joinable(); }
    QString path() const { return m_options.path; }

    // Makes this file receive every message of the process, from every thread, next
    // to the message handler in place until now (the terminal). One log file at a
    // time; the destructor hands the messages back.
    void install();

    // Queues one message (what the installed handler calls).
    void append(QtMsgType type, const char *category, const QString &message);

    // Waits until everything queued so far is written; false after `timeoutMs`.
    bool flush(int timeoutMs = 5000);

private:
    void run();
    void writeRecords(std::vector<QByteArray> &records, std::int64_t leftOut);
    void writeChunk(const QByteArray &chunk);
    void rotate();
    QString olderFile(int n) const;

    const Options m_options;
    QFile m_file; // the writer thread's once it runs
    qint64 m_fileSize = 0;
    bool m_regularFile = true; // rotated by size; not so a pipe or a device
    bool m_writeErrorReported = false;

    std::mutex m_mutex;
    std::condition_variable m_wake; // the writer: something to do
    std::condition_variable m_done; // flush(): a batch is written
    std::vector<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    std::int64_t m_leftOut = 0; // lines that did not fit into the queue
    std::uint64_t m_queuedCount = 0; // records accepted so far (and left out)
    std::uint64_t m_writtenCount = 0; // of those, handled by the writer
    bool m_running = false; // opened, the writer started
    bool m_stopping = false;
    std::thread m_writer;
};
