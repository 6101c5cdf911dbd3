#include "MainWindow.h"

#include "AboutDialog.h"
#include "AppFont.h"
#include "ProductCellDelegate.h"
#include "ProductSelection.h"
#include "ProductTableKeyboard.h"
#include "ProductTableModel.h"
#include "ProductTableView.h"
#include "ProgressBarWidget.h"
#include "TextFormat.h"
#include "UiLog.h"
#include "UpdateCheck.h"
#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "download/Message.h"
#include "download/ProductDownload.h"
#include "model/Parser.h"
#include "net/Connections.h"
#include "ui_MainWindow.h"
#include "upload/CriticalBox.h"
#include "upload/DialogDistributorProduct.h"
#include "upload/ProductFolderReader.h"
#include "upload/ProductUpload.h"
#include "upload/UploadLog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

#include <cmath>

namespace {
// How long a window closed during a download waits for the run to stop by itself.
constexpr int CloseGraceMs = 5000;
} // namespace

MainWindow::MainWindow(QVector<user_ptr> users, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , noCardStyle(QStringLiteral("background-image:url(:/images/noCardImage);"
                                 "background-repeat:no-repeat;background-position:center;"))
    , correctCardStyle(QStringLiteral("background-image:url(:/images/correctCardImage);"
                                      "background-repeat:no-repeat;background-position:center;"))
    , incorrectCardStyle(QStringLiteral("background-image:url(:/images/incorrectCardImage);"
                                        "background-repeat:no-repeat;background-position:center;"))
    , uploadNoFilesStyle(QStringLiteral("background-image:url(:/images/uploadNoFiles);"
                                        "background-repeat:no-repeat;background-position:center;"))
    , cardDirectoryName(QStringLiteral("Shoalmap"))
    , productDataFileName(QStringLiteral("data.ss"))
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/appIconPng")));

    this->users = std::move(users);
    message = new Message;
    connections = new Connections(this->users);
    connections->getPlotterModels(plotterModels);
    parser = new Parser(this->users);
    aboutDialog = new AboutDialog(parser);
    busy = false;
    products = user().products;
    setUpSelection();

    // Help menu: opens under the store and help buttons (see eventFilter).
    helpMenu = new QMenu(tr("Help Menu"));
    helpMenu->setStyleSheet(QStringLiteral(
        "QMenu{background-color:rgb(87,90,92);border: 1px solid rgb(148,148,151);color:white; "
        "font: 15px;font-family: Segoe UI;padding:10px;}"
        "QMenu::item:selected{background-color:rgb(63,64,66);}"));
    encryptHelpAction = new QAction(tr("How to Encrypt an SD Card"), this);
    aboutAction = new QAction(tr("About"), this);
    checkUpdatesAction = new QAction(tr("Check for Updates"), this);
    connect(encryptHelpAction, &QAction::triggered, this, &MainWindow::openHelpLink);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::showAboutDialog);
    connect(checkUpdatesAction, &QAction::triggered, this, &MainWindow::checkForUpdates);
    helpMenu->addAction(encryptHelpAction);
    helpMenu->addSeparator();
    helpMenu->addAction(aboutAction);
    helpMenu->addSeparator();
    helpMenu->addAction(checkUpdatesAction);
    ui->helpButton->setMenu(helpMenu);
    helpMenu->setFixedWidth(ui->helpButton->width() + ui->storeButton->width());
    helpMenu->installEventFilter(this);

    setApplicationFont(15);
    ui->downloadButton->setEnabled(false);
    ui->availableSpaceLabel->setText(QString());
    ui->totalSpaceLabel->setText(QString());
    ui->directory1Label->setText(message->text(&Message::BROWSE_SD_CARD));
    ui->directory2Label->setText(message->text(&Message::BROWSE_SD_CARD_2));
    // The card's path keeps its distinguishing end when it is too long to show.
    ui->directory2Label->setElideMode(Qt::ElideMiddle);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(0, 0, 0, 255));
    shadow->setOffset(2, 2);
    ui->titleLabel->setGraphicsEffect(shadow);
    ui->column1HeaderButton->setText(message->text(&Message::COLUMN_LAKES));
    ui->column2HeaderButton->setText(message->text(&Message::COLUMN_COUNTY));
    ui->column3HeaderButton->setText(message->text(&Message::COLUMN_STATE));
    ui->productTable->setAccessibleName(ui->column1HeaderButton->text());
    setWindowTitle(windowTitleText());
    ui->titleLabel->setText(windowTitleText());

    fillProductTable();

    connect(ui->column1HeaderButton, &QPushButton::pressed, this, &MainWindow::sortByProductName);
    connect(ui->column2HeaderButton, &QPushButton::pressed, this, &MainWindow::sortByCounty);
    connect(ui->column3HeaderButton, &QPushButton::pressed, this, &MainWindow::sortByState);
    connect(ui->helpButton, &QToolButton::clicked, this, &MainWindow::openHelpMenu);
    connect(ui->storeButton, &QPushButton::clicked, this, &MainWindow::openStoreLink);
    connect(ui->browseButton, &QPushButton::clicked, this, &MainWindow::selectDirectory);
    connect(ui->downloadButton, &QPushButton::clicked, this, &MainWindow::beginDownloadProcess);

    ui->modeDownload->setVisible(user().distributor);
    ui->modeUpload->setVisible(user().distributor);

    // The combo box is connected by name: adding the first item already runs the
    // plotter handler (every row greyed), and choosing the saved plotter runs it again.
    ui->comboBoxPlotters->addItem(tr("< Please, select your plotter >"), -1);
    int current = 0;
    for (int i = 0; i < plotterModels.size(); ++i) {
        ui->comboBoxPlotters->addItem(plotterModels.at(i)->name, i);
        if (plotterModels.at(i)->id == user().plotterId)
            current = i + 1;
    }
    ui->comboBoxPlotters->setCurrentIndex(current);

    setUpKeyboardAccess();
    selectSavedCard();
}

