#include "ProductDownload.h"

#include "CardStatus.h"
#include "DownloadEngine.h"
#include "DownloadLog.h"
#include "Downloader.h"

#include "app/ApplicationInfo.h"
#include "app/DeploymentConfig.h"
#include "net/Connections.h"
#include "net/UserIdentity.h"

#include <QNetworkAccessManager>
#include <QUrl>

ProductDownload::ProductDownload(int freeSpaceMB, QVector<user_ptr> users, product_ptr product,
                                 CancelToken::Pointer cancel)
    : m_users(std::move(users))
    , m_freeSpaceMB(freeSpaceMB)
    , m_product(std::move(product))
    , m_cancel(cancel ? std::move(cancel) : CancelToken::make())
    , m_connections(new Connections(m_users))
    , m_parser(m_users)
    , m_stallTimeoutMs(Downloader::DefaultStallTimeoutMs)
    , m_window(DeploymentConfig::instance().downloadWindow())
{
    qRegisterMetaType<ProductOutcome>();
    m_outcome.productName = m_product->product_name;
    // The client and the parser are the worker's: they move to the worker's
    // thread with it, where the requests run.
    m_connections->setParent(this);
    m_parser.setParent(this);
    m_connections->setCancelToken(m_cancel);
    // What the requests tell the user goes out through this worker, in order with
    // its own messages. The servers' texts are shown as written.
    connect(
        m_connections, &Connections::displayMsg, this,
        [this](QString title, QString body) {
            m_requestMessage = {title, Message::plain(body)};
            emit displayMsg(title, m_requestMessage.second);
        },
        Qt::DirectConnection);
    // Reaches this worker on its own thread, also in the middle of a request.
    connect(m_cancel.get(), &CancelToken::cancelled, this, &ProductDownload::stopped);
}

ProductDownload::~ProductDownload()
{
    // The engine's requests go before the manager that carries them.
    m_engine.reset();
    m_manager.reset();
}

void ProductDownload::setMediaLayout(int layout)
{
    m_connections->setMediaLayout(layout);
}

void ProductDownload::checkCardStatus()
{
    if (m_stage != Stage::Created)
        return;
    m_stage = Stage::Requests;
    const QString cardPath = user().cardPath;
    m_layout = CardLayout(cardPath);
    m_lakeList = LakeList(cardPath);
    if (m_cancel->isCancelled()) {
        end(ProductOutcome::Result::Cancelled);
        return;
    }

    // The card's own files are written by this product: a symbolic link in their
    // place (or on their way), or something else than a file there, ends it
    // before anything is read or written.
    const CardLayout::OwnFileProblem ownFile = m_layout.ownFileProblem();
    if (!ownFile.path.isNull()) {
        if (ownFile.link) {
            qCWarning(lcDownload) << "A symbolic link on the card:" << ownFile.path;
            fail(m_messages.E_SYMBOLIC_LINK(ownFile.path));
        } else {
            qCWarning(lcDownload) << "Not a regular file on the card:" << ownFile.path;
            fail(m_messages.E_NOT_A_FILE(ownFile.path));
        }
        return;
    }

    const CardLayout::Check check = m_layout.check(*m_product, m_parser);
    m_cardGroupIds = check.content.groupIds;
    m_cardLayerIds = check.content.layerIds;
    switch (check.verdict) {
    case CardLayout::Verdict::OtherGroups:
        fail(m_messages.SD_CARD_USED(check.content.lakeNames));
        return;
    case CardLayout::Verdict::NeedsBlankCard:
        fail(m_messages.SD_CARD_BAD_FOR(m_product->product_name));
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
        fail(m_messages.text(&Message::PRODUCT_TOO_BIG));
        return;
    }
    deliverProduct();
}

