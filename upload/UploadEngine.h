#pragma once

#include "UploadSummary.h"

#include "model/ProductDetails.h"
#include "model/UserDetails.h"
#include "net/CancelToken.h"

#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Connections;
class ProductUpload;
class QNetworkAccessManager;

// One upload run of distributor mode, on a worker thread of its own: the product
// folders one after the other. For each: read the folder; have the stamping server
// authorise the upload and hand out the SKU prefix; skip a SKU it holds already;
// have the user complete the properties in the product form when needed; send the
// files (ProductUpload); activate the product on the stamping server, sign in
// again and create it in the store. The run ends with a summary of every product.
//
// The engine keeps its state in members and reacts to signals. Its requests to the
// store and the stamping server go through a client of its own (Connections) and
// are synchronous on the worker thread (the request framework's own wait); the
// files go event-driven, through two network access managers kept for the whole
// run (one for each body side by side), so their connections stay open from file to
// file and product to product. It
// shows nothing: every box, the status line and the progress row reach the window
// through signals, failures as values.
//
// The product form is the run's one step on the GUI thread: formRequested() asks for
// it and the engine waits (a state, not a loop) for answerForm(); the form's "Ok"
// has the SKU checked through checkFormSku(), answered by formSkuChecked().
//
// The stop is the run's cancel token: it ends the request under way at once, the
// files in flight are aborted, and the run ends with finished(false) and no summary.
//
// The engine works on its own copy of the user record; what the servers change in it
// (the authorisation's SKU prefix, a new session) goes back through userUpdated().
class UploadEngine : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Idle, // not started
        Working, // reading, asking the servers, or sending
        WaitingForForm, // the product form is open
        Done, // finished() was emitted
    };

    // `folders` are the product folders to handle, in order; `collection` is the
    // collection document they were checked against (it gives each its Feature).
    UploadEngine(const UserDetails &user, QJsonDocument collection, QStringList folders,
                 CancelToken::Pointer token, QObject *parent = nullptr);
    ~UploadEngine() override;

    State state() const { return m_state; }
    // How many file bodies may be in flight at once (1 or 2; see ProductUpload).
    void setBodiesInFlight(int bodies) { m_bodiesInFlight = bodies; }

    // Registers the types that the engine's queued signals and slots carry.
    static void registerTypes();

public slots:
    // Starts the run (on the worker thread, once it runs there).
    void start();
    // The product form's "Ok": whether the SKU of `edited` is free (formSkuChecked()).
    void checkFormSku(product_ptr edited);
    // The product form closed: accepted with `edited`'s properties, or cancelled.
    void answerForm(bool accepted, product_ptr edited);

signals:
    // A product's files start: the progress row is to be shown for `totalBytes`.
    void productStarted(qint64 totalBytes);
    // The progress row's value (per cent, not yet truncated) and text.
    void progressChanged(double value, QString text);
    // A box for the user; the body is ready to show (outside text escaped).
    void message(QString title, QString body);
    // A critical box for the user; `text` is as written (it names local files).
    void problem(QString title, QString text);
    // The status line under the folder: the product in hand, or empty.
    void statusChanged(QString text);
    // The product form is wanted for `product` (a copy of the engine's record).
    void formRequested(product_ptr product);
    // The answer to checkFormSku(): the SKU is free (the form may close).
    void formSkuChecked(bool free);
    // What the servers changed in the user record (a copy): the authorisation's date,
    // SKU prefix and distributor id, and after signing in again the session.
    void userUpdated(user_ptr user);
    // The run is over: `completed` with the summary's title and text (as written), or
    // not (stopped, or a failed authorisation that the user has been told about).
    void finished(bool completed, QString title, QString summary);

private:
    UserDetails &user() const { return *m_user; }
    bool stopped() const { return m_token->isCancelled(); }
    // Runs one synchronous request of the client; while it waits, the answers that
    // arrive for the engine are kept for after it.
    int request(const std::function<int()> &send);
    void scheduleNextProduct();
    void nextProduct();
    // Whether the stamping server holds the product's SKU.
    enum class SkuCheck { Free, Taken, Failed };
    SkuCheck checkUploadedEarlier();
    // After a failed request: tells the user, unless the request did already; the
    // reason for the summary.
    QString explainFailedRequest(const QString &what);
    void formClosed(bool accepted, const product_ptr &edited);
    void startSending();
    void productSent();
    void publish();
    void stopNow();
    void end(bool completed);
    void emitUserUpdated();

    user_ptr m_user;
    QJsonDocument m_collection;
    QStringList m_pendingFolders;
    CancelToken::Pointer m_token;
    int m_bodiesInFlight = 2;

    State m_state = State::Idle;
    std::unique_ptr<Connections> m_client;
    // The files' managers, one for each of the bodies side by side.
    std::unique_ptr<QNetworkAccessManager> m_fileManagers[2];
    ProductUpload *m_sender = nullptr;
    product_ptr m_record;
    QString m_productName;
    UploadSummary m_summary;
    bool m_inRequest = false;
    bool m_formAnswered = false; // an answer that came while a request waited
    bool m_formAccepted = false;
    product_ptr m_formEdited;
    bool m_progressShown = false;
};

Q_DECLARE_METATYPE(product_ptr)
Q_DECLARE_METATYPE(user_ptr)
