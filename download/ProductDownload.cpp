#include "ProductDownload.h"

#include "CardStatus.h"
#include "DownloadLog.h"
#include "Downloader.h"

#include "app/ApplicationInfo.h"
#include "net/Connections.h"
#include "net/UserIdentity.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <mutex>

namespace {

// How often a file task that waits for its next file looks whether the product
// was stopped.
constexpr int StopPollMs = 50;

} // namespace

ProductDownload::ProductDownload(int freeSpaceMB, QVector<user_ptr> users, product_ptr product)
    : m_users(std::move(users))
    , m_freeSpaceMB(freeSpaceMB)
    , m_product(std::move(product))
    , m_connections(new Connections(m_users))
    , m_parser(m_users)
    , m_stallTimeoutMs(Downloader::DefaultStallTimeoutMs)
{
    // The client and the parser are the worker's: they move to the worker's
    // thread with it, where the requests run.
    m_connections->setParent(this);
    m_parser.setParent(this);
    // The requests run on this worker's thread; what they tell the user goes out
    // through this worker's displayMsg(), to the run's message table, in order with
    // the worker's own messages. The servers' texts are shown as written.
    connect(
        m_connections, &Connections::displayMsg, this,
        [this](QString title, QString body) { emit displayMsg(title, Message::plain(body)); },
        Qt::DirectConnection);
}

ProductDownload::~ProductDownload()
{
    m_filesClosed = true;
    if (m_task.isRunning()) {
        // A task still waiting for its first file ends by itself; one that has
        // files may be in the middle of one.
        if (m_filesAllowed > 0)
            Downloader::setCancelled(true);
        m_task.waitForFinished();
    }
}

void ProductDownload::setMediaLayout(int layout)
{
    m_connections->setMediaLayout(layout);
}

void ProductDownload::checkCardStatus()
{
    const QString cardPath = user().cardPath;
    m_layout = CardLayout(cardPath);
    m_lakeList = LakeList(cardPath);
    m_userAgent = ApplicationInfo::instance().agent(UserIdentity::instance().emailHash());

    // The card's own files are written by this product: a symbolic link in their
    // place (or on their way), or something else than a file there, ends it
    // before anything is read or written.
    const CardLayout::OwnFileProblem ownFile = m_layout.ownFileProblem();
    if (!ownFile.path.isNull()) {
        if (ownFile.link) {
            refuseLink(ownFile.path);
        } else {
            qCWarning(lcDownload) << "Not a regular file on the card:" << ownFile.path;
            emit displayError(m_messages.text(&Message::ERROR_TITLE),
                              m_messages.E_NOT_A_FILE(ownFile.path));
            endEarly();
        }
        return;
    }

    const CardLayout::Check check = m_layout.check(*m_product, m_parser);
    m_cardGroupIds = check.content.groupIds;
    m_cardLayerIds = check.content.layerIds;
    switch (check.verdict) {
    case CardLayout::Verdict::OtherGroups:
        emit displayError(m_messages.text(&Message::ERROR_TITLE),
                          m_messages.SD_CARD_USED(check.content.lakeNames));
        emit cancelled();
        return;
    case CardLayout::Verdict::NeedsBlankCard:
        emit displayError(m_messages.text(&Message::ERROR_TITLE),
                          m_messages.SD_CARD_BAD_FOR(m_product->product_name));
        emit cancelled();
        return;
    case CardLayout::Verdict::Fits:
        break;
    }
    // The product's files bring a lake list of their own; on any card the card's
    // list is set aside now and merged after the last file.
    m_lakeList.prepare();

    if (m_product->diskSizeMB > m_freeSpaceMB) {
        qCInfo(lcDownload) << "Product" << m_product->product_name << "needs"
                           << m_product->diskSizeMB << "MB; free:" << m_freeSpaceMB;
        restoreLakeList();
        emit displayError(m_messages.text(&Message::ERROR_TITLE),
                          m_messages.text(&Message::PRODUCT_TOO_BIG));
        Downloader::setCancelled(true);
        emit cancelled();
        m_running = false;
        return;
    }
    deliverProduct();
}

