#pragma once

#include "CardPanel.h"
#include "DownloadRun.h"
#include "HelpMenu.h"
#include "ModeSwitch.h"
#include "ProductSelection.h"
#include "ProgressRow.h"
#include "UploadRun.h"
#include "download/CardStatus.h"
#include "model/PlotterModel.h"
#include "model/ProductDetails.h"
#include "model/UserDetails.h"

#include <QDir>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class HeaderSort;
class Connections;
class MessageBoxes;
class ProductTableKeyboard;
class QPushButton;

namespace Ui {
class MainWindow;
}

// The application's main window. In chart mode it lists the signed-in user's
// purchased products; the user names the chartplotter, ticks products by the card
// layout rules and downloads them onto a memory card. Distributors have a second
// mode that uploads product folders.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(QVector<user_ptr> users, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~MainWindow() override;

    // Writes the user's plotter and the two folders to the settings.
    void saveSettings();

    // The chart-mode selection, for callers that only look: the table's products in
    // fill order (a product's position there names it), their tick states, the card
    // layout and the selected products in download order.
    const ProductSelection &selection() const { return *productSelection; }
    int currentMediaLayout() const { return productSelection->mediaLayout(); }
    const QVector<product_ptr> &selectableEntries() const { return productSelection->products(); }
    const QList<int> &selectionOrder() const { return productSelection->selectedRows(); }
    const QList<int> &selectionBundles() const { return productSelection->selectedBundles(); }
    double selectionSize() const { return productSelection->selectedSize(); }
    const PlotterList &plotters() const { return plotterModels; }
    // Whether a download product or an upload run is in progress.
    bool isBusy() const { return m_downloadRun->hasWorker() || m_uploadRun->isActive(); }
    bool isUploadMode() const { return modes->isUploadMode(); }

    // ---- Card and download ----
    // Space available on the card's volume in whole MB (1,000,000 bytes), as last
    // measured; each product's worker gets its own copy when it is made.
    int freeSpaceMB() const { return card->freeSpaceMB(); }
    // How the card's volume space is asked for (the system's query by default).
    void setSpaceQuery(CardStatus::SpaceQuery query);
    // Whether a download run is under way (from the Download click until its end).
    bool isDownloading() const { return m_downloadRun->isActive(); }
    // A chart file that moves no byte for this long fails (60 s unless changed).
    void setDownloadStallTimeout(int ms) { m_downloadRun->setStallTimeout(ms); }

    // The two runs; the window shows what they tell.
    DownloadRun *downloadRun() const { return m_downloadRun; }
    UploadRun *uploadRun() const { return m_uploadRun; }

public slots:
    // Asks the update feed whether a newer version exists and says so either way.
    void checkForUpdates() { help->checkForUpdates(); }

signals:
    // Asks the running download or upload to stop.
    void cancelDownload();
    // Shows (true) or hides the wait cursor; wired to setWaitCursor in distributor mode.
    void waitCursor(bool wait);
    // Shows `product`'s row in the table enabled or greyed.
    void productEnabled(product_ptr product, bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    // The help menu, its entries and the store button are HelpMenu's; these forward.
    void openHelpLink() { help->openHelpLink(); }
    void openStoreLink() { help->openStoreLink(); }
    void openHelpMenu() { help->open(); }
    void setWaitCursor(bool wait);
    // The modes' look is ModeSwitch's; these forward.
    void on_modeDownload_toggled(bool checked) { modes->chartToggled(checked); }
    void on_modeUpload_toggled(bool checked) { modes->uploadToggled(checked); }

    void sortByProductName();
    void sortByCounty();
    void sortByState();

    // A product's tick box was clicked: the sending check box names the product by
    // its "Index" property, and `checked` is the state the click gave the box.
    void checkBoxClicked(bool checked);
    void on_comboBoxPlotters_currentIndexChanged(int index);

    void showAboutDialog() { help->showAboutDialog(); }

    // Shows `value` per cent (truncated to two decimals) and `fileName` in the
    // progress row, when there is one; negative values and NaN are ignored.
    void changePBarText(double value, QString fileName) { progress->setProgress(value, fileName); }

    // ---- Card and download ----
    void selectDirectory();
    void beginDownloadProcess();
    // The run's steps are DownloadRun's; these forward.
    void doDownloadFile() { m_downloadRun->doDownloadFile(); }
    void doDownloadNext() { m_downloadRun->doDownloadNext(); }
    void deleteDownloadThread() { m_downloadRun->deleteDownloadThread(); }
    void productDownloaded() { m_downloadRun->productDownloaded(); }
    void cancelledProductDownload() { m_downloadRun->cancelledProductDownload(); }
    void itemDownloaded(int index) { m_downloadRun->itemDownloaded(index); }

    // ---- Distributor upload ----
    void selectUploadFolder();
    void beginUploadProcess1();

private:
    // Product table.
    void fillProductTable();
    void clearProductTable();

    // Plotter and selection rules (ProductSelection applies them).
    void setUpSelection();
    void updateDownloadButton();
    void showCriticalMessage(const QString &text);
    QString windowTitleText() const;

    // Entering a mode, after ModeSwitch has shown its look: the table, where Browse
    // and the action button lead, the wait cursor, then the plotter or the folder.
    void setUpModes();
    void enterChartMode();
    void enterUploadMode();
    void pointButtons(void (MainWindow::*browse)(), void (MainWindow::*action)());

    // A run's product starts: the progress row shown for `totalBytes`.
    void showProductProgress(qint64 totalBytes);
    // A run has ended: the controls as before the run.
    void runFinished();
    void setUpRuns();

    // Keyboard access: the tab order through every control, and the product table's
    // keyboard overlay.
    void setUpKeyboardAccess();

    UserDetails &user() const { return *users.at(0); }

    // ---- Card and download ----
    // Chooses the card folder saved last when it still holds a valid, writable card.
    void selectSavedCard();
    // Checks the card of the destination folder and shows it, as Browse does.
    void showCardOfFolder();
    product_ptr firstSelectedProduct() const;
    // Stops the run in progress (the progress row's cancel button, Esc).
    void cancelRun();
    // The controls that must not change while a run uses the card and the plotter.
    void setRunControlsEnabled(bool enabled);

    // ---- Distributor upload ----
    // Lists the upload folder in the table; `ask` lets the user choose it first.
    void listUploadFolder(bool ask);

    MessageBoxes *message = nullptr;
    Ui::MainWindow *ui = nullptr;
    QVector<user_ptr> users;
    ProductSelection *productSelection = nullptr;
    QVector<product_ptr> products;
    std::unique_ptr<HeaderSort> headerSort;
    std::unique_ptr<HelpMenu> help;
    std::unique_ptr<ModeSwitch> modes;
    PlotterList plotterModels;
    Connections *connections = nullptr;
    std::unique_ptr<ProgressRow> progress;
    ProductTableKeyboard *tableKeyboard = nullptr;

    // ---- Card and download ----
    std::unique_ptr<CardPanel> card;
    DownloadRun *m_downloadRun = nullptr;
    // The window was closed during a run: it goes once the run has stopped.
    bool closeWhenStopped = false;

    // ---- Distributor upload ----
    QString uploadFolder;
    UploadRun *m_uploadRun = nullptr;
};
