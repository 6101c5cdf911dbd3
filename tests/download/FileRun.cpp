/*
 * Runs a list of files through one DownloadEngine in sequence and records what each Downloader
 * signals. start() begins file 0; each success queues the next index on the event loop, until the
 * last success or the first failure sets `ended`. waitForEnd() watches that flag while it keeps
 * events running, so the recorded fields are meant to be read after it returns.
 */
#include "FileRun.h"

#include "download/Downloader.h"

#include <QTest>

namespace {
const QByteArray Agent = "QuillfinMapvaleWIN/2.430 test-agent";
} // namespace

// `manager` and `token` are declared before `engine` in the class, so both exist when the engine
// is built from them.
FileRun::FileRun(const QString &cardFolder, const QVector<FileDetails> &files,
                 const QStringList &relativePaths, int window, int stallMs)
    : engine(std::make_unique<DownloadEngine>(manager, cardFolder, token))
    , m_files(files)
{
    engine->setUserAgent(Agent);
    engine->setWindow(window);
    engine->setStallTimeout(stallMs);
    engine->setFiles(files, relativePaths);
}

FileRun::~FileRun()
{
    // The engine's requests go before the manager.
    engine.reset();
}

void FileRun::start()
{
    m_clock.start();
    startFile(0);
}

void FileRun::startFile(int index)
{
    Downloader *downloader = engine->downloader(index);
    connect(downloader, &Downloader::progressChanged, this, [this](double bytes, QString text) {
        progress.append({qint64(bytes), text});
    });
    connect(downloader, &Downloader::downloadSuccessful, this, [this, index, downloader] {
        ++signalCount;
        // This slot runs inside the downloader's own signal, so the object may go only once
        // control is back in the event loop.
        downloader->deleteLater();
        if (index + 1 < m_files.size()) {
            // As the window does: the next file from a fresh event.
            QMetaObject::invokeMethod(
                this, [this, index] { startFile(index + 1); }, Qt::QueuedConnection);
            return;
        }
        succeeded = true;
        ended = true;
        elapsedMs = m_clock.elapsed();
    });
    connect(downloader, &Downloader::downloadUnsuccessful, this, [this] {
        ++signalCount;
        failed = true;
        ended = true;
        elapsedMs = m_clock.elapsed();
    });
    connect(downloader, &Downloader::eWrite, this, [this] { errors.append("eWrite"); });
    connect(downloader, &Downloader::eSha1, this, [this] { errors.append("eSha1"); });
    connect(downloader, &Downloader::eOpenFile, this, [this] { errors.append("eOpenFile"); });
    connect(downloader, &Downloader::eNetwork, this,
            [this](QString, QString reason) { errors.append("eNetwork: " + reason); });
    downloader->downloadProduct();
}

bool FileRun::waitForEnd(int timeoutMs)
{
    // qWaitFor processes events while it polls; a plain sleep would hold back the queued
    // startFile().
    if (!QTest::qWaitFor([this] { return ended; }, timeoutMs))
        return false;
    // Signals that may still be on their way (a second end would be a fault).
    QTest::qWait(20);
    return true;
}
