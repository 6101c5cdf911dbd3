#include "UploadEngine.h"

#include "ProductFolderReader.h"
#include "ProductUpload.h"
#include "UploadLog.h"

#include "download/Message.h"
#include "net/Connections.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <boost/make_shared.hpp>

UploadEngine::UploadEngine(const UserDetails &user, QJsonDocument collection, QStringList folders,
                           CancelToken::Pointer token, QObject *parent)
    : QObject(parent)
    , m_user(boost::make_shared<UserDetails>(user))
    , m_collection(std::move(collection))
    , m_pendingFolders(std::move(folders))
    , m_token(std::move(token))
{
    // The run needs none of the catalogue; the copy shares no product with the window.
    m_user->products.clear();
}

UploadEngine::~UploadEngine()
{
    // The files first: their transfers belong to the manager, whose cookie store is
    // the client's.
    delete m_sender;
    m_sender = nullptr;
    for (std::unique_ptr<QNetworkAccessManager> &manager : m_fileManagers)
        manager.reset();
    m_client.reset();
}

void UploadEngine::registerTypes()
{
    qRegisterMetaType<product_ptr>("product_ptr");
    qRegisterMetaType<user_ptr>("user_ptr");
}

void UploadEngine::start()
{
    if (m_state != State::Idle)
        return;
    m_state = State::Working;
    // Made here, on the worker thread, where its requests run and wait.
    m_client = std::make_unique<Connections>(QVector<user_ptr> {m_user});
    m_client->setCancelToken(m_token);
    // What the client tells quotes the servers: shown as written.
    connect(m_client.get(), &Connections::displayMsg, this,
            [this](const QString &title, const QString &body) {
                emit message(title, Message::plain(body));
            });
    // The files' connections open while the first requests are answered: the first
    // file's question and the first bodies then find their handshakes done.
    const QUrl stamp(user().uploadApiUrl);
    for (std::unique_ptr<QNetworkAccessManager> &manager : m_fileManagers) {
        manager = std::make_unique<QNetworkAccessManager>();
        if (stamp.scheme() == QLatin1String("https"))
            manager->connectToHostEncrypted(stamp.host(), quint16(stamp.port(443)));
        else if (stamp.scheme() == QLatin1String("http"))
            manager->connectToHost(stamp.host(), quint16(stamp.port(80)));
    }
    // Queued to this thread: a request waiting then ends through the token itself,
    // and the step after it sees the stop.
    connect(m_token.get(), &CancelToken::cancelled, this, &UploadEngine::stopNow);
    if (stopped()) {
        end(false);
        return;
    }
    scheduleNextProduct();
}

int UploadEngine::request(const std::function<int()> &send)
{
    m_inRequest = true;
    const int result = send();
    m_inRequest = false;
    return result;
}

void UploadEngine::scheduleNextProduct()
{
    // A step of its own: the signals of the product that ended are handled first.
    QMetaObject::invokeMethod(this, &UploadEngine::nextProduct, Qt::QueuedConnection);
}

void UploadEngine::stopNow()
{
    if (m_state == State::Done || m_state == State::Idle)
        return;
    if (m_inRequest)
        return; // the token ends the request; the step after it ends the run
    if (m_sender) {
        m_sender->cancel(); // productSent() ends the run
        return;
    }
    end(false);
}