MainWindow::~MainWindow()
{
    stopDownloadWorker();
    removeProgressRow();
    clearProductTable();
    delete helpMenu;
    delete aboutDialog;
    delete parser;
    delete connections;
    delete message;
    delete ui;
}

QString MainWindow::windowTitleText() const
{
    return user().distributor ? tr("Quillfin Distributor™") : tr("Quillfin Mapvale™");
}

// ---------------------------------------------------------------------------
// Frame: help menu, links, modes, wait cursor, closing, settings

void MainWindow::setUpKeyboardAccess()
{
    // The form's order (help, browse, download, the three column headers), with the
    // header's other controls before it and the product rows after it. Hidden
    // controls (the combo box in distributor mode, the mode buttons of owners) are
    // passed by.
    tableKeyboard = new ProductTableKeyboard(ui->productTable);
    const QList<QWidget *> order {ui->comboBoxPlotters,
                                  ui->modeDownload,
                                  ui->modeUpload,
                                  ui->storeButton,
                                  ui->helpButton,
                                  ui->browseButton,
                                  ui->downloadButton,
                                  ui->column1HeaderButton,
                                  ui->column2HeaderButton,
                                  ui->column3HeaderButton,
                                  tableKeyboard};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
    // Where the keyboard starts: the plotter comes first.
    ui->comboBoxPlotters->setFocus();
}

void MainWindow::openHelpLink()
{
    QDesktopServices::openUrl(
        QUrl(DeploymentConfig::instance().siteUrl(QStringLiteral("download/"))));
}

void MainWindow::openStoreLink()
{
    QDesktopServices::openUrl(QUrl(DeploymentConfig::instance().siteUrl(QStringLiteral("store"))));
}

void MainWindow::openHelpMenu()
{
    ui->helpButton->showMenu();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched == ui->helpButton->menu()) {
        ui->helpButton->menu()->move(
            ui->storeButton->mapToGlobal(QPoint(0, ui->helpButton->height())));
        return true;
    }
    return false;
}