void ProductDownload::deliverProduct()
{
    startFileTask();

    // "activated" says only that the product was activated for some card; the
    // store hands out permits for the cards it was activated for.
    if (!m_product->device_ids.contains(user().cardIdentity)) {
        if (m_connections->activate(m_product) != 0) {
            explainFailedRequest();
            endEarly();
            return;
        }
    }

    if (!m_cardLayerIds.contains(m_product->product_layer_id))
        m_cardLayerIds.append(m_product->product_layer_id);
    const QByteArray layers = m_connections->getLayerDetails(m_cardLayerIds);
    if (layers.isNull()) {
        explainFailedRequest();
        endEarly();
        return;
    }

    if (m_connections->getPermit(m_product) != 0) {
        explainFailedRequest();
        // Skipped; the run goes on with the next product.
        m_filesClosed = true;
        restoreLakeList();
        emit finished();
        return;
    }
    if (m_product->productFiles.isEmpty()) {
        emit displayError(m_messages.text(&Message::ERROR_TITLE),
                          m_messages.text(&Message::PRODUCT_NOT_AVAILABLE));
        endEarly();
        return;
    }
    // Nothing is written unless every file of the list may be written where it
    // lands, and no symbolic link on the card is on its way.
    if (!isFileListSafe()) {
        endEarly();
        return;
    }
    if (m_stopRequested) {
        endEarly();
        return;
    }

    QString productIdLink;
    if (!m_layout.writeProductId(layers, &productIdLink) && !productIdLink.isNull()) {
        refuseLink(productIdLink);
        return;
    }
    for (int i = 0; i < m_product->productFiles.size(); ++i)
        m_fileQueue.append(i);
    doDownload();
}

bool ProductDownload::isFileListSafe()
{
    for (const FileDetails &file : qAsConst(m_product->productFiles)) {
        const QString path = CardLayout::displayPath(file);
        QString text;
        switch (m_layout.checkFile(file)) {
        case CardLayout::FileCheck::Fits:
            break;
        case CardLayout::FileCheck::BadName:
            text = m_messages.E_FILE_NAME(path);
            break;
        case CardLayout::FileCheck::OutsideCard:
            text = m_messages.E_UNSAFE_PATH(path);
            break;
        case CardLayout::FileCheck::CardOwnFile:
            text = m_messages.E_CARD_OWN_FILE(path);
            break;
        case CardLayout::FileCheck::BadSize:
            text = m_messages.E_FILE_SIZE(path);
            break;
        }
        if (!text.isNull()) {
            qCWarning(lcDownload) << "Refusing the file list of" << m_product->product_name << "for"
                                  << path;
            emit displayError(m_messages.text(&Message::ERROR_TITLE), text);
            return false;
        }
    }
    for (const FileDetails &file : qAsConst(m_product->productFiles)) {
        const QString link = m_layout.linkOnTheWay(file);
        if (!link.isNull()) {
            qCWarning(lcDownload) << "A symbolic link on the card:" << link;
            emit displayError(m_messages.text(&Message::ERROR_TITLE),
                              m_messages.E_SYMBOLIC_LINK(link));
            return false;
        }
    }
    return true;
}

void ProductDownload::refuseLink(const QString &link)
{
    qCWarning(lcDownload) << "A symbolic link on the card:" << link;
    emit displayError(m_messages.text(&Message::ERROR_TITLE), m_messages.E_SYMBOLIC_LINK(link));
    endEarly();
}

void ProductDownload::endEarly()
{
    m_filesClosed = true;
    restoreLakeList();
    if (m_fileQueue.isEmpty())
        emit cancelled();
    else
        emit finished();
}

void ProductDownload::explainFailedRequest()
{
    if (!m_connections->lastFailure().shown)
        emit displayError(m_messages.text(&Message::ERROR_TITLE),
                          m_messages.E_NO_ANSWER(m_product->product_name));
}

bool ProductDownload::isCardInPlace() const
{
    const CardStatus::EncryptFile card =
        CardStatus::readEncryptFile(m_layout.cardPath(), user().mediaMarker);
    return card.state == CardStatus::Encryption::Valid && card.identity == user().cardIdentity;
}

void ProductDownload::restoreLakeList()
{
    m_lakeList.restore();
}