void ProductDownload::deliverProduct()
{
    m_manager = std::make_unique<QNetworkAccessManager>();
    openFileConnection();

    // "activated" says only that the product was activated for some card; the
    // store hands out permits for the cards it was activated for.
    if (!m_product->device_ids.contains(user().cardIdentity)) {
        if (m_connections->activate(m_product) != 0) {
            requestFailed(ProductOutcome::Result::Failed);
            return;
        }
    }

    if (!m_cardLayerIds.contains(m_product->product_layer_id))
        m_cardLayerIds.append(m_product->product_layer_id);
    const QByteArray layers = m_connections->getLayerDetails(m_cardLayerIds);
    if (layers.isNull()) {
        requestFailed(ProductOutcome::Result::Failed);
        return;
    }

    if (m_connections->getPermit(m_product) != 0) {
        // Skipped; the run goes on with the next product.
        requestFailed(ProductOutcome::Result::Skipped);
        return;
    }
    if (m_product->productFiles.isEmpty()) {
        fail(m_messages.text(&Message::PRODUCT_NOT_AVAILABLE));
        return;
    }
    // Nothing is written unless every file of the list may be written where it
    // lands, and no symbolic link on the card is on its way.
    if (!isFileListSafe())
        return;
    if (m_cancel->isCancelled()) {
        end(ProductOutcome::Result::Cancelled);
        return;
    }

    QString productIdLink;
    if (!m_layout.writeProductId(layers, &productIdLink) && !productIdLink.isNull()) {
        qCWarning(lcDownload) << "A symbolic link on the card:" << productIdLink;
        fail(m_messages.E_SYMBOLIC_LINK(productIdLink));
        return;
    }
    startFiles();
}

void ProductDownload::openFileConnection()
{
    // The file list names the stamping server's files; were they elsewhere, the
    // connection would go unused.
    const QUrl server(user().stampApiUrl);
    const QString host = server.host();
    if (host.isEmpty())
        return;
    if (server.scheme() == QLatin1String("https"))
        m_manager->connectToHostEncrypted(host, quint16(server.port(443)));
    else if (server.scheme() == QLatin1String("http"))
        m_manager->connectToHost(host, quint16(server.port(80)));
}

void ProductDownload::startFiles()
{
    m_engine = std::make_unique<DownloadEngine>(*m_manager, m_layout.cardPath(), m_cancel);
    m_engine->setUserAgent(
        ApplicationInfo::instance().agent(UserIdentity::instance().emailHash()).toLatin1());
    m_engine->setWindow(m_window);
    m_engine->setStallTimeout(m_stallTimeoutMs);
    if (m_stageHook)
        m_engine->setStageHook(m_stageHook);
    // The layout decides where a multi-product layer's files land.
    QStringList placed;
    for (const FileDetails &file : qAsConst(m_product->productFiles)) {
        const QString folder = m_layout.destinationFolder(file);
        placed.append(folder.mid(m_layout.cardPath().size()) + file.name);
    }
    m_engine->setFiles(m_product->productFiles, placed);

    m_stage = Stage::Files;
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
            fail(text);
            return false;
        }
    }
    for (const FileDetails &file : qAsConst(m_product->productFiles)) {
        const QString link = m_layout.linkOnTheWay(file);
        if (!link.isNull()) {
            qCWarning(lcDownload) << "A symbolic link on the card:" << link;
            fail(m_messages.E_SYMBOLIC_LINK(link));
            return false;
        }
    }
    return true;
}

bool ProductDownload::isCardInPlace() const
{
    const CardStatus::EncryptFile card =
        CardStatus::readEncryptFile(m_layout.cardPath(), user().mediaMarker);
    return card.state == CardStatus::Encryption::Valid && card.identity == user().cardIdentity;
}

void ProductDownload::doDownload()
{
    if (m_stage != Stage::Files || m_downloader)
        return;
    if (m_cancel->isCancelled()) {
        end(ProductOutcome::Result::Cancelled);
        return;
    }
    if (m_fileQueue.isEmpty()) {
        mergeLakeList();
        end(ProductOutcome::Result::Delivered);
        return;
    }
    // Nothing is written, not even a folder, unless the card is still the one the
    // run was started for: a card pulled out leaves an empty folder of the
    // computer's own disk behind, and another card may not take this product.
    if (!isCardInPlace()) {
        fail(m_messages.E_CARD_CHANGED());
        return;
    }
    const int index = m_fileQueue.takeFirst();
    m_fileFailure.clear();
    m_downloader = m_engine->downloader(index);
    connect(m_downloader, &Downloader::progressChanged, this, &ProductDownload::calculateProgress);
    connect(m_downloader, &Downloader::downloadSuccessful, this,
            &ProductDownload::downloadComplete);
    connect(m_downloader, &Downloader::downloadUnsuccessful, this,
            &ProductDownload::downloadIncomplete);
    connect(m_downloader, &Downloader::eWrite, this, &ProductDownload::downloadErrorWrite);
    connect(m_downloader, &Downloader::eSha1, this, &ProductDownload::downloadErrorSha1);
    connect(m_downloader, &Downloader::eOpenFile, this, &ProductDownload::downloadErrorOpenFile);
    connect(m_downloader, &Downloader::eNetwork, this, &ProductDownload::downloadErrorNetwork);
    m_downloader->downloadProduct();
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
    if (m_downloader) {
        m_bytesKept += m_downloader->bytesKept();
        m_downloader->deleteLater();
        m_downloader = nullptr;
    }
    ++m_filesDone;
    if (m_filesDone == m_product->productFiles.size()) {
        mergeLakeList();
        end(ProductOutcome::Result::Delivered);
    } else {
        emit downloaded(m_filesDone - 1);
    }
}

