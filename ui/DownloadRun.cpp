#include "DownloadRun.h"

#include "TextFormat.h"
#include "UiLog.h"
#include "download/Message.h"
#include "download/ProductDownload.h"

#include <QTextDocument>
#include <QThread>

namespace {

// Paragraphs for one box: plain text unless one of them is rich text, in which
// case the plain ones are escaped so that they show as written.
QString paragraphs(const QStringList &parts)
{
    bool rich = false;
    for (const QString &part : parts)
        rich = rich || Qt::mightBeRichText(part);
    if (!rich)
        return parts.join(QStringLiteral("\n\n"));
    QString html;
    for (const QString &part : parts) {
        if (Qt::mightBeRichText(part))
            html += part;
        else
            html += QStringLiteral("<p style=\"white-space:pre-wrap\">") + part.toHtmlEscaped()
                    + QStringLiteral("</p>");
    }
    return html;
}

} // namespace

DownloadRun::DownloadRun(QVector<user_ptr> users, QObject *parent)
    : QObject(parent)
    , m_users(std::move(users))
{
    qRegisterMetaType<ProductOutcome>();
    connect(&m_fileTimer, &QTimer::timeout, this, &DownloadRun::doDownloadFile);
    connect(&m_nextTimer, &QTimer::timeout, this, &DownloadRun::doDownloadNext);
}

DownloadRun::~DownloadRun()
{
    // Only when the application goes while a product still winds down: its thread
    // must end before the objects it uses.
    if (m_cancel)
        m_cancel->cancel();
    if (m_worker)
        disconnect(m_worker, nullptr, this, nullptr);
    if (m_thread)
        m_endingThreads.append(m_thread);
    for (const QPointer<QThread> &thread : qAsConst(m_endingThreads)) {
        if (thread) {
            thread->quit();
            thread->wait();
        }
    }
}

bool DownloadRun::start(const QList<product_ptr> &products, int mediaLayout,
                        const QString &cardFolder, int freeMB)
{
    if (m_state != State::Idle || products.isEmpty())
        return false;
    m_queue = products;
    m_outcomes.clear();
    m_notStarted.clear();
    m_mediaLayout = mediaLayout;
    m_cardFolder = cardFolder;
    m_freeMB = freeMB;
    m_cancel = CancelToken::make();
    m_end = End::None;
    m_state = State::Running;
    m_nextTimer.start(0);
    return true;
}

void DownloadRun::stop()
{
    if (m_state != State::Running)
        return;
    m_state = State::Stopping;
    for (const product_ptr &product : qAsConst(m_queue)) {
        if (product)
            m_notStarted.append(product->product_name);
    }
    m_queue.clear();
    // Seen at once by the worker's thread and its card writer.
    m_cancel->cancel();
    // Between two products nothing is under way.
    if (!m_worker)
        end();
}

void DownloadRun::doDownloadNext()
{
    m_nextTimer.stop();
    if (!startNextProduct())
        end();
}

bool DownloadRun::startNextProduct()
{
    if (m_state != State::Running || m_queue.isEmpty())
        return false;
    const product_ptr product = m_queue.takeFirst();
    if (!product) {
        ProductOutcome missing;
        missing.result = ProductOutcome::Result::Failed;
        const Message texts;
        missing.title = texts.text(&Message::ERROR_TITLE);
        missing.text = texts.text(&Message::NO_PRODUCT_SELECTED);
        m_outcomes.append(missing);
        return false;
    }
    emit productStarted(qint64(product->diskSizeBytes));
    // The worker compares the product with what the card has left now.
    measureSpace();

    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("product download"));
    // The figure is the worker's own copy: it never reads this run's state.
    m_worker = new ProductDownload(m_freeMB, m_users, product, m_cancel);
    m_worker->setMediaLayout(m_mediaLayout);
    m_worker->setStallTimeout(m_stallTimeoutMs);
    if (m_stageHook)
        m_worker->setStageHook(m_stageHook);
    connect(m_thread, &QThread::started, m_worker, &ProductDownload::checkCardStatus);
    // The worker's signals come from its thread: queued to this run's. Its
    // messages reach the user as values, in the run's last word.
    connect(m_worker, &ProductDownload::updatePBarText, this, &DownloadRun::progressChanged,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::downloaded, this, &DownloadRun::itemDownloaded,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::ended, this, &DownloadRun::productEnded,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::finished, this, &DownloadRun::productDownloaded,
            Qt::QueuedConnection);
    connect(m_worker, &ProductDownload::cancelled, this, &DownloadRun::cancelledProductDownload,
            Qt::QueuedConnection);
    // Both go once the thread has ended; nobody waits for it.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);

    m_worker->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
    return true;
}

void DownloadRun::measureSpace()
{
    CardStatus::VolumeSpace space;
    QString error;
    if (!m_spaceQuery || !m_spaceQuery(m_cardFolder, &space, &error)) {
        qCDebug(lcUi).noquote() << "Error finding space info:" << error;
        return;
    }
    m_freeMB = CardStatus::megabytes(space.available);
    emit spaceMeasured(m_freeMB, CardStatus::megabytes(space.capacity));
}

void DownloadRun::doDownloadFile()
{
    m_fileTimer.stop();
    // The worker starts the file on its own thread; nothing here waits for it.
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, &ProductDownload::doDownload, Qt::QueuedConnection);
}