void ProductDownload::doDownload()
{
    if (m_stopRequested) {
        m_filesClosed = true;
        m_running = false;
        restoreLakeList();
        emit cancelled();
        return;
    }
    if (m_fileQueue.isEmpty()) {
        m_filesClosed = true;
        m_running = false;
        emit finished();
        return;
    }
    const int index = m_fileQueue.takeFirst();
    m_fileErrorShown = false;
    // This file and those after it, for a task that has none yet.
    const auto remainingFiles = [this, index] {
        QVector<FileDetails> files {m_product->productFiles.at(index)};
        for (int later : qAsConst(m_fileQueue))
            files.append(m_product->productFiles.at(later));
        return files;
    };
    {
        // The task goes on with the next file it has, or takes its first ones.
        std::lock_guard<std::mutex> handOff(m_handOff);
        if (m_taskTakesFiles) {
            if (m_filesAllowed == 0)
                m_taskFiles = remainingFiles();
            ++m_filesAllowed;
            if (m_waitingLoop)
                QMetaObject::invokeMethod(m_waitingLoop, &QEventLoop::quit, Qt::QueuedConnection);
            return;
        }
        // None takes them (it ended): a new one starts with this file and those
        // after it.
        m_taskTakesFiles = true;
        m_filesAllowed = 1;
    }
    m_task = QtConcurrent::run([this, files = remainingFiles()] { downloadFiles(files); });
}

void ProductDownload::startFileTask()
{
    m_fileServer = QUrl(user().stampApiUrl);
    {
        std::lock_guard<std::mutex> handOff(m_handOff);
        m_taskTakesFiles = true;
        m_filesAllowed = 0;
    }
    m_task = QtConcurrent::run([this] { downloadFiles({}); });
}

void ProductDownload::downloadFiles(QVector<FileDetails> files)
{
    int started = 0;
    // Last of all, when the task's requests are gone.
    const auto leaving = qScopeGuard([&] { leaveTask(started); });
    // One manager for every file: Qt keeps its connections open between them.
    // Declared before the requests that outlive a file, so it goes last.
    QNetworkAccessManager manager;
    Downloader::Slices ahead;
    if (files.isEmpty()) {
        openFileConnection(manager);
        if (!waitForTurn(0))
            return;
        files = m_taskFiles;
    }
    for (int i = 0; i < files.size(); ++i) {
        if (i > 0 && !waitForTurn(i))
            return;
        const FileDetails *next = i + 1 < files.size() ? &files.at(i + 1) : nullptr;
        ++started;
        if (downloadOneFile(files.at(i), next, manager, ahead) != Downloader::Outcome::Succeeded)
            return;
    }
}

void ProductDownload::leaveTask(int started)
{
    std::lock_guard<std::mutex> handOff(m_handOff);
    m_taskTakesFiles = false;
    if (m_filesAllowed > started)
        QMetaObject::invokeMethod(this, &ProductDownload::downloadIncomplete, Qt::QueuedConnection);
}

void ProductDownload::openFileConnection(QNetworkAccessManager &manager) const
{
    // The file list names the stamping server's files; were they elsewhere, the
    // connection would go unused.
    const QString host = m_fileServer.host();
    if (host.isEmpty())
        return;
    if (m_fileServer.scheme() == QLatin1String("https"))
        manager.connectToHostEncrypted(host, quint16(m_fileServer.port(443)));
    else if (m_fileServer.scheme() == QLatin1String("http"))
        manager.connectToHost(host, quint16(m_fileServer.port(80)));
}

bool ProductDownload::isStopped() const
{
    return m_stopRequested || !m_running || Downloader::isCancelled();
}

bool ProductDownload::waitForTurn(int index)
{
    // Before the first file the shared cancel flag may still be set by an earlier
    // product: the first file's downloader clears it.
    const auto stopped = [this, index] {
        return m_filesClosed || (index == 0 ? m_stopRequested.load() : isStopped());
    };
    // Meanwhile the next file's first slices keep arriving. doDownload() wakes the
    // loop when it allows a file; a stop is seen within a poll.
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> handOff(m_handOff);
        if (m_filesAllowed > index || stopped())
            return m_filesAllowed > index && !stopped();
        m_waitingLoop = &loop;
    }
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stopped())
            loop.quit();
    });
    poll.start(StopPollMs);
    while (m_filesAllowed <= index && !stopped())
        loop.exec();
    {
        std::lock_guard<std::mutex> handOff(m_handOff);
        m_waitingLoop = nullptr;
    }
    return m_filesAllowed > index && !stopped();
}

