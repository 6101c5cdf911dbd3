#include "MainWindow.h"

#include "AppFont.h"
#include "ButtonReturnKey.h"
#include "CardPanel.h"
#include "DownloadRun.h"
#include "FocusOutline.h"
#include "HeaderSort.h"
#include "HelpMenu.h"
#include "MessageBoxes.h"
#include "ModeSwitch.h"
#include "ProductCellDelegate.h"
#include "ProductSelection.h"
#include "ProductTableKeyboard.h"
#include "ProductTableModel.h"
#include "ProductTableView.h"
#include "ProgressRow.h"
#include "TextFormat.h"
#include "UiLog.h"
#include "UploadRun.h"
#include "app/AppSettings.h"
#include "net/Connections.h"
#include "ui_MainWindow.h"
#include "upload/ProductFolderReader.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QMessageBox>
#include <QShortcut>

MainWindow::MainWindow(QVector<user_ptr> users, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    this->users = std::move(users);
    message = new MessageBoxes;
    headerSort = std::make_unique<HeaderSort>(
        ui->productTable,
        std::array<QPushButton *, 3> {ui->column1HeaderButton, ui->column2HeaderButton,
                                      ui->column3HeaderButton});
    card = std::make_unique<CardPanel>(
        this->users, *message,
        CardPanel::Widgets {ui->sdCardImageFrame, ui->directory1Label, ui->directory2Label,
                            ui->availableSpaceLabel, ui->totalSpaceLabel});
    connections = new Connections(this->users);
    connect(connections, &Connections::displayMsg, message, &MessageBoxes::showPlainMsg);
    connections->getPlotterModels(plotterModels);
    // The menu under the help and store buttons, with the about box and the update check.
    help = std::make_unique<HelpMenu>(this->users, *connections, *message,
                                      HelpMenu::Buttons {ui->helpButton, ui->storeButton}, this);
    products = user().products;
    setUpSelection();
    setUpRuns();
    setUpModes();

    setApplicationFont(15);
    ui->downloadButton->setEnabled(false);
    ui->availableSpaceLabel->setText(QString());
    ui->totalSpaceLabel->setText(QString());
    ui->directory2Label->setText(message->text(&Message::BROWSE_SD_CARD_2));
    // The card's path keeps its distinguishing end when it is too long to show.
    ui->directory2Label->setElideMode(Qt::ElideMiddle);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(0, 0, 0, 255));
    shadow->setOffset(2, 2);
    ui->titleLabel->setGraphicsEffect(shadow);
    modes->showChartTitles();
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
    // The runs stop their workers first (they are children of the window).
    delete m_downloadRun;
    delete m_uploadRun;
    progress->remove();
    clearProductTable();
    help.reset();
    delete connections;
    delete message;
    delete ui;
}

QString MainWindow::windowTitleText() const
{
    return user().distributor ? tr("Quillfin Distributor™") : tr("Quillfin Mapvale™");
}

// ---------------------------------------------------------------------------
// Frame: keyboard, modes, wait cursor, closing, settings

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
    // Download then moves right after the rows it downloads.
    setTabOrder(tableKeyboard, ui->downloadButton);
    // Return presses the focused button, and the focused control is outlined.
    ButtonReturnKey::install();
    new FocusOutline(ui->centralWidget);
    // Where the keyboard starts: the plotter comes first.
    ui->comboBoxPlotters->setFocus();
}

