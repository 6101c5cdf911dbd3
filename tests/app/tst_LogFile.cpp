// The log file: its records, the messages it receives next to the terminal, its
// rotation by size, many threads logging at once, and a disk that does not keep up
// (logging goes on; the lines that do not fit are counted in the file).

#include "app/LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Drives a LogFile through real files, and once through a named pipe, and compares what lands
// there with what was logged. Messages go in either through Qt's logging macros after install(),
// or straight through append(), and are read back once flush() succeeds or the LogFile is gone. A
// counting handler stands in for the terminal, installed before any LogFile so that messages
// passed on reach it. That handler's counters are shared by the test functions and reset around
// each of them. Records carry running numbers, so a lost, doubled or reordered line shows up as a
// break in the sequence.
Q_LOGGING_CATEGORY(lcLogTest, "mapvale.logtest", QtInfoMsg)

namespace {

// What the terminal would have shown: the handler in place before the log file.
std::atomic<int> terminalLines {0};
QStringList terminalTexts; // from the test's own thread only
// Off except in receivesWhatTheTerminalGets, because terminalTexts has no lock and
// manyThreadsLogAtOnce calls the handler from eight threads at once.
std::atomic<bool> recordTerminalTexts {false};

// Qt runs a message handler in the thread that logs, so the counter is atomic and is complete as
// soon as the logging calls have returned.
void terminalHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    ++terminalLines;
    if (recordTerminalTexts)
        terminalTexts.append(text);
}

// One record: time, level, category, text.
const QRegularExpression recordPattern(
    QStringLiteral("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z) (debug|info|warning|"
                   "critical|fatal) ([^ ]+): (.*)$"));

// A file that cannot be opened reads as empty, so the tests notice it through a wrong line count
// or content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A final newline leaves one empty string after the split, which is dropped: "a\nb\n" gives two
// lines. Empty lines elsewhere stay, and so does a last line without a newline. Empty content
// gives an empty list.
QStringList lines(const QByteArray &content)
{
    QStringList result = QString::fromUtf8(content).split(QLatin1Char('\n'));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// A record of a known length with its number in it.
QString numbered(int n)
{
    // Six zero-padded digits keep the length at 54 characters for any number up to 999999, and
    // rotatesAtItsSize relies on that to work out how many records fit in a file.
    return QStringLiteral("record %1 ").arg(n, 6, 10, QLatin1Char('0')) + QString(40, 'x');
}

// Works for files and folders alike, as the owner's execute bit is not looked at. A missing path
// has no permissions at all and so gives false.
bool ownerOnly(const QString &path)
{
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions permissions = QFileInfo(path).permissions();
    return (permissions & others) == 0 && (permissions & QFile::ReadOwner)
           && (permissions & QFile::WriteOwner);
}

int numberOf(const QString &line)
{
    // Anchored at the end only, so it matches a whole record as well as its text part alone.
    static const QRegularExpression pattern(QStringLiteral("record (\\d{6}) x+$"));
    const QRegularExpressionMatch match = pattern.match(line);
    // No real record has the number -1, so a damaged line breaks the sequence checks of the
    // callers.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

// Qt Test finds the private slots by name and runs init() and cleanup() around each test function,
// once per row where a function of the same name ending in _data supplies rows. Each row thus
// starts with an empty folder and a zero line count.
class LogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void record_data();
    void record();
    void receivesWhatTheTerminalGets();
    void debugLinesOnRequest();
    void appendsToTheFileOfEarlierRuns();
    void cannotOpen_data();
    void cannotOpen();
    void rotatesAtItsSize_data();
    void rotatesAtItsSize();
    void manyThreadsLogAtOnce();
    void loggingNeverWaitsForTheDisk();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // The handler that was active before init(), put back by cleanup() so that messages between
    // tests go where they went before.
    QtMessageHandler m_previous = nullptr;
};

void LogFileTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    terminalLines = 0;
    terminalTexts.clear();
    // Has to come before a test calls install(): the log file passes messages on to the handler it
    // finds in place.
    m_previous = qInstallMessageHandler(terminalHandler);
}

void LogFileTest::cleanup()
{
    qInstallMessageHandler(m_previous);
    // Filter rules hold for the whole process, so without this a rule set during one test would
    // still apply in the next.
    QLoggingCategory::setFilterRules(QString());
    recordTerminalTexts = false;
    m_dir.reset();
}