void UploadEngine::nextProduct()
{
    if (m_state != State::Working)
        return;
    if (stopped()) {
        end(false);
        return;
    }
    if (m_pendingFolders.isEmpty()) {
        end(true);
        return;
    }

    const QString folder = m_pendingFolders.takeFirst();
    m_productName = QFileInfo(folder).baseName();
    ProductFolderReader reader(m_collection);
    m_record = reader.readProductFolder(folder);
    for (const QString &text : reader.takeProblems())
        emit problem(ProductFolderReader::problemsTitle(), text);
    if (!m_record) {
        m_summary.add(m_productName, UploadSummary::Outcome::Failed,
                      tr("not a product folder that can be uploaded"));
        scheduleNextProduct();
        return;
    }

    // A reply that carries no status counts as success for this request, but
    // authorises nothing: only an answer hands out the SKU prefix for this product.
    // An empty prefix is a valid one (the SKU is then the bare layer id).
    const int authorised = request([this] {
        return m_client->requestUploadAuthentication(Connections::tokenDocument(user()));
    });
    if (stopped()) {
        end(false);
        return;
    }
    if (authorised != 0 || !m_client->uploadAuthorised()) {
        explainFailedRequest(QString());
        end(false); // the user has been told; no product starts without authorisation
        return;
    }
    emitUserUpdated();
    m_record->properties.skuPrefix = user().skuPrefix;

    const SkuCheck skuCheck = checkUploadedEarlier();
    if (stopped()) {
        end(false);
        return;
    }
    if (skuCheck == SkuCheck::Taken) {
        emit statusChanged(tr("%1: uploaded earlier.").arg(m_productName));
        m_summary.add(m_productName, UploadSummary::Outcome::UploadedEarlier);
        scheduleNextProduct();
        return;
    }
    if (skuCheck == SkuCheck::Failed) {
        // Not known to be on the server: not passed over as uploaded, but failed.
        m_summary.add(m_productName, UploadSummary::Outcome::Failed,
                      explainFailedRequest(tr("the SKU check")));
        scheduleNextProduct();
        return;
    }
    if (!m_record->properties.isComplete()) {
        m_state = State::WaitingForForm;
        emit formRequested(boost::make_shared<ProductDetails>(*m_record));
        return;
    }
    startSending();
}

UploadEngine::SkuCheck UploadEngine::checkUploadedEarlier()
{
    if (!m_record->properties.isComplete())
        return SkuCheck::Free;
    // The server answers 409 for a SKU it holds; any other failure says nothing
    // about the SKU.
    const int result = request([this] { return m_client->checkSku(m_record, false); });
    if (result == 0)
        return SkuCheck::Free;
    return result == QNetworkReply::ContentConflictError ? SkuCheck::Taken : SkuCheck::Failed;
}

QString UploadEngine::explainFailedRequest(const QString &what)
{
    const Connections::Failure &failure = m_client->lastFailure();
    // A request that told the user itself needs no second message.
    if (!failure.shown) {
        const Message texts;
        emit message(texts.text(&Message::ERROR_TITLE), texts.E_NO_ANSWER(m_productName));
    }
    if (failure.shown && !failure.text.isEmpty())
        return tr("%1 failed: %2").arg(what, failure.text);
    return tr("%1 got no answer").arg(what);
}

// ---- The product form ----

void UploadEngine::checkFormSku(product_ptr edited)
{
    if (m_state != State::WaitingForForm || m_inRequest || !edited)
        return;
    edited->properties.skuPrefix = user().skuPrefix;
    // The client shows why a SKU cannot be used; the form then stays open for a change.
    const int result = request([&] { return m_client->checkSku(edited, true); });
    if (stopped()) {
        end(false);
        return;
    }
    if (m_formAnswered) {
        formClosed(m_formAccepted, m_formEdited); // closed while the check ran
        return;
    }
    emit formSkuChecked(result == 0);
}

void UploadEngine::answerForm(bool accepted, product_ptr edited)
{
    if (m_state != State::WaitingForForm)
        return;
    if (m_inRequest) {
        // The form's SKU check is still waiting: the answer is taken after it.
        m_formAnswered = true;
        m_formAccepted = accepted;
        m_formEdited = edited;
        return;
    }
    formClosed(accepted, edited);
}

void UploadEngine::formClosed(bool accepted, const product_ptr &edited)
{
    m_formAnswered = false;
    m_formEdited.reset();
    m_state = State::Working;
    if (stopped()) {
        end(false);
        return;
    }
    if (!accepted || !edited) {
        m_summary.add(m_productName, UploadSummary::Outcome::Skipped,
                      tr("the product form was cancelled"));
        scheduleNextProduct();
        return;
    }
    const QString skuPrefix = m_record->properties.skuPrefix;
    m_record->properties = edited->properties;
    m_record->properties.skuPrefix = skuPrefix;
    startSending();
}

// ---- The files ----

