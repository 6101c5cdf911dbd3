#include "MainWindow.h"

#include "AboutDialog.h"
#include "AppFont.h"
#include "ColumnOneListItem.h"
#include "ColumnThreeListItem.h"
#include "ColumnTwoListItem.h"
#include "DrawBorderDelegate.h"
#include "ProductTableKeyboard.h"
#include "ProgressBarWidget.h"
#include "TextFormat.h"
#include "UiLog.h"
#include "UpdateCheck.h"
#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "download/Message.h"
#include "model/Parser.h"
#include "net/Connections.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <cmath>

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
    ui->directory1Label->setText(tr(message->BROWSE_SD_CARD));
    ui->directory2Label->setText(tr(message->BROWSE_SD_CARD_2));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(0, 0, 0, 255));
    shadow->setOffset(2, 2);
    ui->titleLabel->setGraphicsEffect(shadow);
    ui->column1HeaderButton->setText(tr(message->COLUMN_LAKES));
    ui->column2HeaderButton->setText(tr(message->COLUMN_COUNTY));
    ui->column3HeaderButton->setText(tr(message->COLUMN_STATE));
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
}

MainWindow::~MainWindow()
{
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
    selectableProducts.clear();
    ui->comboBoxPlotters->show();
    ui->downloadButton->setEnabled(false);
    ui->sizeLabel->setText(QString());
    fillProductTable();
    ui->sdCardImageFrame->setStyleSheet(noCardStyle);
    ui->column1HeaderButton->setText(tr(message->COLUMN_LAKES));
    ui->column2HeaderButton->setText(tr(message->COLUMN_COUNTY));
    ui->column3HeaderButton->setText(tr(message->COLUMN_STATE));
    ui->directory1Label->setText(tr(message->BROWSE_SD_CARD));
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
    ui->column1HeaderButton->setText(tr(message->UPLOAD_FILES));
    ui->column2HeaderButton->setText(QLatin1String(message->COLUMN_TYPE));
    ui->column3HeaderButton->setText(QLatin1String(message->COLUMN_SIZE));
    ui->directory1Label->setText(tr(message->BROWSE_UPLOAD_FOLDER));
    ui->directory2Label->setText(QString());
    ui->downloadButton->setText(tr(message->UPLOAD));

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

    QTableWidget *table = ui->productTable;
    // Rows are built with sorting off: a table that re-sorts on every new item would
    // move a half-built row away from its widgets.
    table->setSortingEnabled(false);
    for (int r = 0; r < products.size(); ++r) {
        const product_ptr &p = products.at(r);
        p->row = r;
        table->insertRow(r);
        table->setCellWidget(r, 0, createColumnOneItem(p, QString()));
        table->setCellWidget(r, 1, createColumnTwoItem(p, QString()));
        table->setCellWidget(r, 2, createColumnThreeItem(p, QString()));
        const QString keys[] = {p->product_name, p->COUNTY, p->STATE};
        for (int c = 0; c < 3; ++c) {
            auto *item = new QTableWidgetItem(keys[c]);
            // The sort key stays behind the cell widget and is never painted.
            item->setForeground(Qt::transparent);
            table->setItem(r, c, item);
        }
        table->setItemDelegateForRow(r, new DrawBorderDelegate(this));
    }
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->setSortingEnabled(true);
    sortByProductName();
}

void MainWindow::clearProductTable()
{
    headerSortStates.clear();
    QTableWidget *table = ui->productTable;
    // Rows added later (the distributor's upload table) stay where they are put.
    table->setSortingEnabled(false);
    for (int r = table->rowCount() - 1; r >= 0; --r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            // Deleting the column-three widget deletes the row's check box with it.
            QPointer<QWidget> widget = table->cellWidget(r, c);
            table->removeCellWidget(r, c);
            delete widget;
        }
        if (QAbstractItemDelegate *delegate = table->itemDelegateForRow(r)) {
            table->setItemDelegateForRow(r, nullptr);
            delegate->deleteLater();
        }
        table->removeRow(r);
    }
    table->clearContents();
    table->setRowCount(0);
}

ColumnOneListItem *MainWindow::createColumnOneItem(product_ptr product, const QString &text)
{
    auto *item = new ColumnOneListItem(product, nullptr, uploadMode, text);
    connect(this, &MainWindow::productEnabled, item, &ColumnOneListItem::enableChanged);
    return item;
}

ColumnTwoListItem *MainWindow::createColumnTwoItem(product_ptr product, const QString &text)
{
    auto *item = new ColumnTwoListItem(product, nullptr, uploadMode, text);
    connect(this, &MainWindow::productEnabled, item, &ColumnTwoListItem::enableChanged);
    return item;
}

