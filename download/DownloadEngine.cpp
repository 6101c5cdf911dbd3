/*
 * Joins the network scheduler and the card writer for one product. A file's position in the list
 * is its index on both sides, which is how their signals are matched to a Downloader. setFiles()
 * has to run before downloader(), which looks up the task by that index.
 */
#include "DownloadEngine.h"

#include "Downloader.h"

#include "common/QueuedCall.h"

#include <QDir>

DownloadEngine::DownloadEngine(QNetworkAccessManager &manager, const QString &cardFolder,
                               CancelToken::Pointer cancel, QObject *parent)
    : QObject(parent)
    , m_cancel(std::move(cancel))
    , m_scheduler(manager)
    , m_writer(new CardWriter(QDir::cleanPath(cardFolder) + QLatin1Char('/'), m_cancel))
{
    m_writerThread.setObjectName(QStringLiteral("card writer"));
    // The writer is created without a parent because Qt does not move an object that has one to
    // another thread. It is deleted when the thread finishes instead.
    m_writer->moveToThread(&m_writerThread);
    connect(&m_writerThread, &QThread::finished, m_writer, &QObject::deleteLater);
    m_writerThread.start();
}

DownloadEngine::~DownloadEngine()
{
    // Every request ends first, then the writer, after what it was doing.
    m_scheduler.stop();
    m_writerThread.quit();
    m_writerThread.wait();
}

void DownloadEngine::setStageHook(CardWriter::StageHook hook)
{
    CardWriter *writer = m_writer;
    queueCall(writer, [writer, hook] { writer->setStageHook(hook); });
}

void DownloadEngine::setFiles(const QVector<FileDetails> &files, const QStringList &relativePaths)
{
    QVector<SliceScheduler::Source> sources;
    m_tasks.clear();
    for (int i = 0; i < files.size(); ++i) {
        const FileDetails &file = files.at(i);
        sources.append({file.name, file.url, file.size});
        CardWriter::Task task;
        task.index = i;
        task.name = file.name;
        // value() gives an empty path when the list is shorter than the files.
        task.relativePath = relativePaths.value(i);
        task.size = file.size;
        task.sha1 = file.sha1;
        m_tasks.append(task);
    }
    m_scheduler.setFiles(sources);
}

Downloader *DownloadEngine::downloader(int index)
{
    return new Downloader(m_tasks.at(index), m_scheduler, *m_writer, m_cancel, this);
}