void UploadEngine::startSending()
{
    emit statusChanged(tr("Uploading product in %1").arg(m_productName));
    if (m_progressShown)
        emit progressChanged(0, Message().text(&Message::CALCULATING_NEXT_UPLOAD));
    m_progressShown = true;
    emit productStarted(qint64(m_record->totalSize));

    // The session's cookie store, created by the first authorisation, goes with
    // every file request; the manager does not own it.
    QNetworkCookieJar *jar = m_client->cookieJar();
    for (std::unique_ptr<QNetworkAccessManager> &manager : m_fileManagers) {
        if (jar && manager->cookieJar() != jar) {
            manager->setCookieJar(jar);
            jar->setParent(nullptr);
        }
    }
    m_sender = new ProductUpload(m_client->cookieJar(), user().uploadApiUrl, m_record, this);
    m_sender->setNetworkAccessManagers(m_fileManagers[0].get(), m_fileManagers[1].get());
    m_sender->setBodiesInFlight(m_bodiesInFlight);
    connect(m_sender, &ProductUpload::reportProgress, this, &UploadEngine::progressChanged);
    // The error texts come from the server or name local files: shown as written.
    connect(m_sender, &ProductUpload::reportError, this,
            [this](const QString &title, const QString &text) {
                emit message(title, Message::plain(text));
            });
    // Handled as a step of its own, after the signal that ended the product.
    connect(m_sender, &ProductUpload::finished, this, &UploadEngine::productSent,
            Qt::QueuedConnection);
    m_sender->start();
}

void UploadEngine::productSent()
{
    ProductUpload *sender = m_sender;
    if (!sender || m_state != State::Working)
        return;
    m_sender = nullptr;
    sender->disconnect(this);
    sender->deleteLater();
    // A server that took one body at a time does so for the next product too.
    m_bodiesInFlight = sender->bodiesInFlight();
    const ProductUpload::Outcome outcome = sender->outcome();
    if (stopped() || outcome == ProductUpload::Outcome::Cancelled) {
        end(false);
        return;
    }
    if (outcome != ProductUpload::Outcome::Sent) {
        // Not every file reached the server: the product is neither activated nor created.
        m_summary.add(
            m_productName, UploadSummary::Outcome::Failed,
            tr("file %1 was not sent: %2").arg(sender->errorFileName(), sender->errorText()));
        emit statusChanged(QString());
        scheduleNextProduct();
        return;
    }
    publish();
}

void UploadEngine::publish()
{
    const int activated = request([this] {
        return m_client->CreateDistributorProducts(
            Connections::productDocument(user(), *m_record, true), true);
    });
    if (stopped()) {
        end(false);
        return;
    }
    if (activated != 0) {
        // Not activated: the summary must not pass over it.
        m_summary.add(m_productName, UploadSummary::Outcome::Failed,
                      explainFailedRequest(tr("the activation")));
        emit statusChanged(QString());
        scheduleNextProduct();
        return;
    }
    const int signedIn = request([this] { return m_client->login(user().credentials); });
    if (stopped()) {
        end(false);
        return;
    }
    if (signedIn != 0) {
        const QString text = tr("Connection to %1 has failed!").arg(user().storeApiUrl);
        emit problem(tr("Quillfin Distributor\u2122"), text);
        m_summary.add(m_productName, UploadSummary::Outcome::Failed,
                      tr("activated, but not created in the store: %1").arg(text));
        emit statusChanged(QString());
        scheduleNextProduct();
        return;
    }
    emitUserUpdated();
    const int created = request([this] {
        return m_client->CreateDistributorProducts(
            Connections::productDocument(user(), *m_record, false), false);
    });
    if (stopped()) {
        end(false);
        return;
    }
    if (created != 0) {
        m_summary.add(m_productName, UploadSummary::Outcome::Failed,
                      explainFailedRequest(tr("activated, but the store creation")));
    } else {
        m_summary.add(m_productName, UploadSummary::Outcome::Uploaded);
        qCDebug(lcUpload).noquote()
            << "Uploaded: "
                   + QStringLiteral("%1;count = %2")
                         .arg(m_record->properties.sku())
                         .arg(m_summary.count(UploadSummary::Outcome::Uploaded));
    }
    emit statusChanged(QString());
    scheduleNextProduct();
}

void UploadEngine::emitUserUpdated()
{
    emit userUpdated(boost::make_shared<UserDetails>(user()));
}

void UploadEngine::end(bool completed)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    if (m_sender) {
        m_sender->disconnect(this);
        m_sender->cancel();
        m_sender->deleteLater();
        m_sender = nullptr;
    }
    emit finished(completed, completed ? UploadSummary::title() : QString(),
                  completed ? m_summary.text() : QString());
}