void MainWindow::setWaitCursor(bool wait)
{
    if (wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::setUpModes()
{
    // In distributor mode the card's space figures and their divider give way.
    const QList<QWidget *> cardSpace {ui->availableSpaceLabel, ui->totalSpaceLabel,
                                      ui->browseSeperatorFrame};
    modes = std::make_unique<ModeSwitch>(
        *message, ModeSwitch::Widgets {ui->modeDownload, ui->modeUpload, ui->comboBoxPlotters,
                                       ui->downloadButton, ui->sizeLabel, ui->sdCardImageFrame,
                                       std::array<QPushButton *, 3> {ui->column1HeaderButton,
                                                                     ui->column2HeaderButton,
                                                                     ui->column3HeaderButton},
                                       ui->productTable, ui->directory1Label, ui->directory2Label,
                                       cardSpace});
    connect(modes.get(), &ModeSwitch::chartModeEntered, this, &MainWindow::enterChartMode);
    connect(modes.get(), &ModeSwitch::uploadModeEntered, this, &MainWindow::enterUploadMode);
}

void MainWindow::enterChartMode()
{
    fillProductTable();
    pointButtons(&MainWindow::selectDirectory, &MainWindow::beginDownloadProcess);
    disconnect(this, &MainWindow::waitCursor, this, &MainWindow::setWaitCursor);
    // Clears any old selection and applies the plotter's rules to the new rows.
    on_comboBoxPlotters_currentIndexChanged(ui->comboBoxPlotters->currentIndex());
    // The card chosen last, when it is still there (the upload folder had its place).
    ui->directory2Label->setText(message->text(&Message::BROWSE_SD_CARD_2));
    selectSavedCard();
    ui->selectionNotice->setSentences(productSelection->notice());
}

void MainWindow::enterUploadMode()
{
    ui->selectionNotice->setSentences({});
    clearProductTable();
    pointButtons(&MainWindow::selectUploadFolder, &MainWindow::beginUploadProcess1);
    connect(this, &MainWindow::waitCursor, this, &MainWindow::setWaitCursor, Qt::UniqueConnection);
    listUploadFolder(false);
}

void MainWindow::pointButtons(void (MainWindow::*browse)(), void (MainWindow::*action)())
{
    // The mode's slots, and nothing else, answer the two buttons.
    disconnect(ui->downloadButton, &QPushButton::clicked, nullptr, nullptr);
    connect(ui->downloadButton, &QPushButton::clicked, this, action);
    disconnect(ui->browseButton, &QPushButton::clicked, nullptr, nullptr);
    connect(ui->browseButton, &QPushButton::clicked, this, browse);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    const bool download = m_downloadRun->state() == DownloadRun::State::Running;
    if (!closeWhenStopped && (download || m_uploadRun->state() == UploadRun::State::Running)) {
        // The run goes on while the user decides; one already stopping needs no question.
        QMessageBox question(
            QMessageBox::Question, windowTitleText(),
            download ? tr("A download is running. Stop it? What is written stays on the card; "
                          "start again to continue.")
                     : tr("An upload is running. Stop it? What is sent stays on the server; "
                          "start again to continue."),
            QMessageBox::Yes | QMessageBox::No);
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    if (isDownloading() || m_uploadRun->isActive()) {
        // The run stops within a moment; the window goes at once and closes for
        // good when the run has ended.
        if (!closeWhenStopped)
            emit cancelDownload();
        closeWhenStopped = true;
        hide();
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::cancelRun()
{
    // Stops the run as closing does, and the window stays.
    if (isDownloading())
        m_downloadRun->stop();
    else if (m_uploadRun->isActive())
        m_uploadRun->stop();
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
    headerSort->reset();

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
    headerSort->clear();
    ui->productTable->productModel()->clear();
}

void MainWindow::sortByProductName()
{
    headerSort->sortBy(0);
}

void MainWindow::sortByCounty()
{
    headerSort->sortBy(1);
}

void MainWindow::sortByState()
{
    headerSort->sortBy(2);
}

// ---------------------------------------------------------------------------
// Plotter choice and selection rules

void MainWindow::setUpSelection()
{
    productSelection = new ProductSelection(this);
    productSelection->setQuestion([](const QString &title, const QString &text) {
        QMessageBox question(QMessageBox::Question, title, Message::plain(text),
                             QMessageBox::Yes | QMessageBox::No);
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
    // The line under the table: what a choice changed, and what cannot be ticked.
    ui->selectionNotice->setFont(appFont(13));
    connect(productSelection, &ProductSelection::noticeChanged, this,
            [this] { ui->selectionNotice->setSentences(productSelection->notice()); });
    // The check boxes the table's tick boxes are drawn and clicked with.
    for (QCheckBox *box : ui->productTable->cellDelegate()->selectionBoxes())
        connect(box, &QCheckBox::clicked, this, &MainWindow::checkBoxClicked);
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
    // The products of a run stay as they are until it ends.
    if (isDownloading()) {
        ui->productTable->viewport()->update();
        return;
    }
    productSelection->click(position, checked);
    updateDownloadButton();
}

void MainWindow::updateDownloadButton()
{
    if (productSelection->selectedRows().isEmpty())
        ui->downloadButton->setEnabled(false);
    else if (card->isSameCard() && !isBusy())
        ui->downloadButton->setEnabled(true);
}

void MainWindow::showCriticalMessage(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, windowTitleText(), text, QMessageBox::Ok);
    box.exec();
}

// ---------------------------------------------------------------------------
// The runs: the window shows what they tell

void MainWindow::showProductProgress(qint64 totalBytes)
{
    progress->showProduct(totalBytes);
    // A selection change between two products may have enabled it.
    ui->downloadButton->setEnabled(false);
}

void MainWindow::setUpRuns()
{
    // The progress row, shared by both runs; its cancel button stops the run.
    progress = std::make_unique<ProgressRow>(ui->progressBarLayout, ui->sizeLabel);
    connect(progress.get(), &ProgressRow::cancelRequested, this, &MainWindow::cancelRun);

    m_downloadRun = new DownloadRun(users, this);
    connect(m_downloadRun, &DownloadRun::productStarted, this, &MainWindow::showProductProgress);
    connect(m_downloadRun, &DownloadRun::progressChanged, this, &MainWindow::changePBarText);
    connect(m_downloadRun, &DownloadRun::message, message, &MessageBoxes::showMsg);
    connect(m_downloadRun, &DownloadRun::spaceMeasured, this,
            [this](int freeMB, int capacityMB) { card->showSpace(freeMB, capacityMB); });
    connect(m_downloadRun, &DownloadRun::finished, this, &MainWindow::runFinished);
    // After a stop, the line under the table says what the card keeps, until the
    // selection changes.
    connect(m_downloadRun, &DownloadRun::statusChanged, ui->sizeLabel, &QLabel::setText);
    connect(this, &MainWindow::cancelDownload, m_downloadRun, &DownloadRun::stop);

    m_uploadRun = new UploadRun(users, this);
    m_uploadRun->setFormParent(this);
    m_uploadRun->setMessageBoxes(message);
    connect(m_uploadRun, &UploadRun::productStarted, this, &MainWindow::showProductProgress);
    connect(m_uploadRun, &UploadRun::progressChanged, this, &MainWindow::changePBarText);
    connect(m_uploadRun, &UploadRun::message, message, &MessageBoxes::showMsg);
    connect(m_uploadRun, &UploadRun::problem, message, &MessageBoxes::showCriticalMsg);
    // The run's step, and between steps the folder it uploads.
    connect(m_uploadRun, &UploadRun::statusChanged, this, [this](const QString &text) {
        ui->directory2Label->setText(text.isEmpty() ? QDir::toNativeSeparators(uploadFolder)
                                                    : text);
    });
    connect(m_uploadRun, &UploadRun::finished, this, &MainWindow::runFinished);
    connect(this, &MainWindow::cancelDownload, m_uploadRun, &UploadRun::stop);

    // Esc stops the run in progress, as the progress row's cancel button does.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &MainWindow::cancelRun);
}

// ---------------------------------------------------------------------------
// Card and download

void MainWindow::selectDirectory()
{
    if (isDownloading())
        return; // the run's card stays until it ends
    const QString start =
        user().downloadPath.isNull()
            ? QLatin1String(CardStatus::EncryptFileName)
            : user().downloadPath + QLatin1Char('/') + QLatin1String(CardStatus::EncryptFileName);
    QFileDialog dialog(this, message->text(&Message::SELECT_DEST_FOLDER),
                       QFileInfo(start).absolutePath(), tr("Mapvale media file (ENCRYPT.TXT)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name is taken and its folder checked: a folder without ENCRYPT.TXT is then
    // told in the card's own words, not with the dialog's "File not found".
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(QFileInfo(start).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return; // cancelled: nothing changes
    const QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty())
        return;

    const QString folder = QFileInfo(chosen).dir().absolutePath();
    card->setFolder(folder);
    user().downloadPath = folder;
    saveSettings();

    // A folder that is not there is told as one without ENCRYPT.TXT, by the check.
    if (QFileInfo(folder).isDir() && !CardStatus::isWritable(folder)) {
        productSelection->setCard(std::nullopt);
        message->showMsg(message->text(&Message::ERROR_TITLE), message->E_NOT_WRITABLE(folder));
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
    card->setFolder(QDir(folder).absolutePath());
    showCardOfFolder();
}

void MainWindow::showCardOfFolder()
{
    if (card->validateCard()) {
        user().cardPath = CardStatus::cardPath(card->folder());
        ui->directory2Label->setText(card->folder());
        card->updateSpaceInfo();
        // What the card holds decides which products it takes (the run checks again).
        productSelection->setCard(card->readContents());
        if (firstSelectedProduct() && !isBusy() && !isDownloading())
            ui->downloadButton->setEnabled(true);
    } else {
        productSelection->setCard(std::nullopt);
        ui->downloadButton->setEnabled(false);
    }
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
    if (m_downloadRun->isActive())
        return;
    if (!card->validateCard())
        return;
    QList<product_ptr> queue;
    QList<ProgressRow::Item> plan;
    for (int position : productSelection->selectedRows()) {
        if (const product_ptr product = productSelection->product(position)) {
            queue.append(product);
            plan.append({product->product_name, qint64(product->diskSizeBytes)});
        }
    }
    // The run's products, for the progress row to name them and count them.
    progress->planRun(plan);
    if (m_downloadRun->start(queue, productSelection->mediaLayout(), card->folder(),
                             card->freeSpaceMB()))
        setRunControlsEnabled(false);
    else
        progress->planRun({});
}

void MainWindow::setSpaceQuery(CardStatus::SpaceQuery query)
{
    card->setSpaceQuery(query);
    m_downloadRun->setSpaceQuery(std::move(query));
}

void MainWindow::runFinished()
{
    progress->remove();
    setRunControlsEnabled(true);
    if (closeWhenStopped) {
        close();
        return;
    }
    // What a download wrote shows in the card's figures and in the products' marks.
    if (!modes->isUploadMode() && card->isSameCard()) {
        card->updateSpaceInfo();
        productSelection->setCard(card->readContents());
        updateDownloadButton();
    }
    // A run that ends behind another window asks for attention.
    if (!isActiveWindow())
        QApplication::alert(this);
}

void MainWindow::setRunControlsEnabled(bool enabled)
{
    // While a run lasts the card or folder, the plotter and the mode stay as they are.
    ui->sizeLabel->setVisible(enabled);
    ui->downloadButton->setEnabled(enabled);
    ui->browseButton->setEnabled(enabled);
    ui->comboBoxPlotters->setEnabled(enabled);
    ui->modeDownload->setEnabled(enabled);
    ui->modeUpload->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Distributor upload

void MainWindow::selectUploadFolder()
{
    if (m_uploadRun->isActive())
        return; // the run's folder stays until it ends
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
    // The line under the prompt names the folder listed, or nothing.
    ui->directory2Label->setText(QDir::toNativeSeparators(uploadFolder));
    if (uploadFolder.isEmpty())
        return;
    user().uploadPath = uploadFolder;
    saveSettings();

    emit waitCursor(true);
    ui->downloadButton->setEnabled(
        ui->productTable->appendFolderEntries(ProductFolderReader::listingEntries(uploadFolder)));
    emit waitCursor(false);
}

void MainWindow::beginUploadProcess1()
{
    if (isBusy())
        return;
    // The upload names its own steps.
    progress->planRun({});
    if (m_uploadRun->start(uploadFolder))
        setRunControlsEnabled(false);
}
