#pragma once

#include "download/CardStatus.h"
#include "model/PlotterModel.h"
#include "model/ProductDetails.h"
#include "model/UserDetails.h"

#include <QDir>
#include <QJsonDocument>
#include <QList>
#include <QMainWindow>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <optional>

class AboutDialog;
class Connections;
class Message;
class Parser;
class ProductDownload;
class ProductUpload;
class ProgressBarWidget;
class ProductSelection;
class ProductTableKeyboard;
class QAction;
class QMenu;
class QPushButton;
class QThread;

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

    // The percentage the progress row shows for `value`: truncated to two decimals
    // in single precision; nothing for negative values and NaN.
    static std::optional<float> progressPercent(double value);

    // The chart-mode selection, for callers that only look: the table's products in
    // fill order (a product's position there names it), their tick states, the card
    // layout and the selected products in download order.
    const ProductSelection &selection() const { return *productSelection; }
    int currentMediaLayout() const;
    const QVector<product_ptr> &selectableEntries() const;
    const QList<int> &selectionOrder() const;
    const QList<int> &selectionBundles() const;
    double selectionSize() const;
    const PlotterList &plotters() const { return plotterModels; }
    bool isBusy() const { return busy; }
    bool isUploadMode() const { return uploadMode; }

    // ---- Card and download ----
    // Space available on the card's volume in whole MB (1,000,000 bytes); read by
    // the download worker from its own thread.
    int freeSpaceMB() const { return freeSpace.load(std::memory_order_relaxed); }
    // How the card's volume space is asked for (the system's query by default).
    void setSpaceQuery(CardStatus::SpaceQuery query) { spaceQuery = std::move(query); }
    // Whether a download run is under way (from the Download click until its end).
    bool isDownloading() const { return downloadRunActive; }
    // A chart file that moves no byte for this long fails (60 s unless changed).
    void setDownloadStallTimeout(int milliseconds) { downloadStallTimeoutMs = milliseconds; }

public slots:
    // Asks the update feed whether a newer version exists and says so either way.
    void checkForUpdates();

signals:
    // Asks the running download or upload to stop.
    void cancelDownload();
    // Shows (true) or hides the wait cursor; wired to setWaitCursor in distributor mode.
    void waitCursor(bool wait);
    // Shows `product`'s row in the table enabled or greyed.
    void productEnabled(product_ptr product, bool enabled);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void openHelpLink();
    void openStoreLink();
    void openHelpMenu();
    void setWaitCursor(bool wait);
    void on_modeDownload_toggled(bool checked);
    void on_modeUpload_toggled(bool checked);

    void sortByProductName();
    void sortByCounty();
    void sortByState();

    // A product's tick box was clicked: the sending check box names the product by
    // its "Index" property, and `checked` is the state the click gave the box.
    void checkBoxClicked(bool checked);
    void on_comboBoxPlotters_currentIndexChanged(int index);

    void showAboutDialog();

    // Shows `value` per cent (truncated to two decimals) and `fileName` in the
    // progress row, when there is one; negative values and NaN are ignored.
    void changePBarText(double value, QString fileName);

    // ---- Card and download ----
    void selectDirectory();
    void beginDownloadProcess();
    void doDownloadFile();
    void doDownloadNext();
    void deleteDownloadThread();
    void productDownloaded();
    void cancelledProductDownload();
    void itemDownloaded(int index);

    // ---- Distributor upload ----
    void selectUploadFolder();
    void beginUploadProcess1();
    void deleteUploadThread1();
    void itemUploaded(int index);
    void doUploadFile();
    void doUploadNext();
    // The window is closing during a run: no further product is started.
    void stopUploadRun();