void LogFileTest::record_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("expected"); // after the time stamp and a space

    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("mapvale.net") << "Stamping server: 200"
                          << QByteArray("info mapvale.net: Stamping server: 200\n");
    QTest::newRow("no category") << int(QtWarningMsg) << QByteArray() << "careful"
                                 << QByteArray("warning default: careful\n");
    QTest::newRow("levels") << int(QtCriticalMsg) << QByteArray("mapvale.app") << "x"
                            << QByteArray("critical mapvale.app: x\n");
    QTest::newRow("utf-8") << int(QtDebugMsg) << QByteArray("mapvale.ui") << "Lac Brûlé ™"
                           << QByteArray(
                                  "debug mapvale.ui: Lac Br\xc3\xbbl\xc3\xa9 \xe2\x84\xa2\n");
    // A text cannot pass for a record of its own.
    QTest::newRow("line breaks")
        << int(QtInfoMsg) << QByteArray("mapvale.net")
        << "first\n2026-01-01T00:00:00.000Z info mapvale.net: forged\r\nthird\rfourth\n\n"
        << QByteArray("info mapvale.net: first\n    2026-01-01T00:00:00.000Z info mapvale.net: "
                      "forged\n    third\n    fourth\n");
    // The limit is 16384 characters of text, and the note counts what lies beyond it: 16394
    // characters leave 10.
    QTest::newRow("long text cut")
        << int(QtInfoMsg) << QByteArray("mapvale.net") << QString(16 * 1024 + 10, 'a')
        << QByteArray("info mapvale.net: ") + QByteArray(16 * 1024, 'a')
               + " [... 10 more characters]\n";
    // A character of two UTF-16 units is not cut in half.
    QTest::newRow("cut before a surrogate pair")
        << int(QtInfoMsg) << QByteArray("mapvale.net")
        << QString(16 * 1024 - 1, 'a') + QString::fromUtf8("\xf0\x9f\x90\x9f") + "b"
        << QByteArray("info mapvale.net: ") + QByteArray(16 * 1024 - 1, 'a')
               + " [... 3 more characters]\n";
}

void LogFileTest::record()
{
    // A null category is handed over as a null pointer, which the "no category" row expects to
    // come out as "default". The given time is 14:24:37.512 at one hour ahead of UTC, hence
    // 13:24:37.512Z in the result.
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QString, message);
    QFETCH(QByteArray, expected);

    // In UTC with milliseconds, whatever the zone of the time given.
    const QDateTime time(QDate(2026, 12, 15), QTime(14, 24, 37, 512), Qt::OffsetFromUTC, 3600);
    const QByteArray record = LogFile::formatRecord(
        time, QtMsgType(type), category.isNull() ? nullptr : category.data(), message);
    QCOMPARE(record, "2026-12-15T13:24:37.512Z " + expected);
}

void LogFileTest::receivesWhatTheTerminalGets()
{
    LogFile::Options options;
    options.path = path(QStringLiteral("new/folder/mapvale.log"));
    {
        // The inner scope ends the log file's life before the checks on what happens to later
        // messages.
        LogFile log(options);
        QString error;
        QVERIFY2(log.open(&error), qPrintable(error));
        log.install();
        recordTerminalTexts = true;
        // One millisecond earlier than now, as slack for the comparison with a stamp that has
        // millisecond precision.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        qCInfo(lcLogTest) << "Downloaded" << 3 << "files";
        // The category starts at the info level, so this message is discarded before any handler
        // sees it and neither the file nor the terminal list contains it.
        qCDebug(lcLogTest) << "a debug line, off by default";
        qCWarning(lcLogTest).noquote() << "Cannot write /card/lakes/lakelist.txt";
        // Records are written by a separate writer, so the file may be read only after a
        // successful flush.
        QVERIFY(log.flush());

        const QStringList written = lines(readAll(options.path));
        QCOMPARE(written.size(), 2);
        QRegularExpressionMatch match = recordPattern.match(written.at(0));
        QVERIFY2(match.hasMatch(), qPrintable(written.at(0)));
        const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
        QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTimeUtc());
        QCOMPARE(match.captured(2), QStringLiteral("info"));
        QCOMPARE(match.captured(3), QStringLiteral("mapvale.logtest"));
        QCOMPARE(match.captured(4), QStringLiteral("Downloaded 3 files"));
        QVERIFY(written.at(1).endsWith(
            QStringLiteral(" warning mapvale.logtest: Cannot write /card/lakes/lakelist.txt")));
        // The terminal got the same lines.
        QCOMPARE(terminalTexts,
                 QStringList({"Downloaded 3 files", "Cannot write /card/lakes/lakelist.txt"}));
    }
    // The user's own: the file and the folder made for it.
    QVERIFY(ownerOnly(options.path));
    QVERIFY(ownerOnly(path(QStringLiteral("new/folder"))));

    // Gone with its object: later messages reach the terminal only.
    const qint64 size = QFileInfo(options.path).size();
    qCInfo(lcLogTest) << "after the log file";
    QCOMPARE(QFileInfo(options.path).size(), size);
    QCOMPARE(terminalTexts.last(), QStringLiteral("after the log file"));
}

