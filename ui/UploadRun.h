#pragma once

#include "DialogDistributorProduct.h"
#include "MessageBoxes.h"

#include "model/ProductDetails.h"
#include "model/UserDetails.h"
#include "net/CancelToken.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class ProductFolderReader;
class QThread;
class QWidget;
class UploadEngine;

// One upload run of distributor mode, as the window sees it. start() collects the
// product folders of the upload folder (on the calling thread, so that a folder with
// problems starts nothing), then hands the run to an UploadEngine on a worker thread
// of its own and follows it through signals: the progress row, the status line, the
// boxes, the product form (the run's one step on this thread, shown without a
// nested event loop) and the end. Nothing here waits for the worker: its thread
// ends through signals and deletes itself and the engine once it has.
//
// The run shows nothing itself: boxes, the status line and the progress row reach
// its owner through signals, in the order the user is to see them; the product form
// is made here, with the form parent as its parent.
class UploadRun : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle, // no run
        Running, // product folders are being handled
        Stopping // asked to stop: what is in flight is aborted, no further step starts
    };
    Q_ENUM(State)

    explicit UploadRun(QVector<user_ptr> users, QObject *parent = nullptr);
    // A run still going is stopped, and its worker thread waited for (it ends within a
    // moment: the stop aborts what it waits for).
    ~UploadRun() override;

    State state() const { return m_state; }
    bool isActive() const { return m_state != State::Idle; }
    // Whether the worker thread of the last run still exists (it goes by itself
    // shortly after the run's end).
    bool hasWorkerThread() const { return !m_lastThread.isNull(); }

    // The parent of the product form (the window), or none.
    void setFormParent(QWidget *parent) { m_formParent = parent; }
    // The boxes that show what the run tells: the product form opens only once the
    // boxes before it are closed, as the user is to read them first.
    void setMessageBoxes(MessageBoxes *boxes) { m_boxes = boxes; }
    // The product form while it is open, else null.
    DialogDistributorProduct *form() const { return m_form; }
    // How many file bodies may be in flight at once (1 or 2) in the runs started later.
    void setBodiesInFlight(int bodies) { m_bodiesInFlight = bodies; }

    // Starts a run over the product folders of `uploadFolder`. False, and nothing
    // starts, while a run is active or when the folder has problems (told through
    // problem() first).
    bool start(const QString &uploadFolder);
    // Asks the run to stop, as closing the window does: the request or the files in
    // flight are aborted, an open product form closes, no further product starts,
    // and finished() follows without the summary.
    void stop();

signals:
    // A product's files start: the progress row is to be shown for `totalBytes`.
    void productStarted(qint64 totalBytes);
    // The progress row's value (per cent, not yet truncated) and text.
    void progressChanged(double value, QString text);
    // A box for the user (the message table's box); the body is ready to show.
    void message(QString title, QString body);
    // A critical box for the user; `text` names local files and folders.
    void problem(QString title, QString text);
    // The status line under the folder: the product in hand, or empty.
    void statusChanged(QString text);
    // The product form opened (for tests and the window's own use).
    void formOpened(DialogDistributorProduct *form);
    // The run is over; the state is Idle again. The summary of a completed run
    // (message()) follows right after.
    void finished();

private:
    void showForm(const product_ptr &product);
    void openWaitingForm();
    void closeForm();
    void engineFinished(bool completed, const QString &title, const QString &summary);
    void adoptUser(const user_ptr &updated);
    // Lets the engine's thread end by itself; it deletes itself and the engine.
    void releaseWorker();
    UserDetails &user() const { return *m_users.at(0); }

    QVector<user_ptr> m_users;
    QPointer<QWidget> m_formParent;
    QPointer<MessageBoxes> m_boxes;
    product_ptr m_waitingForm; // asked for while boxes were open
    State m_state = State::Idle;
    int m_bodiesInFlight = 2;
    // The collection document read last: a single product folder read later still
    // finds its Feature there.
    QJsonDocument m_collectionDocument;
    CancelToken::Pointer m_token;
    UploadEngine *m_engine = nullptr;
    QThread *m_thread = nullptr;
    QPointer<QThread> m_lastThread;
    QPointer<DialogDistributorProduct> m_form;
};