void ProductDownload::downloadIncomplete()
{
    Downloader *downloader = m_downloader;
    m_downloader = nullptr;
    const qint64 kept = downloader ? downloader->bytesKept() : 0;
    if (downloader)
        downloader->deleteLater();
    m_bytesKept += kept;
    if (m_fileFailure.isNull()) {
        // No failure of its own: stopped, or the card went away under it.
        if (m_cancel->isCancelled() || isCardInPlace()) {
            end(ProductOutcome::Result::Cancelled);
            return;
        }
        m_fileFailure = m_messages.E_CARD_CHANGED();
    }
    end(ProductOutcome::Result::Failed, m_messages.text(&Message::ERROR_TITLE), m_fileFailure);
}

void ProductDownload::downloadCanceled()
{
    m_cancel->cancel();
}

void ProductDownload::stopped()
{
    // A file in hand ends by itself (once its writer has closed it), a request by
    // its own failure; between files nothing is under way.
    if (m_stage == Stage::Files && !m_downloader)
        end(ProductOutcome::Result::Cancelled);
}

void ProductDownload::downloadErrorWrite(QString)
{
    // A card pulled out fails the next write or flush: that is what the user
    // must hear, not that the card is full.
    noteFileFailure(isCardInPlace() ? m_messages.text(&Message::PRODUCT_TOO_BIG)
                                    : m_messages.E_CARD_CHANGED());
}

void ProductDownload::downloadErrorSha1(QString fName)
{
    noteFileFailure(m_messages.E_SHA1(fName));
}

void ProductDownload::downloadErrorOpenFile(QString fName)
{
    noteFileFailure(isCardInPlace() ? m_messages.E_OPEN_FILE(fName) : m_messages.E_CARD_CHANGED());
}

void ProductDownload::downloadErrorNetwork(QString fName, QString reason)
{
    noteFileFailure(m_messages.E_NETWORK(fName, reason));
}

void ProductDownload::noteFileFailure(const QString &text)
{
    if (!m_fileFailure.isNull())
        return;
    m_fileFailure = text;
    emit displayError(m_messages.text(&Message::ERROR_TITLE), text);
}

void ProductDownload::requestFailed(ProductOutcome::Result result)
{
    const Connections::Failure &failure = m_connections->lastFailure();
    if (failure.cancelled || m_cancel->isCancelled()) {
        end(ProductOutcome::Result::Cancelled);
        return;
    }
    if (failure.shown) {
        // Told already, through displayMsg().
        end(result, m_requestMessage.first, m_requestMessage.second);
        return;
    }
    const QString title = m_messages.text(&Message::ERROR_TITLE);
    const QString text = m_messages.E_NO_ANSWER(m_product->product_name);
    emit displayError(title, text);
    end(result, title, text);
}

void ProductDownload::fail(const QString &text)
{
    const QString title = m_messages.text(&Message::ERROR_TITLE);
    emit displayError(title, text);
    end(ProductOutcome::Result::Failed, title, text);
}

void ProductDownload::end(ProductOutcome::Result result, const QString &title, const QString &text)
{
    if (m_stage == Stage::Ended)
        return;
    m_stage = Stage::Ended;
    if (result != ProductOutcome::Result::Delivered)
        m_lakeList.restore();
    m_outcome.result = result;
    m_outcome.title = title;
    m_outcome.text = text;
    m_outcome.bytesKept = m_bytesKept;
    emit ended(m_outcome);
    // A skipped product lets the run go on, as a delivered one does.
    if (result == ProductOutcome::Result::Delivered || result == ProductOutcome::Result::Skipped)
        emit finished();
    else
        emit cancelled();
}

void ProductDownload::mergeLakeList()
{
    m_lakeList.merge();
}