Downloader::Outcome ProductDownload::downloadOneFile(const FileDetails &file,
                                                     const FileDetails *next,
                                                     QNetworkAccessManager &manager,
                                                     Downloader::Slices &ahead)
{
    // Nothing is written, not even a folder, unless the card is still the one the
    // run was started for: a card pulled out leaves an empty folder of the
    // computer's own disk behind, and another card may not take this product.
    if (!isCardInPlace()) {
        QMetaObject::invokeMethod(this, &ProductDownload::downloadIncomplete, Qt::QueuedConnection);
        return Downloader::Outcome::None;
    }
    Downloader downloader(file.name, file.size, file.sha1, file.url,
                          m_layout.destinationFolder(file), m_running, m_userAgent);
    downloader.setCardFolder(m_layout.cardPath());
    downloader.setStallTimeout(m_stallTimeoutMs);
    downloader.setNetworkManager(&manager);
    if (next)
        downloader.setNextFile(next->name, next->url, next->size);
    downloader.setSlicesAhead(std::move(ahead));
    // A stop that came while the downloader was being made must not be undone by
    // its constructor.
    if (m_stopRequested)
        Downloader::setCancelled(true);

    // Every signal reaches this worker queued, on its own thread, in the order it
    // was sent: the worker's members are touched by that thread alone.
    connect(&downloader, &Downloader::progressChanged, this, &ProductDownload::calculateProgress,
            Qt::QueuedConnection);
    connect(&downloader, &Downloader::downloadSuccessful, this, &ProductDownload::downloadComplete,
            Qt::QueuedConnection);
    connect(&downloader, &Downloader::downloadUnsuccessful, this,
            &ProductDownload::downloadIncomplete, Qt::QueuedConnection);
    connect(&downloader, &Downloader::eWrite, this, &ProductDownload::downloadErrorWrite,
            Qt::QueuedConnection);
    connect(&downloader, &Downloader::eSha1, this, &ProductDownload::downloadErrorSha1,
            Qt::QueuedConnection);
    connect(&downloader, &Downloader::eOpenFile, this, &ProductDownload::downloadErrorOpenFile,
            Qt::QueuedConnection);
    connect(&downloader, &Downloader::eNetwork, this, &ProductDownload::downloadErrorNetwork,
            Qt::QueuedConnection);

    downloader.downloadProduct();
    ahead = downloader.takeSlicesAhead();
    if (downloader.outcome() == Downloader::Outcome::None) // stopped before it began
        QMetaObject::invokeMethod(this, &ProductDownload::downloadIncomplete, Qt::QueuedConnection);
    return downloader.outcome();
}

void ProductDownload::calculateProgress(double value, QString text)
{
    m_bytesDone += qint64(value);
    const double percent = m_product->downloadSize > 0
                               ? double(m_bytesDone) / double(m_product->downloadSize) * 100.0
                               : 100.0;
    emit updatePBarText(percent, text);
}

void ProductDownload::downloadComplete(QString fName)
{
    qCDebug(lcDownload).noquote() << "Downloaded" << fName;
    ++m_filesDone;
    if (m_filesDone == m_product->productFiles.size()) {
        mergeLakeList();
        emit finished();
    } else {
        emit downloaded(m_filesDone - 1);
    }
}

void ProductDownload::downloadIncomplete()
{
    m_filesClosed = true;
    // A file that failed because its card went away says so.
    if (!m_fileErrorShown && !m_stopRequested && !isCardInPlace()) {
        m_fileErrorShown = true;
        emit displayError(m_messages.text(&Message::ERROR_TITLE), m_messages.E_CARD_CHANGED());
    }
    Downloader::setCancelled(true);
    restoreLakeList();
    emit cancelled();
    m_running = false;
}

void ProductDownload::downloadCanceled()
{
    m_stopRequested = true;
    Downloader::setCancelled(true);
}

void ProductDownload::downloadErrorWrite(QString)
{
    m_fileErrorShown = true;
    // A card pulled out fails the next write or flush: that is what the user
    // must hear, not that the card is full.
    if (!m_stopRequested && !isCardInPlace())
        emit displayError(m_messages.text(&Message::ERROR_TITLE), m_messages.E_CARD_CHANGED());
    else
        emit displayError(m_messages.text(&Message::ERROR_TITLE),
                          m_messages.text(&Message::PRODUCT_TOO_BIG));
}

void ProductDownload::downloadErrorSha1(QString fName)
{
    m_fileErrorShown = true;
    emit displayError(m_messages.text(&Message::ERROR_TITLE), m_messages.E_SHA1(fName));
}

void ProductDownload::downloadErrorOpenFile(QString fName)
{
    m_fileErrorShown = true;
    emit displayError(m_messages.text(&Message::ERROR_TITLE), m_messages.E_OPEN_FILE(fName));
}

void ProductDownload::downloadErrorNetwork(QString fName, QString reason)
{
    m_fileErrorShown = true;
    emit displayError(m_messages.text(&Message::ERROR_TITLE), m_messages.E_NETWORK(fName, reason));
}

void ProductDownload::mergeLakeList()
{
    m_lakeList.merge();
}