private:
    // Product table.
    void fillProductTable();
    void clearProductTable();
    void sortByColumn(int column);
    void updateHeaderButtons(int column);

    // Plotter and selection rules (ProductSelection applies them).
    void setUpSelection();
    void updateDownloadButton();
    void showCriticalMessage(const QString &text);
    QString windowTitleText() const;

    // Progress row, shared by the download and the upload run.
    void ensureProgressRow();
    void removeProgressRow();

    // Keyboard access: the tab order through every control, and the product table's
    // keyboard overlay.
    void setUpKeyboardAccess();

    UserDetails &user() const { return *users.at(0); }

    // ---- Card and download ----
    // Chooses the card folder saved last when it still holds a valid, writable card.
    void selectSavedCard();
    // Checks the card of the destination folder and shows it, as Browse does.
    void showCardOfFolder();
    bool validateCard();
    bool isSameCard();
    void updateSpaceInfo();
    product_ptr firstSelectedProduct() const;
    bool startNextProduct();
    // Ends the run: the bottom bar as before the run, the controls enabled again.
    void endDownloadRun();
    // The controls that must not change while a run uses the card and the plotter.
    void setRunControlsEnabled(bool enabled);
    // Stops a running product at once and waits for its thread (window going away).
    void stopDownloadWorker();

    // ---- Distributor upload ----
    // Lists the upload folder in the table; `ask` lets the user choose it first.
    void listUploadFolder(bool ask);
    // Product folders (upload/ProductFolderReader does the work).
    bool collectProductFolders();
    bool validateCollectionFolder(QDir folder);
    QJsonValue findFeature(QString name);
    bool readProductFolder(QString path);
    void loadProductRecord(QDir folder, QFileInfoList entries, int layout);
    QFileInfoList listEntriesRecursively(QDir folder);
    // The run: one product folder after the other.
    bool startNextUpload();
    // Whether the stamping server holds the product's SKU already.
    enum class SkuCheck { Free, Taken, Failed };
    SkuCheck checkUploadedEarlier();
    // After a failed upload request: tells the user, unless the request did already.
    void explainFailedUploadRequest();
    // Notes the product in hand as failed in the run's summary.
    void addUploadFailure();
    void prepareProgressRow();
    // The product's worker and its thread, which only announces the start.
    void startUploadWorker();
    void publishUploadedProduct();
    void endUploadRun();
    void setUploadRunControls(bool idle);

    QTimer downloadFileTimer;
    QTimer downloadNextTimer;
    Message *message = nullptr;
    QString noCardStyle;
    QString correctCardStyle;
    QString incorrectCardStyle;
    QString uploadNoFilesStyle;
    QString cardDirectoryName;
    QString productDataFileName;
    Ui::MainWindow *ui = nullptr;
    QVector<user_ptr> users;
    ProductDownload *downloadWorker = nullptr;
    QThread *downloadThread = nullptr;
    ProductSelection *productSelection = nullptr;
    QVector<product_ptr> products;
    QList<QPair<QPushButton *, int>> headerSortStates;
    QMenu *helpMenu = nullptr;
    QAction *encryptHelpAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *checkUpdatesAction = nullptr;
    QString destinationFolder;
    Parser *parser = nullptr;
    AboutDialog *aboutDialog = nullptr;
    bool uploadMode = false;
    bool busy = false;
    PlotterList plotterModels;
    Connections *connections = nullptr;
    ProgressBarWidget *progressRow = nullptr;
    ProductTableKeyboard *tableKeyboard = nullptr;

    // ---- Card and download ----
    std::atomic<int> freeSpace {0};
    QList<int> downloadQueue;
    CardStatus::SpaceQuery spaceQuery = &CardStatus::systemSpace;
    bool downloadRunActive = false;
    int downloadStallTimeoutMs = 60 * 1000;
    // The window was closed during a run: it goes once the run has stopped.
    bool closeWhenStopped = false;

    // ---- Distributor upload ----
    QString uploadFolder;
    QJsonDocument collectionDocument;
    QStringList pendingFolders;
    product_ptr uploadRecord;
    ProductUpload *uploadWorker = nullptr;
    int uploadedCount = 0;
    QString uploadSummary;
    QString uploadFailures; // the run's "Failed" lines, kept in the final summary
    bool uploadRequestExplained = false; // the last request showed a message of its own
    QString uploadProductName; // display name of the product folder being handled
    bool uploadRunning = false;
    bool uploadStopped = false; // the window closed during the run
    QList<QMetaObject::Connection> uploadRunConnections;
};
