#pragma once

#include "model/ProductDetails.h"

#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QNetworkCookieJar>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class TimingLog;
class Uploader;

// Sends every file of one product to the stamping server, one file at a time, and
// reports overall progress, each file sent, errors and the end of the product.
//
// The worker lives on the GUI thread. Each file is transferred by an Uploader whose
// upload() runs as a task on the global thread pool, so the GUI thread never waits
// for a transfer; the uploader's signals arrive queued, in the order they were
// emitted. A file starts only when the previous file's task has ended, and
// `finished` is emitted once, when no task runs any more.
//
// After start() the first file is sent at once; every `uploaded(index)` asks the
// owner to call doUpload() for the next one, which emits `finished` when none is
// left. An error ends the product at once (`reportError`, then `finished`); the
// remaining files are not sent. cancel() aborts the file in flight. The cookies
// the server sets during a file reach the shared cookie store when its task ends.
class ProductUpload : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Running, // files are still being sent
        Sent, // every file is on the server
        Failed, // a file could not be sent
        Cancelled, // cancel() stopped the product
    };

    ProductUpload(QPointer<QNetworkCookieJar> cookieJar, QString baseUrl, product_ptr product);
    // Cancels a transfer still running and waits for its task to end.
    ~ProductUpload() override;

    Outcome outcome() const { return m_outcome; }
    int count() const { return m_count; }

signals:
    void finished(int count);
    void uploaded(int index);
    void reportProgress(double value, QString text);
    void reportError(QString title, QString message);
    void statusChanged(int index, QString status);
    void canceled();
    void nextUpload();

public slots:
    void start();
    void doUpload();
    void cancel();

private slots:
    void statusChange(int index, QString status);
    void calculateProgress(int index, qlonglong bytesSent, qlonglong bytesTotal);
    void completed(int index);
    void error(int index, QString error);

private:
    // The task of one file, on a pool thread.
    static void uploadFile(Uploader *uploader, int index);
    void taskEnded();
    // Emits `finished` now, or when the running task has ended.
    void finish();

    const QString m_baseUrl;
    Uploader *m_uploader = nullptr;
    const QString m_sku;
    const QString m_productFolder;
    const double m_totalSize;
    const QPointer<QNetworkCookieJar> m_cookieJar;
    int m_count = 0;
    QList<int> m_pending;
    QList<QFileInfo> m_files;
    bool m_running = true;
    double m_bytesDone = 0.0;

    Outcome m_outcome = Outcome::Running;
    QFutureWatcher<void> m_watcher;
    std::unique_ptr<TimingLog> m_fileTiming; // from a file's start to its task's end
    int m_countedIndex = -1; // the file whose bytes are in m_bytesDone already
    bool m_nextRequested = false; // doUpload() came while a task still ran
    bool m_finishRequested = false; // finish() came while a task still ran
    bool m_finishedEmitted = false;
};
