#pragma once

#include "model/ProductDetails.h"
#include "model/UserDetails.h"

#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

class Connections;
class ProductFolderReader;
class ProductUpload;
class QThread;
class QWidget;

// One upload run of distributor mode: the product folders of the upload folder,
// one after the other: read the folder, have the stamping server authorise the
// upload, skip a SKU it holds already, complete the properties in the product form
// when needed, send the files through a ProductUpload worker, then activate the
// product and create it in the store; a summary ends the run. Two zero-delay timers
// pace it (next file, next product).
//
// Everything here, the worker and the requests run on the thread that made the run
// (the GUI thread); each product's QThread only announces the worker's start. The
// run shows nothing itself: boxes, the status line and the progress row reach its
// owner through signals, in the order the user is to see them.
class UploadRun : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle, // no run
        Running, // product folders are being handled
        Stopping // asked to stop: the product in hand ends, no further one starts
    };
    Q_ENUM(State)

    // `client` is the signed-in client, shared with the window (its messages are
    // shown by the window); it must outlive the run.
    UploadRun(QVector<user_ptr> users, Connections *client, QObject *parent = nullptr);
    ~UploadRun() override;

    State state() const { return m_state; }
    bool isActive() const { return m_state != State::Idle; }

    // The parent of the product form (the window), or none.
    void setFormParent(QWidget *parent) { m_formParent = parent; }

    // Starts a run over the product folders of `uploadFolder`. False, and nothing
    // starts, while a run is active or when the folder has problems (told through
    // problem() first).
    bool start(const QString &uploadFolder);
    // Asks the run to stop, as closing the window does: the file in flight is
    // cancelled, no further product starts, and finished() follows without the
    // summary.
    void stop();

public slots:
    void doUploadNext();
    void doUploadFile();
    void itemUploaded(int index);
    void deleteUploadThread1();

signals:
    // A product's files start: the progress row is to be shown for `totalBytes`.
    void productStarted(qint64 totalBytes);
    // The progress row's value (per cent, not yet truncated) and text.
    void progressChanged(double value, QString text);
    // A box for the user (the message table's box).
    void message(QString title, QString body);
    // A critical box for the user; `text` names local files and folders.
    void problem(QString title, QString text);
    // The status line under the folder: the product in hand, or empty.
    void statusChanged(QString text);
    // The run is over; the state is Idle again. The summary of a completed run
    // (message()) follows right after.
    void finished();

private:
    bool collectProductFolders(const QString &uploadFolder);
    bool readProductFolder(const QString &path);
    // Tells the reader's problems, each in a critical box.
    void showFolderProblems(ProductFolderReader &reader);
    bool startNextUpload();
    // Whether the stamping server holds the product's SKU already.
    enum class SkuCheck { Free, Taken, Failed };
    SkuCheck checkUploadedEarlier();
    // After a failed request: tells the user, unless the request did already.
    void explainFailedUploadRequest();
    // Notes the product in hand as failed in the run's summary.
    void addUploadFailure();
    void prepareProgressRow();
    // The product's worker and its thread, which only announces the start.
    void startUploadWorker();
    void publishUploadedProduct();
    void end();
    UserDetails &user() const { return *m_users.at(0); }

    QVector<user_ptr> m_users;
    Connections *m_client = nullptr;
    QPointer<QWidget> m_formParent;
    State m_state = State::Idle;
    // The collection document read last: a single product folder read later still
    // finds its Feature there.
    QJsonDocument m_collectionDocument;
    const QString m_cardDirectoryName = QStringLiteral("Shoalmap");
    const QString m_productDataFileName = QStringLiteral("data.ss");
    QStringList m_pendingFolders;
    product_ptr m_uploadRecord;
    QString m_productName; // display name of the product folder being handled
    ProductUpload *m_worker = nullptr;
    QThread *m_thread = nullptr;
    bool m_progressShown = false;
    int m_uploadedCount = 0;
    QString m_summary;
    QString m_failures; // the run's "Failed" lines, kept in the final summary
    QTimer m_fileTimer;
    QTimer m_nextTimer;
};
