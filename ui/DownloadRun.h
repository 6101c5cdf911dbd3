#pragma once

#include "download/CardStatus.h"
#include "model/ProductDetails.h"
#include "model/UserDetails.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class ProductDownload;
class QThread;

// One download run: the chosen products fetched onto the card one after the other,
// each by a ProductDownload worker on a thread of its own. Two zero-delay timers
// pace the run (next file, next product). The run shows nothing itself: it tells
// its owner what to show through signals, in the order the user is to see it.
//
// Threads: the run, its timers and its slots belong to the thread that made it
// (the GUI thread). A worker belongs to its own thread from the moment it is
// started; the run touches it only through queued calls, its thread-safe stop
// (downloadCanceled()) and, once its thread has ended, its deletion.
class DownloadRun : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle, // no run
        Running, // products are being fetched
        Stopping // asked to stop: the product in hand ends, no further one starts
    };
    Q_ENUM(State)

    explicit DownloadRun(QVector<user_ptr> users, QObject *parent = nullptr);
    ~DownloadRun() override;

    State state() const { return m_state; }
    bool isActive() const { return m_state != State::Idle; }
    // Whether a product's worker exists (from its start until its thread is gone).
    bool hasWorker() const { return m_worker != nullptr; }

    // How the card's volume space is asked for before each product.
    void setSpaceQuery(CardStatus::SpaceQuery query) { m_spaceQuery = std::move(query); }
    // A chart file that moves no byte for this long fails.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }
    int stallTimeout() const { return m_stallTimeoutMs; }

    // Fetches `products`, in this order, onto the card in `cardFolder` (the user's
    // cardPath and cardIdentity are the card's), with the plotter's card layout.
    // `freeMB` is the card's free space as last measured. False, and nothing
    // happens, while a run is active or when there is no product.
    bool start(const QList<product_ptr> &products, int mediaLayout, const QString &cardFolder,
               int freeMB);
    // Asks the run to stop, as closing the window does: the file in flight ends
    // after its current slice (what was written stays, the next run resumes), no
    // further product starts, and finished() follows without a message. A product
    // still busy with its requests is ended after a short grace period.
    void stop();

    // How long stop() lets a product end by itself before ending it.
    static constexpr int StopGraceMs = 5000;

public slots:
    void doDownloadNext();
    void doDownloadFile();
    void itemDownloaded(int index);
    void productDownloaded();
    void cancelledProductDownload();
    void deleteDownloadThread();

signals:
    // A product starts: the progress row is to be shown for `totalBytes`.
    void productStarted(qint64 totalBytes);
    // The progress row's value (per cent, not yet truncated) and text.
    void progressChanged(double value, QString text);
    // A box for the user.
    void message(QString title, QString body);
    // The card's volume space, measured before a product.
    void spaceMeasured(int freeMB, int capacityMB);
    // The run is over (done, failed or stopped); the state is Idle again. A
    // completed run tells its last word (message()) right after.
    void finished();

private:
    bool startNextProduct();
    // Measures the card's free space; keeps the last figure when that fails.
    void measureSpace();
    // Ends the run: timers stopped, state Idle, finished().
    void end();
    // Stops a running product at once and waits for its thread.
    void stopWorker();

    QVector<user_ptr> m_users;
    State m_state = State::Idle;
    QList<product_ptr> m_queue;
    int m_mediaLayout = 0;
    QString m_cardFolder;
    int m_freeMB = 0;
    CardStatus::SpaceQuery m_spaceQuery = &CardStatus::systemSpace;
    int m_stallTimeoutMs = 60 * 1000;
    ProductDownload *m_worker = nullptr;
    QThread *m_thread = nullptr;
    QTimer m_fileTimer;
    QTimer m_nextTimer;
    QTimer m_graceTimer;
};