ColumnThreeListItem *MainWindow::createColumnThreeItem(product_ptr product, const QString &text)
{
    auto *item = new ColumnThreeListItem(product, nullptr, uploadMode, text);
    if (!uploadMode) {
        addSelectionBox(product);
        item->setSelectionBox(selectableProducts.last().second);
    }
    connect(this, &MainWindow::productEnabled, item, &ColumnThreeListItem::enableChanged);
    return item;
}

void MainWindow::addSelectionBox(product_ptr product)
{
    auto *box = new QCheckBox(this);
    box->setFocusPolicy(Qt::NoFocus);
    box->setProperty("Index", selectableProducts.size());
    connect(box, &QCheckBox::clicked, this, &MainWindow::checkBoxClicked);
    selectableProducts.append({product, box});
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
        // The model's sort is stable and compares texts locale-aware; the cell
        // widgets move with their rows.
        ui->productTable->sortItems(column, order);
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

void MainWindow::on_comboBoxPlotters_currentIndexChanged(int index)
{
    ui->downloadButton->setEnabled(false);
    mediaLayout = 0;
    if (!selectedRows.isEmpty()) {
        uncheckSelected();
        clearSelection();
    }

    if (index != 0) {
        const int entry = ui->comboBoxPlotters->currentData().toInt();
        if (entry >= 0 && entry < plotterModels.size()) {
            const plotter_ptr &plotter = plotterModels.at(entry);
            const SupportedFeature &feature = plotter->feature;
            if (feature.media_layout_single && feature.media_layout_multiple) {
                if (feature.sw_ver.isEmpty()) {
                    mediaLayout = 1;
                } else {
                    QMessageBox question(QMessageBox::Question, plotter->name,
                                         tr("Does your plotter have Software Version %1 or later?")
                                             .arg(feature.sw_ver),
                                         QMessageBox::Yes | QMessageBox::No);
                    question.setWindowIcon(QIcon(QStringLiteral(":/icons/appIconPng")));
                    question.setDefaultButton(QMessageBox::NoButton);
                    mediaLayout = question.exec() == QMessageBox::Yes ? 2 : 1;
                }
            } else if (!feature.media_layout_single) {
                mediaLayout = 2;
            } else {
                mediaLayout = 1;
            }
            user().plotterId = plotter->id;
            saveSettings();
        }
    }
    applyPlotterLayout(mediaLayout);
}

void MainWindow::applyPlotterLayout(int layout)
{
    for (const SelectableProduct &entry : qAsConst(selectableProducts)) {
        const product_ptr &product = entry.first;
        QCheckBox *box = entry.second;
        const QString type = product->layer_type.toUpper();
        bool enabled = true;
        QString tip;
        if (layout == 0) {
            enabled = false;
            tip = tr("Please, select your plotter first!");
        } else if (layout == 1) {
            if (type != QLatin1String("2D") && type != QLatin1String("AC")) {
                enabled = false;
                tip = tr("Sorry, this layer is not supported by your plotter.");
            }
        } else if (type == QLatin1String("AC")) {
            tip = tr("Single per SD.");
        }
        box->setEnabled(enabled);
        box->setToolTip(tip);
        emit productEnabled(product, enabled);
    }
}

void MainWindow::checkBoxClicked(bool checked)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box)
        return;
    const int index = box->property("Index").toInt();
    if (index < 0 || index >= selectableProducts.size())
        return;
    const product_ptr product = selectableProducts.at(index).first;
    const QString type = product->layer_type.toUpper();

    if (checked) {
        if (mediaLayout == 1 || type == QLatin1String("AC")) {
            // This product replaces the whole selection.
            uncheckSelected();
            clearSelection();
            selectProduct(index);
        } else {
            if (selectedRows.size() == 1) {
                const int only = selectedRows.first();
                if (selectableProducts.at(only).first->layer_type.toUpper()
                    == QLatin1String("AC")) {
                    selectableProducts.at(only).second->setChecked(false);
                    clearSelection();
                }
            }
            if (product->bundle_id >= 1 && !selectedBundles.contains(product->bundle_id)) {
                selectBundle(product->bundle_id);
            } else if (type != QLatin1String("SS")) {
                selectProduct(index);
            } else if (ensureBaseMapSelected(product->basemap_id)) {
                selectProduct(index);
            } else {
                box->setChecked(false);
                showCriticalMessage(
                    tr("Hookwise Layer requires an appropriate base map, which was not found!"));
            }
        }
    } else if (canDeselect(product->product_id, product->layer_type)) {
        deselectProduct(index);
    } else {
        box->setChecked(true);
        showCriticalMessage(tr("You must include this HD Contour layer. It is required for use "
                               "of the Hookwise feature."));
    }
    updateDownloadButton();
}

