#pragma once

#include "CardWriter.h"
#include "SliceScheduler.h"

#include "model/FileDetails.h"
#include "net/CancelToken.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QVector>

class Downloader;
class QNetworkAccessManager;

// The chart files of one product on their way to the card: the network side (one
// SliceScheduler over the given network access manager, so connections stay open
// from file to file and the next file's first slices overlap the end of a file) and
// the card side (one CardWriter on a thread of its own). Each file is fetched by a
// Downloader made by downloader(); the owner starts the next one when it likes.
//
// Lives on the thread of its owner, which must own the network access manager too
// and keep it alive longer than the engine. The writer's thread ends with the
// engine (the destructor waits for it on the owner's thread, which is never the
// GUI thread in the application).
class DownloadEngine : public QObject
{
    Q_OBJECT

public:
    // `cardFolder` is the card's folder: every file lands below it.
    DownloadEngine(QNetworkAccessManager &manager, const QString &cardFolder,
                   CancelToken::Pointer cancel, QObject *parent = nullptr);
    ~DownloadEngine() override;

    void setUserAgent(const QByteArray &agent) { m_scheduler.setUserAgent(agent); }
    void setWindow(int slices) { m_scheduler.setWindow(slices); }
    void setStallTimeout(int milliseconds) { m_scheduler.setStallTimeout(milliseconds); }
    // Steps in at the writer's stages (tests: a slow flush, a card that changes
    // what it holds). Before the first file only.
    void setStageHook(CardWriter::StageHook hook);

    // The product's files, in order, with each one's path below the card.
    void setFiles(const QVector<FileDetails> &files, const QStringList &relativePaths);
    int fileCount() const { return m_tasks.size(); }

    // A new downloader of file `index` (a child of the engine), not started yet.
    Downloader *downloader(int index);

    const SliceScheduler &scheduler() const { return m_scheduler; }

private:
    const CancelToken::Pointer m_cancel;
    SliceScheduler m_scheduler;
    QThread m_writerThread;
    CardWriter *m_writer;
    QVector<CardWriter::Task> m_tasks;
};
