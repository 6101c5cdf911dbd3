#include "UploadRun.h"

#include "DialogDistributorProduct.h"
#include "MessageBoxes.h"
#include "UiLog.h"
#include "download/Message.h"
#include "upload/ProductFolderReader.h"
#include "upload/UploadEngine.h"

#include <QThread>

UploadRun::UploadRun(QVector<user_ptr> users, QObject *parent)
    : QObject(parent)
    , m_users(std::move(users))
{
    UploadEngine::registerTypes();
}

UploadRun::~UploadRun()
{
    closeForm();
    if (!m_thread)
        return;
    // The window goes: the run stops now. The stop ends what the worker waits for, so
    // its thread ends within a moment; the engine is deleted there as it ends.
    m_engine->disconnect(this);
    m_token->cancel();
    QThread *thread = m_thread;
    m_thread = nullptr;
    m_engine = nullptr;
    thread->disconnect(this);
    thread->quit();
    thread->wait();
    delete thread;
}

bool UploadRun::start(const QString &uploadFolder)
{
    if (m_state != State::Idle || m_thread)
        return false;
    QStringList folders;
    ProductFolderReader reader(m_collectionDocument);
    const bool collected = reader.collectProductFolders(uploadFolder, folders);
    for (const QString &text : reader.takeProblems())
        emit problem(ProductFolderReader::problemsTitle(), text);
    if (!collected)
        return false;

    m_state = State::Running;
    m_token = CancelToken::make();
    m_thread = new QThread; // no parent: it deletes itself once it has ended
    m_lastThread = m_thread;
    m_engine = new UploadEngine(user(), m_collectionDocument, folders, m_token);
    m_engine->setBodiesInFlight(m_bodiesInFlight);
    m_engine->moveToThread(m_thread);

    // The engine's signals come from its thread: queued to this one, in order.
    connect(m_thread, &QThread::started, m_engine, &UploadEngine::start);
    connect(m_engine, &UploadEngine::productStarted, this, &UploadRun::productStarted);
    connect(m_engine, &UploadEngine::progressChanged, this, &UploadRun::progressChanged);
    connect(m_engine, &UploadEngine::message, this, &UploadRun::message);
    connect(m_engine, &UploadEngine::problem, this, &UploadRun::problem);
    connect(m_engine, &UploadEngine::statusChanged, this, &UploadRun::statusChanged);
    connect(m_engine, &UploadEngine::formRequested, this, &UploadRun::showForm);
    connect(m_engine, &UploadEngine::userUpdated, this, &UploadRun::adoptUser);
    connect(m_engine, &UploadEngine::finished, this, &UploadRun::engineFinished);
    // Once the thread has ended: the engine goes there, the thread here. The token
    // stays until then, so that it ends on this thread, where it lives.
    connect(m_thread, &QThread::finished, m_engine, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, [token = m_token] { Q_UNUSED(token) });
    m_thread->start(QThread::InheritPriority);
    return true;
}

void UploadRun::stop()
{
    if (m_state != State::Running)
        return;
    m_state = State::Stopping;
    closeForm();
    // Thread-safe: the worker sees it at once, and the request it waits for ends.
    m_token->cancel();
}

void UploadRun::showForm(const product_ptr &product)
{
    if (m_state != State::Running || !m_engine || !product)
        return;
    closeForm();
    if (m_boxes && m_boxes->isShowing()) {
        // The boxes about this product come first (the folder's problems).
        m_waitingForm = product;
        connect(m_boxes, &MessageBoxes::allClosed, this, &UploadRun::openWaitingForm,
                Qt::UniqueConnection);
        return;
    }
    auto *form = new DialogDistributorProduct(m_formParent);
    form->setProduct(product);
    // "Ok" asks the worker, which answers when the server has: nothing here waits.
    connect(form, &DialogDistributorProduct::skuCheckRequested, m_engine,
            &UploadEngine::checkFormSku);
    connect(m_engine, &UploadEngine::formSkuChecked, form, &DialogDistributorProduct::skuChecked);
    connect(form, &QDialog::finished, this, [this, form](int result) {
        if (m_engine && form == m_form) {
            const product_ptr edited = form->product();
            const bool accepted = result == QDialog::Accepted;
            QMetaObject::invokeMethod(m_engine, [engine = m_engine, accepted, edited] {
                engine->answerForm(accepted, edited);
            });
        }
        form->deleteLater();
    });
    m_form = form;
    form->open();
    emit formOpened(form);
}

void UploadRun::openWaitingForm()
{
    const product_ptr product = m_waitingForm;
    m_waitingForm.reset();
    if (product)
        showForm(product);
}

void UploadRun::closeForm()
{
    m_waitingForm.reset();
    DialogDistributorProduct *form = m_form;
    if (!form)
        return;
    m_form = nullptr; // its answer is not wanted any more
    form->disconnect(this);
    form->reject();
    form->deleteLater();
}

void UploadRun::adoptUser(const user_ptr &updated)
{
    // What the servers gave the run's own record: the authorisation and the session.
    UserDetails &shared = user();
    shared.distributorDate = updated->distributorDate;
    shared.skuPrefix = updated->skuPrefix;
    shared.distributorId = updated->distributorId;
    shared.sessionId = updated->sessionId;
    shared.tokenData = updated->tokenData;
    shared.tokenSignature = updated->tokenSignature;
}

void UploadRun::engineFinished(bool completed, const QString &title, const QString &summary)
{
    if (m_state == State::Idle)
        return;
    closeForm();
    releaseWorker();
    m_state = State::Idle;
    emit finished();
    // The summary names folders of the upload folder and may quote a server: shown as
    // written. It comes after the run's end, so that the progress row is gone behind
    // the box.
    if (completed)
        emit message(title, Message::plain(summary));
}

void UploadRun::releaseWorker()
{
    if (!m_thread)
        return;
    m_engine->disconnect(this);
    m_thread->quit(); // the thread ends by itself; nothing here waits for it
    m_thread = nullptr;
    m_engine = nullptr;
}