void MainWindow::uncheckSelected()
{
    for (int position : qAsConst(selectedRows)) {
        if (position < selectableProducts.size())
            selectableProducts.at(position).second->setChecked(false);
    }
}

void MainWindow::updateDownloadButton()
{
    if (selectedRows.isEmpty())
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

void MainWindow::selectBundle(int bundleId)
{
    for (int j = 0; j < selectableProducts.size(); ++j) {
        if (selectableProducts.at(j).first->bundle_id == bundleId) {
            selectableProducts.at(j).second->setChecked(true);
            selectProduct(j);
        }
    }
}

bool MainWindow::ensureBaseMapSelected(int baseMapId)
{
    for (int j = 0; j < selectableProducts.size(); ++j) {
        if (selectableProducts.at(j).first->product_id != baseMapId)
            continue;
        QCheckBox *box = selectableProducts.at(j).second;
        if (!box->isChecked()) {
            box->setChecked(true);
            selectProduct(j);
        }
        return true;
    }
    return false;
}

bool MainWindow::canDeselect(int productId, const QString &layerType) const
{
    if (selectedRows.size() <= 1)
        return true;
    if (layerType != QLatin1String("2D"))
        return true;
    for (int position : selectedRows) {
        const product_ptr &selected = selectableProducts.at(position).first;
        if (selected->layer_type == QLatin1String("SS") && selected->basemap_id == productId)
            return false;
    }
    return true;
}

void MainWindow::selectProduct(int position)
{
    const product_ptr &product = selectableProducts.at(position).first;
    selectedRows.append(position);
    if (!selectedBundles.contains(product->bundle_id))
        selectedBundles.append(product->bundle_id);
    const double before = selectedSize;
    selectedSize += product->diskSizeBytes;
    ui->sizeLabel->setText(tr("Download Size: %1").arg(formatSize(selectedSize)));
    qCDebug(lcUi) << "Total:" << before;
    qCDebug(lcUi).noquote()
        << QStringLiteral("%1 size: %2;").arg(product->product_name).arg(product->diskSizeBytes)
        << " Total:" << selectedSize;
}

void MainWindow::deselectProduct(int position)
{
    const product_ptr &product = selectableProducts.at(position).first;
    selectedRows.removeOne(position);
    if (selectedRows.isEmpty()) {
        clearSelection();
        return;
    }
    bool bundleStillSelected = false;
    for (int other : qAsConst(selectedRows)) {
        if (selectableProducts.at(other).first->bundle_id == product->bundle_id) {
            bundleStillSelected = true;
            break;
        }
    }
    if (!bundleStillSelected)
        selectedBundles.removeOne(product->bundle_id);
    selectedSize -= product->diskSizeBytes;
    if (selectedSize == 0.0)
        selectedSize = 0.0; // never a negative zero
    ui->sizeLabel->setText(tr("Download Size: %1").arg(formatSize(selectedSize)));
}

void MainWindow::clearSelection()
{
    selectedRows.clear();
    selectedBundles.clear();
    selectedSize = 0.0;
    ui->sizeLabel->setText(QString());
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
    const QString title = QLatin1String(message->APP_VERSION);
    if (UpdateCheck::isNewerVersion(user().appVersion, user().feedVersion))
        message->showMsg(title, message->NEW_VERSION(users));
    else
        message->showMsg(title, QLatin1String(message->NO_NEW_UPDATES));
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

void MainWindow::selectDirectory() { }

bool MainWindow::validateCard()
{
    return false;
}

bool MainWindow::isSameCard()
{
    return false;
}

void MainWindow::updateSpaceInfo() { }

product_ptr MainWindow::firstSelectedProduct() const
{
    if (selectedRows.isEmpty())
        return product_ptr();
    return selectableProducts.value(selectedRows.first()).first;
}

void MainWindow::beginDownloadProcess() { }

void MainWindow::doDownloadFile() { }

void MainWindow::doDownloadNext() { }

void MainWindow::deleteDownloadThread() { }

void MainWindow::productDownloaded() { }

void MainWindow::cancelledProductDownload() { }

void MainWindow::itemDownloaded(int index)
{
    Q_UNUSED(index)
}

// ---------------------------------------------------------------------------
// Distributor upload

void MainWindow::selectUploadFolder() { }

void MainWindow::listUploadFolder(bool ask)
{
    Q_UNUSED(ask)
    ui->downloadButton->setEnabled(false);
}

void MainWindow::beginUploadProcess1() { }

void MainWindow::deleteUploadThread1() { }

void MainWindow::itemUploaded(int index)
{
    Q_UNUSED(index)
}

void MainWindow::doUploadFile() { }

void MainWindow::doUploadNext() { }