void MainWindow::setWaitCursor(bool wait)
{
    if (wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::on_modeDownload_toggled(bool checked)
{
    ui->modeUpload->setChecked(!checked);
    if (!checked)
        return;

    uploadMode = false;
    ui->comboBoxPlotters->show();
    ui->downloadButton->setEnabled(false);
    ui->sizeLabel->setText(QString());
    fillProductTable();
    ui->sdCardImageFrame->setStyleSheet(noCardStyle);
    ui->column1HeaderButton->setText(message->text(&Message::COLUMN_LAKES));
    ui->column2HeaderButton->setText(message->text(&Message::COLUMN_COUNTY));
    ui->column3HeaderButton->setText(message->text(&Message::COLUMN_STATE));
    ui->productTable->setAccessibleName(ui->column1HeaderButton->text());
    ui->directory1Label->setText(message->text(&Message::BROWSE_SD_CARD));
    ui->downloadButton->setText(tr("Download"));

    disconnect(ui->downloadButton, &QPushButton::clicked, nullptr, nullptr);
    connect(ui->downloadButton, &QPushButton::clicked, this, &MainWindow::beginDownloadProcess);
    disconnect(ui->browseButton, &QPushButton::clicked, nullptr, nullptr);
    connect(ui->browseButton, &QPushButton::clicked, this, &MainWindow::selectDirectory);
    disconnect(this, &MainWindow::waitCursor, this, &MainWindow::setWaitCursor);

    on_comboBoxPlotters_currentIndexChanged(ui->comboBoxPlotters->currentIndex());
}

void MainWindow::on_modeUpload_toggled(bool checked)
{
    ui->modeDownload->setChecked(!checked);
    if (!checked)
        return;

    uploadMode = true;
    ui->comboBoxPlotters->hide();
    ui->downloadButton->setEnabled(false);
    ui->sizeLabel->setText(QString());
    clearProductTable();
    ui->sdCardImageFrame->setStyleSheet(uploadNoFilesStyle);
    ui->column1HeaderButton->setText(message->text(&Message::UPLOAD_FILES));
    ui->column2HeaderButton->setText(message->text(&Message::COLUMN_TYPE));
    ui->column3HeaderButton->setText(message->text(&Message::COLUMN_SIZE));
    ui->productTable->setAccessibleName(ui->column1HeaderButton->text());
    ui->directory1Label->setText(message->text(&Message::BROWSE_UPLOAD_FOLDER));
    ui->directory2Label->setText(QString());
    ui->downloadButton->setText(message->text(&Message::UPLOAD));

    disconnect(ui->downloadButton, &QPushButton::clicked, nullptr, nullptr);
    connect(ui->downloadButton, &QPushButton::clicked, this, &MainWindow::beginUploadProcess1);
    disconnect(ui->browseButton, &QPushButton::clicked, nullptr, nullptr);
    connect(ui->browseButton, &QPushButton::clicked, this, &MainWindow::selectUploadFolder);
    ui->sizeLabel->setFont(appFont(12));
    connect(this, &MainWindow::waitCursor, this, &MainWindow::setWaitCursor, Qt::UniqueConnection);

    listUploadFolder(false);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (busy)
        emit cancelDownload();
    if (downloadRunActive) {
        // The download stops within a moment; the window goes at once and closes
        // for good when the run has ended (or after a short grace period).
        closeWhenStopped = true;
        hide();
        event->ignore();
        QTimer::singleShot(CloseGraceMs, this, [this] {
            if (!downloadRunActive)
                return;
            stopDownloadWorker();
            endDownloadRun();
        });
        return;
    }
    event->accept();
}

void MainWindow::saveSettings()
{
    AppSettings settings;
    settings.setValue(AppSettings::Plotter, user().plotterId);
    if (!user().downloadPath.isNull())
        settings.setValue(AppSettings::DownloadPath, user().downloadPath);
    if (!user().uploadPath.isNull())
        settings.setValue(AppSettings::UploadPath, user().uploadPath);
    settings.sync();
}

// ---------------------------------------------------------------------------
// Product table

void MainWindow::fillProductTable()
{
    clearProductTable();
    headerSortStates.append({ui->column1HeaderButton, 0});
    headerSortStates.append({ui->column2HeaderButton, 0});
    headerSortStates.append({ui->column3HeaderButton, 0});

    ProductTableView *table = ui->productTable;
    for (int r = 0; r < products.size(); ++r)
        products.at(r)->row = r;
    productSelection->setProducts(products);
    table->productModel()->showProducts(productSelection);
    table->fitToRows();
    // The rows first take the order the table was last sorted in (what decides
    // between equal names), then the names' order.
    const QHeaderView *header = table->horizontalHeader();
    if (header->sortIndicatorSection() != 0)
        table->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
    sortByProductName();
}

void MainWindow::clearProductTable()
{
    headerSortStates.clear();
    ui->productTable->productModel()->clear();
}

void MainWindow::sortByProductName()
{
    sortByColumn(0);
}

void MainWindow::sortByCounty()
{
    sortByColumn(1);
}

void MainWindow::sortByState()
{
    sortByColumn(2);
}

void MainWindow::sortByColumn(int column)
{
    const QPushButton *const buttons[] = {ui->column1HeaderButton, ui->column2HeaderButton,
                                          ui->column3HeaderButton};
    const QPushButton *button = buttons[column];

    int entry = -1;
    for (int i = 0; i < headerSortStates.size(); ++i) {
        if (headerSortStates.at(i).first == button) {
            entry = i;
            break;
        }
    }
    if (entry >= 0) {
        const Qt::SortOrder order =
            headerSortStates.at(entry).second == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
        // Stable, comparing texts as the locale orders them; the order is kept as
        // the table's sort indicator too.
        ui->productTable->sortByColumn(column, order);
        headerSortStates[entry].second = order == Qt::AscendingOrder ? 1 : 2;
    }
    updateHeaderButtons(column);
}

void MainWindow::updateHeaderButtons(int column)
{
    for (int i = 0; i < headerSortStates.size(); ++i) {
        QPushButton *button = headerSortStates.at(i).first;
        button->setStyleSheet(QStringLiteral(
            "font-weight:normal;background-image: url(:/images/tableHeaderBackground);"
            "background-position:center;background-repeat:repeat-x;"));
        button->setIcon(QIcon());
        if (i == column) {
            button->setStyleSheet(QStringLiteral(
                "font-weight:bold;background-image: url(:/images/listItem2Background);"
                "background-position:center;background-repeat:repeat-x;"));
            const int state = headerSortStates.at(i).second;
            if (state == 1)
                button->setIcon(QIcon(QStringLiteral(":/images/arrowUp")));
            else if (state == 2)
                button->setIcon(QIcon(QStringLiteral(":/images/arrowDown")));
        } else {
            headerSortStates[i].second = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Plotter choice and selection rules

void MainWindow::setUpSelection()
{
    productSelection = new ProductSelection(this);
    productSelection->setQuestion([](const QString &title, const QString &text) {
        QMessageBox question(QMessageBox::Question, title, Message::plain(text),
                             QMessageBox::Yes | QMessageBox::No);
        question.setWindowIcon(QIcon(QStringLiteral(":/icons/appIconPng")));
        question.setDefaultButton(QMessageBox::NoButton);
        return question.exec() == QMessageBox::Yes;
    });
    // The rows grey and ungrey on the window's signal, whoever sends it.
    connect(productSelection, &ProductSelection::productEnabled, this, &MainWindow::productEnabled);
    connect(this, &MainWindow::productEnabled, ui->productTable->productModel(),
            &ProductTableModel::setProductEnabled);
    connect(productSelection, &ProductSelection::selectionChanged, this,
            [this] { ui->sizeLabel->setText(productSelection->sizeText()); });
    connect(productSelection, &ProductSelection::refused, this, &MainWindow::showCriticalMessage);
    // The check boxes the table's tick boxes are drawn and clicked with.
    for (QCheckBox *box : ui->productTable->cellDelegate()->selectionBoxes())
        connect(box, &QCheckBox::clicked, this, &MainWindow::checkBoxClicked);
}

int MainWindow::currentMediaLayout() const
{
    return productSelection->mediaLayout();
}

const QVector<product_ptr> &MainWindow::selectableEntries() const
{
    return productSelection->products();
}

const QList<int> &MainWindow::selectionOrder() const
{
    return productSelection->selectedRows();
}

const QList<int> &MainWindow::selectionBundles() const
{
    return productSelection->selectedBundles();
}

double MainWindow::selectionSize() const
{
    return productSelection->selectedSize();
}

void MainWindow::on_comboBoxPlotters_currentIndexChanged(int index)
{
    ui->downloadButton->setEnabled(false);
    plotter_ptr plotter;
    if (index != 0) {
        const int entry = ui->comboBoxPlotters->currentData().toInt();
        if (entry >= 0 && entry < plotterModels.size())
            plotter = plotterModels.at(entry);
    }
    // Drops the selection, asks the software-version question when the plotter
    // needs it, and enables and greys the rows by the plotter's card layout.
    productSelection->choosePlotter(plotter.get());
    if (plotter) {
        user().plotterId = plotter->id;
        saveSettings();
    }
}

void MainWindow::checkBoxClicked(bool checked)
{
    const auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box)
        return;
    bool named = false;
    const int position = box->property("Index").toInt(&named);
    if (!named)
        return;
    productSelection->click(position, checked);
    updateDownloadButton();
}

void MainWindow::updateDownloadButton()
{
    if (productSelection->selectedRows().isEmpty())
        ui->downloadButton->setEnabled(false);
    else if (isSameCard() && !busy)
        ui->downloadButton->setEnabled(true);
}

void MainWindow::showCriticalMessage(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, windowTitleText(), text, QMessageBox::Ok);
    box.setWindowIcon(QIcon(QStringLiteral(":/icons/appIconPng")));
    box.exec();
}

// ---------------------------------------------------------------------------
// About box and update check

void MainWindow::showAboutDialog()
{
    aboutDialog->show();
    aboutDialog->raise();
    aboutDialog->activateWindow();
}

void MainWindow::checkForUpdates()
{
    if (connections->fetchUpdateFeed() != 0)
        return;
    const QString title = message->text(&Message::APP_VERSION);
    if (UpdateCheck::isNewerVersion(user().appVersion, user().feedVersion))
        message->showMsg(title, message->NEW_VERSION(users));
    else
        message->showMsg(title, message->text(&Message::NO_NEW_UPDATES));
}

// ---------------------------------------------------------------------------
// Progress row

void MainWindow::ensureProgressRow()
{
    if (progressRow)
        return;
    progressRow = new ProgressBarWidget;
    ui->progressBarLayout->addWidget(progressRow);
}

void MainWindow::removeProgressRow()
{
    if (!progressRow)
        return;
    ui->progressBarLayout->removeWidget(progressRow);
    delete progressRow;
    progressRow = nullptr;
}

void MainWindow::changePBarText(double value, QString fileName)
{
    if (!progressRow)
        return;
    if (const std::optional<float> percent = progressPercent(value))
        progressRow->setProgress(fileName, *percent);
}

std::optional<float> MainWindow::progressPercent(double value)
{
    const float truncated = std::floor(static_cast<float>(value) * 100.0f) / 100.0f;
    if (!(truncated >= 0.0f)) // also NaN
        return std::nullopt;
    return truncated;
}

// ---------------------------------------------------------------------------
// Card and download

void MainWindow::selectDirectory()
{
    const QString start =
        user().downloadPath.isNull()
            ? QLatin1String(CardStatus::EncryptFileName)
            : user().downloadPath + QLatin1Char('/') + QLatin1String(CardStatus::EncryptFileName);
    const QString chosen =
        QFileDialog::getOpenFileName(this, message->text(&Message::SELECT_DEST_FOLDER), start,
                                     tr("Mapvale media file (ENCRYPT.TXT)"));
    if (chosen.isEmpty())
        return; // cancelled: nothing changes

    destinationFolder = QFileInfo(chosen).dir().absolutePath();
    user().downloadPath = destinationFolder;
    saveSettings();

    if (!CardStatus::isWritable(destinationFolder)) {
        message->showMsg(message->text(&Message::ERROR_TITLE),
                         message->E_NOT_WRITABLE(destinationFolder));
        ui->downloadButton->setEnabled(false);
        return;
    }
    showCardOfFolder();
}

void MainWindow::selectSavedCard()
{
    // Only a folder that passes every check Browse makes is taken, and silently:
    // otherwise the prompt stays, and Browse tells what is wrong.
    const QString folder = user().downloadPath;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()
        || CardStatus::readEncryptFile(folder, user().mediaMarker).state
               != CardStatus::Encryption::Valid
        || !CardStatus::isWritable(folder))
        return;
    destinationFolder = QDir(folder).absolutePath();
    showCardOfFolder();
}

void MainWindow::showCardOfFolder()
{
    if (validateCard()) {
        user().cardPath = CardStatus::cardPath(destinationFolder);
        ui->directory2Label->setText(destinationFolder);
        updateSpaceInfo();
        if (firstSelectedProduct() && !busy && !downloadRunActive)
            ui->downloadButton->setEnabled(true);
    } else {
        ui->downloadButton->setEnabled(false);
    }
}

bool MainWindow::validateCard()
{
    const QString errorTitle = message->text(&Message::ERROR_TITLE);
    if (destinationFolder.isEmpty()) {
        ui->sdCardImageFrame->setStyleSheet(noCardStyle);
        ui->directory1Label->setText(message->text(&Message::BROWSE_SD_CARD));
        ui->directory2Label->setText(message->text(&Message::BROWSE_SD_CARD_2));
        ui->availableSpaceLabel->setText(QString());
        ui->totalSpaceLabel->setText(QString());
        message->showMsg(errorTitle, message->text(&Message::SELECT_FOLDER_PROMPT));
        return false;
    }

    const CardStatus::EncryptFile file =
        CardStatus::readEncryptFile(destinationFolder, user().mediaMarker);
    if (file.state != CardStatus::Encryption::Valid) {
        ui->sdCardImageFrame->setStyleSheet(incorrectCardStyle);
        ui->directory1Label->setText(message->text(&Message::SD_CARD_NOT_COMPATIBLE));
        ui->directory2Label->setText(QString());
        updateSpaceInfo();
        message->showMsg(errorTitle, message->text(file.state == CardStatus::Encryption::Unreadable
                                                       ? &Message::CARD_NOT_ENCRYPTED
                                                       : &Message::ENCRYPT_FILE_INVALID));
        return false;
    }
    user().cardIdentity = file.identity;
    ui->sdCardImageFrame->setStyleSheet(correctCardStyle);
    ui->directory1Label->setText(message->text(&Message::SD_CARD_COMPATIBLE));
    return true;
}

bool MainWindow::isSameCard()
{
    if (destinationFolder.isEmpty())
        return false;
    const CardStatus::EncryptFile file =
        CardStatus::readEncryptFile(destinationFolder, user().mediaMarker);
    return file.state == CardStatus::Encryption::Valid && file.identity == user().cardIdentity;
}

void MainWindow::updateSpaceInfo()
{
    CardStatus::VolumeSpace space;
    QString error;
    if (!spaceQuery || !spaceQuery(destinationFolder, &space, &error)) {
        qCDebug(lcUi).noquote() << "Error finding space info:" << error;
        return;
    }
    const int freeMB = CardStatus::megabytes(space.available);
    freeSpace.store(freeMB);
    ui->availableSpaceLabel->setText(CardStatus::freeSpaceText(freeMB));
    ui->totalSpaceLabel->setText(CardStatus::cardSizeText(CardStatus::megabytes(space.capacity)));
}

product_ptr MainWindow::firstSelectedProduct() const
{
    const QList<int> &selected = productSelection->selectedRows();
    if (selected.isEmpty())
        return product_ptr();
    return productSelection->product(selected.first());
}

void MainWindow::beginDownloadProcess()
{
    if (downloadRunActive)
        return;
    downloadQueue.clear();
    if (!validateCard())
        return;
    for (int position : productSelection->selectedRows()) {
        if (productSelection->product(position))
            downloadQueue.append(position);
    }
    if (downloadQueue.isEmpty())
        return;

    downloadRunActive = true;
    setRunControlsEnabled(false);
    ui->sizeLabel->hide();
    ui->downloadButton->setEnabled(false);
    connect(&downloadFileTimer, &QTimer::timeout, this, &MainWindow::doDownloadFile,
            Qt::UniqueConnection);
    connect(&downloadNextTimer, &QTimer::timeout, this, &MainWindow::doDownloadNext,
            Qt::UniqueConnection);
    downloadNextTimer.start(0);
}

void MainWindow::doDownloadNext()
{
    downloadNextTimer.stop();
    if (startNextProduct())
        return;
    endDownloadRun();
}

bool MainWindow::startNextProduct()
{
    if (closeWhenStopped)
        return false;
    if (downloadQueue.isEmpty()) {
        message->showMsg(message->text(&Message::DOWNLOAD_STATUS),
                         message->text(&Message::DOWNLOAD_COMPLETED));
        return false;
    }
    const product_ptr product = productSelection->product(downloadQueue.takeFirst());
    if (!product) {
        message->showMsg(message->text(&Message::ERROR_TITLE),
                         message->text(&Message::NO_PRODUCT_SELECTED));
        return false;
    }
    if (!progressRow) {
        ensureProgressRow();
        ui->sizeLabel->hide();
    }
    progressRow->setTotalBytes(qint64(product->diskSizeBytes));
    // A selection change between two products may have enabled it.
    ui->downloadButton->setEnabled(false);
    // The worker compares the product with what the card has left now.
    updateSpaceInfo();

    downloadThread = new QThread(this);
    downloadWorker = new ProductDownload(freeSpace, users, product);
    downloadWorker->setMediaLayout(productSelection->mediaLayout());
    downloadWorker->setStallTimeout(downloadStallTimeoutMs);
    connect(downloadThread, &QThread::started, downloadWorker, &ProductDownload::checkCardStatus);
    connect(downloadWorker, &ProductDownload::displayMsg, message, &Message::showMsg);
    connect(downloadWorker, &ProductDownload::displayError, message, &Message::showDownloadError);
    connect(downloadWorker, &ProductDownload::updatePBarText, this, &MainWindow::changePBarText);
    connect(downloadWorker, &ProductDownload::downloaded, this, &MainWindow::itemDownloaded);
    connect(downloadWorker, &ProductDownload::finished, this, &MainWindow::productDownloaded);
    connect(downloadWorker, &ProductDownload::cancelled, this,
            &MainWindow::cancelledProductDownload);
    // Direct: the stop takes effect at once, whatever the worker is doing.
    connect(this, &MainWindow::cancelDownload, downloadWorker, &ProductDownload::downloadCanceled,
            Qt::DirectConnection);
    connect(downloadThread, &QThread::finished, downloadThread, &QObject::deleteLater);

    busy = true;
    downloadWorker->moveToThread(downloadThread);
    downloadThread->start(QThread::InheritPriority);
    return true;
}

void MainWindow::doDownloadFile()
{
    downloadFileTimer.stop();
    // The worker starts the file on its own thread; nothing here waits for it.
    if (downloadWorker)
        QMetaObject::invokeMethod(downloadWorker, &ProductDownload::doDownload,
                                  Qt::QueuedConnection);
}

void MainWindow::deleteDownloadThread()
{
    if (downloadWorker) {
        disconnect(downloadWorker, nullptr, message, nullptr);
        disconnect(downloadWorker, nullptr, this, nullptr);
        disconnect(this, &MainWindow::cancelDownload, downloadWorker, nullptr);
        downloadWorker->deleteLater();
        downloadWorker = nullptr;
    }
    busy = false;
    if (downloadThread) {
        if (downloadThread->isRunning()) {
            downloadThread->quit();
            downloadThread->wait();
        }
        downloadThread = nullptr; // deletes itself once finished
    }
}

void MainWindow::productDownloaded()
{
    if (!downloadWorker)
        return; // a late signal of a worker already stopped
    deleteDownloadThread();
    changePBarText(0, message->text(&Message::CALCULATING_NEXT_DOWNLOAD));
    downloadNextTimer.start(0);
}

void MainWindow::cancelledProductDownload()
{
    if (!downloadWorker)
        return;
    deleteDownloadThread();
    endDownloadRun();
}

void MainWindow::itemDownloaded(int index)
{
    if (index >= 0)
        downloadFileTimer.start(0);
}

void MainWindow::endDownloadRun()
{
    disconnect(&downloadFileTimer, &QTimer::timeout, this, &MainWindow::doDownloadFile);
    disconnect(&downloadNextTimer, &QTimer::timeout, this, &MainWindow::doDownloadNext);
    downloadFileTimer.stop();
    downloadNextTimer.stop();
    ui->sizeLabel->show();
    ui->downloadButton->setEnabled(true);
    removeProgressRow();
    setRunControlsEnabled(true);
    downloadRunActive = false;
    if (closeWhenStopped)
        close();
}

void MainWindow::setRunControlsEnabled(bool enabled)
{
    ui->browseButton->setEnabled(enabled);
    ui->comboBoxPlotters->setEnabled(enabled);
    ui->modeDownload->setEnabled(enabled);
    ui->modeUpload->setEnabled(enabled);
}

void MainWindow::stopDownloadWorker()
{
    if (!downloadWorker && !downloadThread)
        return;
    emit cancelDownload();
    if (downloadWorker) {
        disconnect(downloadWorker, nullptr, message, nullptr);
        disconnect(downloadWorker, nullptr, this, nullptr);
        disconnect(this, &MainWindow::cancelDownload, downloadWorker, nullptr);
    }
    if (downloadThread) {
        // Ends the worker's event loops, a request it may be waiting for included.
        downloadThread->quit();
        downloadThread->wait();
        delete downloadThread;
        downloadThread = nullptr;
    }
    delete downloadWorker; // waits for its file task, which stops within a moment
    downloadWorker = nullptr;
    busy = false;
}

// ---------------------------------------------------------------------------
// Distributor upload

void MainWindow::selectUploadFolder()
{
    clearProductTable();
    listUploadFolder(true);
}

void MainWindow::listUploadFolder(bool ask)
{
    ui->downloadButton->setEnabled(false);
    if (ask) {
        uploadFolder =
            QFileDialog::getExistingDirectory(this, message->text(&Message::SELECT_UPLOAD_FOLDER),
                                              user().uploadPath, QFileDialog::ShowDirsOnly);
    } else if (uploadFolder.isEmpty() && !user().uploadPath.isEmpty()
               && QFileInfo(user().uploadPath).isDir()) {
        // Entering distributor mode for the first time shows the folder saved last.
        uploadFolder = user().uploadPath;
    }
    if (uploadFolder.isEmpty())
        return;
    user().uploadPath = uploadFolder;
    saveSettings();

    emit waitCursor(true);
    const QFileInfoList entries = ProductFolderReader::listingEntries(uploadFolder);
    QVector<std::array<QString, ProductTableModel::ColumnCount>> rows;
    rows.reserve(entries.size());
    for (const QFileInfo &entry : entries) {
        rows.append({entry.fileName(), ProductFolderReader::typeText(entry),
                     entry.isDir() ? QString() : formatSize(static_cast<double>(entry.size()))});
    }
    ProductTableView *table = ui->productTable;
    table->productModel()->appendTexts(rows);
    if (!entries.isEmpty()) {
        // The rows take the order the table was last sorted in.
        table->fitToRows();
        const QHeaderView *header = table->horizontalHeader();
        table->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
    }
    ui->downloadButton->setEnabled(!entries.isEmpty());
    emit waitCursor(false);
}

bool MainWindow::collectProductFolders()
{
    return ProductFolderReader(collectionDocument, cardDirectoryName, productDataFileName)
        .collectProductFolders(uploadFolder, pendingFolders);
}

bool MainWindow::validateCollectionFolder(QDir folder)
{
    return ProductFolderReader(collectionDocument, cardDirectoryName, productDataFileName)
        .validateCollectionFolder(folder);
}

QJsonValue MainWindow::findFeature(QString name)
{
    return ProductFolderReader(collectionDocument, cardDirectoryName, productDataFileName)
        .findFeature(name);
}

bool MainWindow::readProductFolder(QString path)
{
    const product_ptr record =
        ProductFolderReader(collectionDocument, cardDirectoryName, productDataFileName)
            .readProductFolder(path);
    if (!record)
        return false;
    uploadRecord = record;
    return true;
}

void MainWindow::loadProductRecord(QDir folder, QFileInfoList entries, int layout)
{
    uploadRecord = ProductFolderReader(collectionDocument, cardDirectoryName, productDataFileName)
                       .loadProductRecord(folder, entries, layout);
}

QFileInfoList MainWindow::listEntriesRecursively(QDir folder)
{
    return ProductFolderReader::listEntriesRecursively(folder);
}

void MainWindow::setUploadRunControls(bool idle)
{
    // While a run lasts the folder and the mode stay as they are.
    ui->sizeLabel->setVisible(idle);
    ui->downloadButton->setEnabled(idle);
    ui->browseButton->setEnabled(idle);
    ui->modeDownload->setEnabled(idle);
    ui->modeUpload->setEnabled(idle);
}

void MainWindow::beginUploadProcess1()
{
    if (busy || uploadRunning)
        return;
    uploadSummary.clear();
    uploadFailures.clear();
    if (!collectProductFolders())
        return;

    uploadedCount = 0;
    uploadRunning = true;
    uploadStopped = false;
    // Busy for the whole run, so closing the window stops it between products too.
    busy = true;
    setUploadRunControls(false);
    uploadRunConnections
        << connect(&downloadFileTimer, &QTimer::timeout, this, &MainWindow::doUploadFile)
        << connect(&downloadNextTimer, &QTimer::timeout, this, &MainWindow::doUploadNext)
        << connect(this, &MainWindow::cancelDownload, this, &MainWindow::stopUploadRun)
        // A request that shows its own message needs no second one.
        << connect(connections, &Connections::displayMsg, this,
                   [this] { uploadRequestExplained = true; });
    downloadNextTimer.start(0);
}

void MainWindow::doUploadNext()
{
    downloadNextTimer.stop();
    if (!startNextUpload())
        endUploadRun();
}

void MainWindow::endUploadRun()
{
    for (const QMetaObject::Connection &connection : qAsConst(uploadRunConnections))
        disconnect(connection);
    uploadRunConnections.clear();
    removeProgressRow();
    uploadRunning = false;
    busy = false;
    setUploadRunControls(true);
}

void MainWindow::stopUploadRun()
{
    uploadStopped = true;
    pendingFolders.clear();
}

bool MainWindow::startNextUpload()
{
    if (uploadStopped)
        return false;
    if (pendingFolders.isEmpty()) {
        if (uploadedCount > 0)
            uploadSummary = tr("\nTotal products uploaded: %1").arg(uploadedCount) + uploadFailures;
        // The summary names folders of the upload folder: shown as written.
        message->showMsg(
            message->text(&Message::DOWNLOAD_STATUS),
            Message::plain(tr("Upload successfully completed: %1").arg(uploadSummary)));
        return false;
    }

    const QString folder = pendingFolders.takeFirst();
    uploadProductName = QFileInfo(folder).baseName();
    if (!readProductFolder(folder)) {
        uploadSummary += tr("\nSkipped - %1").arg(uploadProductName);
        downloadNextTimer.start(0);
        return true;
    }
    // A reply that carries no status counts as success for this request, but
    // authorises nothing: only an answer hands out the SKU prefix for this product.
    // An empty prefix is a valid one (the SKU is then the bare layer id).
    uploadRequestExplained = false;
    const int authorised =
        connections->requestUploadAuthentication(Connections::tokenDocument(user()));
    if (uploadStopped)
        return false;
    if (authorised != 0 || !connections->uploadAuthorised()) {
        explainFailedUploadRequest();
        return false;
    }
    uploadRecord->properties.skuPrefix = user().skuPrefix;

    uploadRequestExplained = false;
    const SkuCheck skuCheck = checkUploadedEarlier();
    if (uploadStopped)
        return false;
    if (skuCheck == SkuCheck::Taken) {
        ui->directory2Label->setText(tr("%1: uploaded earlier.").arg(uploadProductName));
        downloadNextTimer.start(0);
        return true;
    }
    if (skuCheck == SkuCheck::Failed) {
        // Not known to be on the server: not skipped as uploaded, but failed.
        explainFailedUploadRequest();
        addUploadFailure();
        downloadNextTimer.start(0);
        return true;
    }
    if (!uploadRecord->properties.isComplete()
        && !editProductProperties(this, uploadRecord, connections)) {
        uploadSummary += tr("\nSkipped - %1").arg(uploadProductName);
        downloadNextTimer.start(0);
        return true;
    }
    if (uploadStopped)
        return false;

    ui->directory2Label->setText(tr("Uploading product in %1").arg(uploadProductName));
    prepareProgressRow();
    startUploadWorker();
    return true;
}

void MainWindow::startUploadWorker()
{
    downloadThread = new QThread(this);
    uploadWorker = new ProductUpload(connections->cookieJar(), user().uploadApiUrl, uploadRecord);
    // Owned by the window too, so a window destroyed mid-transfer stops it first.
    uploadWorker->setParent(this);
    // The thread only announces the start; it ends right after.
    connect(downloadThread, &QThread::started, uploadWorker, &ProductUpload::start);
    connect(downloadThread, &QThread::started, downloadThread, &QThread::quit,
            Qt::DirectConnection);
    // The error texts come from the server or name local files: shown as written.
    connect(uploadWorker, &ProductUpload::reportError, message,
            [this](QString title, QString body) {
                message->showDownloadError(title, Message::plain(body));
            });
    connect(uploadWorker, &ProductUpload::reportProgress, this, &MainWindow::changePBarText);
    connect(uploadWorker, &ProductUpload::uploaded, this, &MainWindow::itemUploaded);
    connect(uploadWorker, &ProductUpload::finished, this, &MainWindow::deleteUploadThread1);
    connect(this, &MainWindow::cancelDownload, uploadWorker, &ProductUpload::cancel);
    downloadThread->start(QThread::InheritPriority);
}

MainWindow::SkuCheck MainWindow::checkUploadedEarlier()
{
    if (!uploadRecord->properties.isComplete())
        return SkuCheck::Free;
    // The server answers 409 for a SKU it holds; any other failure says nothing
    // about the SKU.
    const int result = connections->checkSku(uploadRecord, false);
    if (result == 0)
        return SkuCheck::Free;
    return result == QNetworkReply::ContentConflictError ? SkuCheck::Taken : SkuCheck::Failed;
}

void MainWindow::explainFailedUploadRequest()
{
    if (!uploadRequestExplained)
        message->showMsg(message->text(&Message::ERROR_TITLE),
                         message->E_NO_ANSWER(uploadProductName));
    uploadRequestExplained = false;
}

void MainWindow::addUploadFailure()
{
    const QString line = tr("\nFailed - %1").arg(uploadProductName);
    uploadSummary += line;
    uploadFailures += line;
}

void MainWindow::prepareProgressRow()
{
    if (progressRow)
        changePBarText(0, message->text(&Message::CALCULATING_NEXT_UPLOAD));
    else
        ensureProgressRow();
    progressRow->setTotalBytes(qint64(uploadRecord->totalSize));
}

void MainWindow::itemUploaded(int index)
{
    if (index >= 0)
        downloadFileTimer.start(0);
}

void MainWindow::doUploadFile()
{
    downloadFileTimer.stop();
    if (uploadWorker)
        uploadWorker->doUpload();
}

void MainWindow::deleteUploadThread1()
{
    ProductUpload *worker = uploadWorker;
    if (!worker)
        return;
    const ProductUpload::Outcome outcome = worker->outcome();
    disconnect(downloadThread, nullptr, worker, nullptr);
    disconnect(worker, nullptr, this, nullptr);
    disconnect(worker, nullptr, message, nullptr);
    disconnect(this, nullptr, worker, nullptr);
    worker->deleteLater();
    uploadWorker = nullptr;
    if (downloadThread) {
        downloadThread->quit();
        downloadThread->wait();
        downloadThread->deleteLater();
        downloadThread = nullptr;
    }

    if (outcome == ProductUpload::Outcome::Sent) {
        publishUploadedProduct();
    } else if (!uploadStopped) {
        // Not every file reached the server: the product is neither activated nor created.
        addUploadFailure();
    }
    ui->directory2Label->setText(QString());
    downloadNextTimer.start(0);
}

void MainWindow::publishUploadedProduct()
{
    uploadRequestExplained = false;
    if (connections->CreateDistributorProducts(
            Connections::productDocument(user(), *uploadRecord, true), true)
        != 0) {
        // Not activated: the summary must not pass over it.
        explainFailedUploadRequest();
        addUploadFailure();
        return;
    }
    if (connections->login(user().credentials) != 0) {
        showCriticalBox(tr("Quillfin Distributor™"),
                        tr("Connection to %1 has failed!").arg(user().storeApiUrl));
        addUploadFailure();
        return;
    }
    // The store's answer is reported by the client; the product counts either way.
    connections->CreateDistributorProducts(
        Connections::productDocument(user(), *uploadRecord, false), false);
    ++uploadedCount;
    qCDebug(lcUpload).noquote() << "Uploaded: "
                                       + QStringLiteral("%1;count = %2")
                                             .arg(uploadRecord->properties.sku())
                                             .arg(uploadedCount);
}