void DownloadRun::itemDownloaded(int index)
{
    if (index >= 0)
        m_fileTimer.start(0);
}

void DownloadRun::productEnded(const ProductOutcome &outcome)
{
    if (m_worker)
        m_outcomes.append(outcome);
}

void DownloadRun::productDownloaded()
{
    if (!m_worker)
        return; // a late signal of a worker already gone
    deleteDownloadThread();
    emit progressChanged(0, Message().text(&Message::CALCULATING_NEXT_DOWNLOAD));
    m_nextTimer.start(0);
}

void DownloadRun::cancelledProductDownload()
{
    if (!m_worker)
        return;
    deleteDownloadThread();
    for (const product_ptr &product : qAsConst(m_queue)) {
        if (product)
            m_notStarted.append(product->product_name);
    }
    m_queue.clear();
    end();
}

void DownloadRun::deleteDownloadThread()
{
    if (m_worker) {
        disconnect(m_worker, nullptr, this, nullptr);
        m_worker = nullptr;
    }
    if (m_thread) {
        // Ends once the worker's last event is done; it and the worker go then.
        m_endingThreads.removeAll(nullptr);
        m_endingThreads.append(m_thread);
        m_thread->quit();
        m_thread = nullptr;
    }
}

DownloadRun::End DownloadRun::endState() const
{
    if (m_cancel && m_cancel->isCancelled())
        return End::Cancelled;
    bool skipped = false;
    for (const ProductOutcome &outcome : m_outcomes) {
        if (outcome.result == ProductOutcome::Result::Failed
            || outcome.result == ProductOutcome::Result::Cancelled)
            return End::Failed;
        skipped = skipped || outcome.result == ProductOutcome::Result::Skipped;
    }
    return skipped ? End::EndedWithProblems : End::Succeeded;
}

void DownloadRun::end()
{
    m_fileTimer.stop();
    m_nextTimer.stop();
    m_queue.clear();
    if (m_state == State::Idle)
        return;
    if (m_worker)
        deleteDownloadThread();
    m_state = State::Idle;
    m_end = endState();
    emit finished();

    // The run's last word comes after its end, so that the progress row is gone
    // behind the box.
    const Message texts;
    switch (m_end) {
    case End::Succeeded:
        emit message(texts.text(&Message::DOWNLOAD_STATUS),
                     texts.text(&Message::DOWNLOAD_COMPLETED));
        break;
    case End::Cancelled:
        emit statusChanged(stoppedText());
        break;
    case End::Failed:
    case End::EndedWithProblems: {
        QString title = texts.text(&Message::DOWNLOAD_STATUS);
        for (const ProductOutcome &outcome : qAsConst(m_outcomes)) {
            if (outcome.result == ProductOutcome::Result::Failed && !outcome.title.isEmpty())
                title = outcome.title;
        }
        emit message(title, summary());
        break;
    }
    case End::None:
        break;
    }
}

QString DownloadRun::summary() const
{
    // A run of one product says what the product's failure says, as it is.
    if (m_outcomes.size() == 1 && m_notStarted.isEmpty())
        return m_outcomes.first().text;

    QStringList parts;
    QStringList onCard;
    QStringList notOnCard;
    for (const ProductOutcome &outcome : m_outcomes) {
        switch (outcome.result) {
        case ProductOutcome::Result::Delivered:
            onCard.append(outcome.productName);
            break;
        case ProductOutcome::Result::Failed:
            // Its message leads the box.
            if (!outcome.text.isEmpty())
                parts.prepend(outcome.text);
            notOnCard.append(tr("%1 (not downloaded)").arg(outcome.productName));
            break;
        case ProductOutcome::Result::Skipped: {
            QString reason = outcome.text;
            if (Qt::mightBeRichText(reason)) {
                QTextDocument document;
                document.setHtml(reason);
                reason = document.toPlainText();
            }
            notOnCard.append(
                tr("%1 (not available: %2)").arg(outcome.productName, reason.simplified()));
            break;
        }
        case ProductOutcome::Result::Cancelled:
            notOnCard.append(tr("%1 (stopped)").arg(outcome.productName));
            break;
        }
    }
    for (const QString &name : m_notStarted)
        notOnCard.append(tr("%1 (not started)").arg(name));

    if (onCard.isEmpty())
        parts.append(tr("No chart of this run is on the card."));
    else
        parts.append(tr("On the card: %1.").arg(onCard.join(QStringLiteral(", "))));
    if (!notOnCard.isEmpty())
        parts.append(tr("Not on the card: %1.").arg(notOnCard.join(QStringLiteral("; "))));
    return paragraphs(parts);
}

QString DownloadRun::stoppedText() const
{
    for (auto outcome = m_outcomes.crbegin(); outcome != m_outcomes.crend(); ++outcome) {
        if (outcome->result != ProductOutcome::Result::Cancelled)
            continue;
        if (outcome->bytesKept <= 0)
            return tr("Stopped. Nothing of %1 is on the card yet.").arg(outcome->productName);
        return tr("Stopped. %1: %2 on the card; Download continues from there")
            .arg(outcome->productName, formatSize(double(outcome->bytesKept)));
    }
    return tr("Stopped.");
}
