#pragma once

#include "download/CardWriter.h"
#include "download/DownloadEngine.h"
#include "model/FileDetails.h"
#include "net/CancelToken.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVector>

#include <memory>

// Chart files fetched onto a card folder by the application's download engine, as
// a product's worker drives it (each file once the one before is done, the next
// file's first slices overlapping the end of a file), without the store's requests;
// every signal of every file is recorded. Lives on the test's thread.
class FileRun : public QObject
{
    Q_OBJECT

public:
    // Each file goes to `relativePaths` (below `cardFolder`), in order.
    FileRun(const QString &cardFolder, const QVector<FileDetails> &files,
            const QStringList &relativePaths, int window = 1, int stallMs = 60000);
    ~FileRun() override;

    void setStageHook(CardWriter::StageHook hook) { engine->setStageHook(std::move(hook)); }
    void start();
    // Waits until every file is done or one has failed; false on a time-out.
    bool waitForEnd(int timeoutMs = 60000);
    bool run(int timeoutMs = 60000)
    {
        start();
        return waitForEnd(timeoutMs);
    }
    // The run's stop, as the owner of a product gives it.
    void stop() { token->cancel(); }

    bool ended = false;
    bool succeeded = false; // every file verified
    bool failed = false; // a file ended without success (a stop included)
    int signalCount = 0; // success and failure signals of every file
    QStringList errors; // "eWrite", "eSha1", "eOpenFile", "eNetwork: <reason>"
    QList<QPair<qint64, QString>> progress;
    qint64 elapsedMs = 0;

    QNetworkAccessManager manager;
    CancelToken::Pointer token = CancelToken::make();
    std::unique_ptr<DownloadEngine> engine;

private:
    void startFile(int index);

    QVector<FileDetails> m_files;
    QElapsedTimer m_clock;
};
