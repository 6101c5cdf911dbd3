#include "UploadRun.h"

#include "download/Message.h"
#include "net/Connections.h"
#include "upload/DialogDistributorProduct.h"
#include "upload/ProductFolderReader.h"
#include "upload/ProductUpload.h"
#include "upload/UploadLog.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QThread>

UploadRun::UploadRun(QVector<user_ptr> users, Connections *client, QObject *parent)
    : QObject(parent)
    , m_users(std::move(users))
    , m_client(client)
{
    connect(&m_fileTimer, &QTimer::timeout, this, &UploadRun::doUploadFile);
    connect(&m_nextTimer, &QTimer::timeout, this, &UploadRun::doUploadNext);
}

UploadRun::~UploadRun()
{
    if (m_worker) {
        m_worker->cancel();
        disconnect(m_worker, nullptr, this, nullptr);
        delete m_worker; // waits for its transfer, which stops within a moment
    }
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

bool UploadRun::start(const QString &uploadFolder)
{
    if (m_state != State::Idle)
        return false;
    m_summary.clear();
    m_failures.clear();
    if (!collectProductFolders(uploadFolder))
        return false;
    m_uploadedCount = 0;
    m_progressShown = false;
    m_state = State::Running;
    m_nextTimer.start(0);
    return true;
}

void UploadRun::stop()
{
    if (m_state != State::Running)
        return;
    m_state = State::Stopping;
    m_pendingFolders.clear();
    if (m_worker)
        m_worker->cancel();
}

bool UploadRun::collectProductFolders(const QString &uploadFolder)
{
    ProductFolderReader reader(m_collectionDocument, m_cardDirectoryName, m_productDataFileName);
    const bool collected = reader.collectProductFolders(uploadFolder, m_pendingFolders);
    showFolderProblems(reader);
    return collected;
}

bool UploadRun::readProductFolder(const QString &path)
{
    ProductFolderReader reader(m_collectionDocument, m_cardDirectoryName, m_productDataFileName);
    const product_ptr record = reader.readProductFolder(path);
    showFolderProblems(reader);
    if (!record)
        return false;
    m_uploadRecord = record;
    return true;
}

void UploadRun::showFolderProblems(ProductFolderReader &reader)
{
    for (const QString &text : reader.takeProblems())
        emit problem(ProductFolderReader::problemsTitle(), text);
}

void UploadRun::doUploadNext()
{
    m_nextTimer.stop();
    if (!startNextUpload())
        end();
}

void UploadRun::end()
{
    m_fileTimer.stop();
    m_nextTimer.stop();
    m_pendingFolders.clear();
    if (m_state == State::Idle)
        return;
    m_state = State::Idle;
    emit finished();
}

bool UploadRun::startNextUpload()
{
    if (m_state != State::Running)
        return false;
    const Message texts;
    if (m_pendingFolders.isEmpty()) {
        if (m_uploadedCount > 0)
            m_summary = tr("\nTotal products uploaded: %1").arg(m_uploadedCount) + m_failures;
        // The summary names folders of the upload folder: shown as written. It comes
        // after the run's end, so that the progress row is gone behind the box.
        end();
        emit message(texts.text(&Message::DOWNLOAD_STATUS),
                     Message::plain(tr("Upload successfully completed: %1").arg(m_summary)));
        return false;
    }

    const QString folder = m_pendingFolders.takeFirst();
    m_productName = QFileInfo(folder).baseName();
    if (!readProductFolder(folder)) {
        m_summary += tr("\nSkipped - %1").arg(m_productName);
        m_nextTimer.start(0);
        return true;
    }
    // A reply that carries no status counts as success for this request, but
    // authorises nothing: only an answer hands out the SKU prefix for this product.
    // An empty prefix is a valid one (the SKU is then the bare layer id).
    const int authorised =
        m_client->requestUploadAuthentication(Connections::tokenDocument(user()));
    if (m_state != State::Running)
        return false;
    if (authorised != 0 || !m_client->uploadAuthorised()) {
        explainFailedUploadRequest();
        return false;
    }
    m_uploadRecord->properties.skuPrefix = user().skuPrefix;

    const SkuCheck skuCheck = checkUploadedEarlier();
    if (m_state != State::Running)
        return false;
    if (skuCheck == SkuCheck::Taken) {
        emit statusChanged(tr("%1: uploaded earlier.").arg(m_productName));
        m_nextTimer.start(0);
        return true;
    }
    if (skuCheck == SkuCheck::Failed) {
        // Not known to be on the server: not skipped as uploaded, but failed.
        explainFailedUploadRequest();
        addUploadFailure();
        m_nextTimer.start(0);
        return true;
    }
    if (!m_uploadRecord->properties.isComplete()
        && !editProductProperties(m_formParent, m_uploadRecord, m_client)) {
        m_summary += tr("\nSkipped - %1").arg(m_productName);
        m_nextTimer.start(0);
        return true;
    }
    if (m_state != State::Running)
        return false;

    emit statusChanged(tr("Uploading product in %1").arg(m_productName));
    prepareProgressRow();
    startUploadWorker();
    return true;
}

void UploadRun::startUploadWorker()
{
    m_thread = new QThread(this);
    m_worker = new ProductUpload(m_client->cookieJar(), user().uploadApiUrl, m_uploadRecord);
    // Owned by the run too, so a run destroyed mid-transfer stops it first.
    m_worker->setParent(this);
    // The thread only announces the start; it ends right after.
    connect(m_thread, &QThread::started, m_worker, &ProductUpload::start);
    connect(m_thread, &QThread::started, m_thread, &QThread::quit, Qt::DirectConnection);
    // The error texts come from the server or name local files: shown as written.
    connect(m_worker, &ProductUpload::reportError, this,
            [this](QString title, QString body) { emit message(title, Message::plain(body)); });
    connect(m_worker, &ProductUpload::reportProgress, this, &UploadRun::progressChanged);
    connect(m_worker, &ProductUpload::uploaded, this, &UploadRun::itemUploaded);
    connect(m_worker, &ProductUpload::finished, this, &UploadRun::deleteUploadThread1);
    m_thread->start(QThread::InheritPriority);
}

UploadRun::SkuCheck UploadRun::checkUploadedEarlier()
{
    if (!m_uploadRecord->properties.isComplete())
        return SkuCheck::Free;
    // The server answers 409 for a SKU it holds; any other failure says nothing
    // about the SKU.
    const int result = m_client->checkSku(m_uploadRecord, false);
    if (result == 0)
        return SkuCheck::Free;
    return result == QNetworkReply::ContentConflictError ? SkuCheck::Taken : SkuCheck::Failed;
}

void UploadRun::explainFailedUploadRequest()
{
    // A request that told the user itself needs no second message.
    if (m_client->lastFailure().shown)
        return;
    const Message texts;
    emit message(texts.text(&Message::ERROR_TITLE), texts.E_NO_ANSWER(m_productName));
}

void UploadRun::addUploadFailure()
{
    const QString line = tr("\nFailed - %1").arg(m_productName);
    m_summary += line;
    m_failures += line;
}

void UploadRun::prepareProgressRow()
{
    if (m_progressShown)
        emit progressChanged(0, Message().text(&Message::CALCULATING_NEXT_UPLOAD));
    m_progressShown = true;
    emit productStarted(qint64(m_uploadRecord->totalSize));
}

void UploadRun::itemUploaded(int index)
{
    if (index >= 0)
        m_fileTimer.start(0);
}

void UploadRun::doUploadFile()
{
    m_fileTimer.stop();
    if (m_worker)
        m_worker->doUpload();
}

void UploadRun::deleteUploadThread1()
{
    ProductUpload *worker = m_worker;
    if (!worker)
        return;
    const ProductUpload::Outcome outcome = worker->outcome();
    disconnect(m_thread, nullptr, worker, nullptr);
    disconnect(worker, nullptr, this, nullptr);
    worker->deleteLater();
    m_worker = nullptr;
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        m_thread->deleteLater();
        m_thread = nullptr;
    }

    if (outcome == ProductUpload::Outcome::Sent) {
        publishUploadedProduct();
    } else if (m_state == State::Running) {
        // Not every file reached the server: the product is neither activated nor created.
        addUploadFailure();
    }
    emit statusChanged(QString());
    m_nextTimer.start(0);
}

void UploadRun::publishUploadedProduct()
{
    if (m_client->CreateDistributorProducts(
            Connections::productDocument(user(), *m_uploadRecord, true), true)
        != 0) {
        // Not activated: the summary must not pass over it.
        explainFailedUploadRequest();
        addUploadFailure();
        return;
    }
    if (m_client->login(user().credentials) != 0) {
        emit problem(tr("Quillfin Distributor™"),
                     tr("Connection to %1 has failed!").arg(user().storeApiUrl));
        addUploadFailure();
        return;
    }
    // The store's answer is reported by the client; the product counts either way.
    m_client->CreateDistributorProducts(
        Connections::productDocument(user(), *m_uploadRecord, false), false);
    ++m_uploadedCount;
    qCDebug(lcUpload).noquote() << "Uploaded: "
                                       + QStringLiteral("%1;count = %2")
                                             .arg(m_uploadRecord->properties.sku())
                                             .arg(m_uploadedCount);
}