void LogFileTest::debugLinesOnRequest()
{
    LogFile::Options options;
    options.path = path(QStringLiteral("mapvale.log"));
    LogFile log(options);
    QVERIFY(log.open());
    log.install();
    LogFile::enableDebugLines();
    qCDebug(lcLogTest) << "Byte Range:" << QStringLiteral("bytes=0-4194303");
    QVERIFY(log.flush());
    const QStringList written = lines(readAll(options.path));
    QCOMPARE(written.size(), 1);
    // The quotes are part of the expected text because QDebug puts them around a QString unless
    // noquote() is used, as the other tests do.
    QVERIFY2(written.at(0).endsWith(
                 QStringLiteral(" debug mapvale.logtest: Byte Range: \"bytes=0-4194303\"")),
             qPrintable(written.at(0)));
}

void LogFileTest::appendsToTheFileOfEarlierRuns()
{
    LogFile::Options options;
    options.path = path(QStringLiteral("mapvale.log"));
    options.maxFileBytes = 4096;
    QFile earlier(options.path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    // With its newline this makes 4001 bytes. The "short" record adds 53 and reaches 4054, still
    // within 4096; the numbered record of 102 bytes would reach 4156, so it has to start a new
    // file and the old content moves to ".1".
    earlier.write(QByteArray(4000, 'e') + '\n');
    earlier.close();

    LogFile log(options);
    QVERIFY(log.open());
    log.append(QtInfoMsg, "mapvale.logtest", QStringLiteral("short"));
    QVERIFY(log.flush());
    QVERIFY(readAll(options.path).startsWith(QByteArray(4000, 'e') + '\n'));
    QVERIFY(readAll(options.path).endsWith(" info mapvale.logtest: short\n"));
    // The earlier run's bytes count towards the size.
    log.append(QtInfoMsg, "mapvale.logtest", numbered(1));
    QVERIFY(log.flush());
    QCOMPARE(lines(readAll(options.path)).size(), 1);
    QCOMPARE(numberOf(lines(readAll(options.path)).at(0)), 1);
    QVERIFY(readAll(options.path + ".1").startsWith(QByteArray(4000, 'e') + '\n'));
}

void LogFileTest::cannotOpen_data()
{
    QTest::addColumn<QString>("name"); // in the temporary folder; empty: no name at all
    // The rows fail for different reasons: no path, a path that is itself a folder, a parent that
    // is a regular file, and a parent folder without write permission.
    QTest::newRow("no name") << QString();
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("under a file") << QStringLiteral("file/mapvale.log");
    QTest::newRow("read-only folder") << QStringLiteral("locked/mapvale.log");
}

void LogFileTest::cannotOpen()
{
    QFETCH(QString, name);
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("folder")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("locked")));
    QFile(path(QStringLiteral("locked"))).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    QFile file(path(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Permission bits do not stop root, so for root this row could not produce the failure it
    // needs.
    if (::geteuid() == 0 && name.startsWith(QLatin1String("locked")))
        QSKIP("root writes into read-only folders");

    LogFile::Options options;
    options.path = name.isEmpty() ? QString() : path(name);
    LogFile log(options);
    QString error;
    QVERIFY(!log.open(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!log.isOpen());
    // Messages for it are dropped quietly, never waited for.
    log.append(QtInfoMsg, "mapvale.logtest", QStringLiteral("nowhere"));
    QFile(path(QStringLiteral("locked")))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void LogFileTest::rotatesAtItsSize_data()
{
    QTest::addColumn<int>("maxFileBytes");
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<int>("records");

    // A record here is 102 bytes, so 19 fit into 2000. Of 200 records, the three-file row keeps
    // two full files and the 10 left over, 48 in all; the one-file row keeps just those 10. Fifty
    // records fill 19, 19 and 12, using three of five files. With a limit of 50 bytes each record
    // gets a file to itself and the last three remain.
    QTest::newRow("three files of 2000 bytes") << 2000 << 3 << 200;
    QTest::newRow("five files, not all used") << 2000 << 5 << 50;
    QTest::newRow("one file") << 2000 << 1 << 200;
    QTest::newRow("records larger than a file") << 50 << 3 << 10;
}

void LogFileTest::rotatesAtItsSize()
{
    QFETCH(int, maxFileBytes);
    QFETCH(int, fileCount);
    QFETCH(int, records);

    LogFile::Options options;
    options.path = path(QStringLiteral("mapvale.log"));
    options.maxFileBytes = maxFileBytes;
    options.fileCount = fileCount;
    // Measured from a sample instead of written as a number; time stamp and record number have
    // fixed widths, so the other records are equally long.
    const int recordBytes = LogFile::formatRecord(QDateTime::currentDateTimeUtc(), QtInfoMsg,
                                                  "mapvale.logtest", numbered(0))
                                .size();
    {
        LogFile log(options);
        QVERIFY(log.open());
        // In the row of 200 the last flush comes at record 196. Records 197 to 199 are waited for
        // by nothing but the end of the scope, so this also checks that destroying the log file
        // writes out what is still queued.
        for (int n = 0; n < records; ++n) {
            log.append(QtInfoMsg, "mapvale.logtest", numbered(n));
            if (n % 7 == 0)
                QVERIFY(log.flush()); // batches of several sizes
        }
    }

    // The files, oldest first; none beyond the count.
    QStringList files;
    // The current file counts towards fileCount, so the highest suffix is fileCount - 1, and a
    // higher suffix means an older file. With one file the loop does not run and even ".1" must
    // not exist.
    for (int n = fileCount - 1; n >= 1; --n) {
        if (QFile::exists(options.path + '.' + QString::number(n)))
            files << options.path + '.' + QString::number(n);
    }
    files << options.path;
    QVERIFY(!QFile::exists(options.path + '.' + QString::number(fileCount)));
    // At least one, since a record larger than the limit is still written whole, into a file of
    // its own.
    const int perFile = qMax(1, maxFileBytes / recordBytes);
    QCOMPARE(files.size(), qMin(fileCount, (records + perFile - 1) / perFile));

    // Each file as full as its size allows, the records in order and none missing
    // from the oldest kept to the last.
    QList<int> kept;
    for (const QString &file : qAsConst(files)) {
        const QStringList written = lines(readAll(file));
        QVERIFY(!written.isEmpty());
        QVERIFY2(QFileInfo(file).size() <= qMax(maxFileBytes, recordBytes), qPrintable(file));
        if (file != options.path)
            QCOMPARE(written.size(), perFile);
        for (const QString &line : written)
            kept << numberOf(line);
    }
    QCOMPARE(kept.last(), records - 1);
    for (int i = 1; i < kept.size(); ++i)
        QCOMPARE(kept.at(i), kept.at(i - 1) + 1);
    // A remainder of zero means that the last file is exactly full, not empty, so it counts as
    // perFile. The outer minimum covers rows where nothing was discarded.
    QCOMPARE(kept.size(),
             qMin(records, (fileCount - 1) * perFile
                               + (records % perFile == 0 ? perFile : records % perFile)));
}

void LogFileTest::manyThreadsLogAtOnce()
{
    constexpr int Threads = 8;
    constexpr int PerThread = 1500;
    LogFile::Options options;
    options.path = path(QStringLiteral("mapvale.log"));
    // Far above the roughly 800 KB that 12000 short records take, so no rotation splits the output
    // and one file holds all of it.
    options.maxFileBytes = 64 * 1024 * 1024;
    options.maxQueuedBytes = 64 * 1024 * 1024; // nothing left out here
    {
        LogFile log(options);
        QVERIFY(log.open());
        log.install();
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back(QThread::create([t] {
                for (int n = 0; n < PerThread; ++n)
                    qCInfo(lcLogTest).noquote()
                        << QStringLiteral("thread %1 line %2").arg(t).arg(n);
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
    }
    QCOMPARE(terminalLines.load(), Threads * PerThread);

    // Every line once, whole, and each thread's lines in the order it logged them.
    const QStringList written = lines(readAll(options.path));
    QCOMPARE(written.size(), Threads * PerThread);
    // The next line number due from each thread. Lines of different threads may mix freely, but
    // each thread's own must run 0, 1, 2 and so on. Together with the total of 12000 this rules
    // out lost and doubled lines.
    QVector<int> next(Threads, 0);
    // A single digit for the thread is enough while Threads is at most 10.
    static const QRegularExpression text(QStringLiteral("^thread (\\d) line (\\d+)$"));
    for (const QString &line : written) {
        const QRegularExpressionMatch record = recordPattern.match(line);
        QVERIFY2(record.hasMatch(), qPrintable(line));
        const QRegularExpressionMatch match = text.match(record.captured(4));
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int thread = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), next[thread]);
        ++next[thread];
    }
}

void LogFileTest::loggingNeverWaitsForTheDisk()
{
    // The file is a pipe that nobody reads until the end: the writer soon waits on
    // it, as it would on a stalled disk, while the messages keep coming.
    const QString pipe = path(QStringLiteral("pipe.log"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The reading end is opened first and without blocking: opening a pipe for writing waits for a
    // reader or fails without one, and a blocking open here would in turn wait for a writer.
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    constexpr int Count = 20000;
    QByteArray received;
    LogFile::Options options;
    options.path = pipe;
    options.maxFileBytes = 1024; // a pipe is never moved aside
    options.maxQueuedBytes = 64 * 1024;
    auto log = std::make_unique<LogFile>(options);
    std::thread drain;
    const auto readToTheEnd = [&] {
        ::fcntl(reader, F_SETFL, 0); // blocking reads from now on
        // read() returns 0 once the last writing end is closed, so this thread ends only after the
        // log file has let go of the pipe. The main thread touches the received bytes after
        // join(), so they need no lock.
        drain = std::thread([&] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
                received.append(buffer, int(n));
        });
    };
    // Also when a check fails: the writer can only end once the pipe is read.
    const auto finish = qScopeGuard([&] {
        // After a normal run the log is gone and the thread joined, leaving just the descriptor to
        // close. After a failed check the order matters: start reading, then destroy the log,
        // whose writer may be stuck on the full pipe, then join, as destroying a joinable
        // std::thread ends the program.
        if (log) {
            if (!drain.joinable())
                readToTheEnd();
            log.reset();
        }
        if (drain.joinable())
            drain.join();
        ::close(reader);
    });
    QVERIFY(log->open());
    log->install();
    // About 2 MB of records against a queue of 64 KiB, so a large part has to be left out while
    // nobody reads.
    for (int n = 0; n < Count; ++n)
        qCInfo(lcLogTest).noquote() << numbered(n);
    // Everything was logged although the writer is stuck.
    QCOMPARE(terminalLines.load(), Count);
    // The flush must give up after its 50 ms and report failure, because the queue cannot empty
    // into a full pipe.
    QVERIFY(!log->flush(50));

    readToTheEnd();
    QVERIFY(log->flush(30000));
    // Must come before join(): while the log file holds the pipe open, the reading thread keeps
    // waiting for more.
    log.reset(); // closes the pipe: the reader sees its end
    drain.join();
    QCOMPARE(QFileInfo(pipe).isFile(), false); // still the pipe, nothing beside it
    QVERIFY(!QFile::exists(pipe + ".1"));

    // The lines that fitted, in order, and a count of those left out.
    int kept = 0;
    qint64 leftOut = 0;
    // Starts at -1, so record 0 is accepted while an unreadable line, for which numberOf() also
    // gives -1, fails the comparison. Gaps are allowed here, since left-out records are missing
    // from the sequence.
    int last = -1;
    static const QRegularExpression marker(
        QStringLiteral("^(\\d+) log lines were left out: they came faster than the log file "
                       "could take them$"));
    for (const QString &line : lines(received)) {
        const QRegularExpressionMatch record = recordPattern.match(line);
        QVERIFY2(record.hasMatch(), qPrintable(line));
        const QRegularExpressionMatch leftOutMatch = marker.match(record.captured(4));
        if (leftOutMatch.hasMatch()) {
            QCOMPARE(record.captured(2), QStringLiteral("warning"));
            // Added up because the count may be spread over several such records, one for each
            // stretch of lines left out.
            leftOut += leftOutMatch.captured(1).toLongLong();
            continue;
        }
        const int n = numberOf(record.captured(4));
        QVERIFY2(n > last, qPrintable(line));
        last = n;
        ++kept;
    }
    QVERIFY(leftOut > 0);
    QVERIFY(kept > 0);
    // Each of the 20000 messages is either in the file or in a count, so none disappears without a
    // trace.
    QCOMPARE(kept + leftOut, qint64(Count));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(LogFileTest)
#include "tst_LogFile.moc"
