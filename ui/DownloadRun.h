#pragma once

#include "download/CardStatus.h"
#include "download/CardWriter.h"
#include "download/DownloadOutcome.h"
#include "model/ProductDetails.h"
#include "model/UserDetails.h"
#include "net/CancelToken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

class ProductDownload;
class QThread;

// One download run: the chosen products fetched onto the card one after the other,
// each by a ProductDownload worker on a thread of its own. Two zero-delay timers
// pace the run (next file, next product). The run shows nothing itself: it tells
// its owner what to show through signals, and at its end one last word that says
// what happened to each product when anything went wrong.
//
// Threads: the run, its timers and its slots belong to the thread that made it
// (the GUI thread), which never waits for a worker: a stop is the run's cancel
// token, the worker ends through its signals, and its thread ends and goes by
// itself afterwards.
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

    // How the last run ended.
    enum class End {
        None, // no run yet
        Succeeded, // every product is on the card
        Failed, // a failure ended the run
        Cancelled, // the owner stopped it
        EndedWithProblems, // it went through, but a product was skipped
    };
    Q_ENUM(End)

    explicit DownloadRun(QVector<user_ptr> users, QObject *parent = nullptr);
    ~DownloadRun() override;

    State state() const { return m_state; }
    bool isActive() const { return m_state != State::Idle; }
    End lastEnd() const { return m_end; }
    // Whether a product's worker exists (from its start until its end).
    bool hasWorker() const { return m_worker != nullptr; }
    // What became of each product the last run started, in order.
    const QList<ProductOutcome> &outcomes() const { return m_outcomes; }

    // How the card's volume space is asked for before each product.
    void setSpaceQuery(CardStatus::SpaceQuery query) { m_spaceQuery = std::move(query); }
    // A chart file that moves no byte for this long fails.
    void setStallTimeout(int milliseconds) { m_stallTimeoutMs = milliseconds; }
    int stallTimeout() const { return m_stallTimeoutMs; }
    // Steps in at the card writer's stages of every product (tests).
    void setStageHook(CardWriter::StageHook hook) { m_stageHook = std::move(hook); }

    // Fetches `products`, in this order, onto the card in `cardFolder` (the user's
    // cardPath and cardIdentity are the card's), with the plotter's card layout.
    // `freeMB` is the card's free space as last measured. False, and nothing
    // happens, while a run is active or when there is no product.
    bool start(const QList<product_ptr> &products, int mediaLayout, const QString &cardFolder,
               int freeMB);
    // Asks the run to stop, as closing the window does: the request or file in
    // hand ends at once (what was written stays, the next run resumes), no further
    // product starts, and finished() follows without a box; the status line says
    // what was kept.
    void stop();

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
    // A line for the window's status (after a stop: what the card keeps).
    void statusChanged(QString text);
    // The card's volume space, measured before a product.
    void spaceMeasured(int freeMB, int capacityMB);
    // The run is over (done, failed or stopped); the state is Idle again. The last
    // word (message() or statusChanged()) follows right after.
    void finished();

private:
    bool startNextProduct();
    // Measures the card's free space; keeps the last figure when that fails.
    void measureSpace();
    void productEnded(const ProductOutcome &outcome);
    // Ends the run: timers stopped, state Idle, finished(), then the last word.
    void end();
    End endState() const;
    // The box for a run that did not go through as asked.
    QString summary() const;
    QString stoppedText() const;

    QVector<user_ptr> m_users;
    State m_state = State::Idle;
    End m_end = End::None;
    QList<product_ptr> m_queue;
    QList<ProductOutcome> m_outcomes;
    QStringList m_notStarted; // the products the run ended before
    int m_mediaLayout = 0;
    QString m_cardFolder;
    int m_freeMB = 0;
    CardStatus::SpaceQuery m_spaceQuery = &CardStatus::systemSpace;
    int m_stallTimeoutMs = 60 * 1000;
    CardWriter::StageHook m_stageHook;
    CancelToken::Pointer m_cancel;
    ProductDownload *m_worker = nullptr;
    QThread *m_thread = nullptr;
    // Threads of products that have ended and are winding down.
    QList<QPointer<QThread>> m_endingThreads;
    QTimer m_fileTimer;
    QTimer m_nextTimer;
};
