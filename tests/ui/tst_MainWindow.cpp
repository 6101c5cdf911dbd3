// The main window for an owner and a distributor, against the stand-in services:
// titles, mode buttons and the switch between the modes, the plotter combo box and
// the saved plotter, the help menu and the settings the window writes.

#include "MessageBoxAnswerer.h"
#include "ProductTableClicks.h"
#include "ServiceFixture.h"
#include "UiTestSupport.h"
#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "ui/MainWindow.h"
#include "ui/ProductSelection.h"
#include "ui/ProductTableView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Builds a real MainWindow for a signed-in user and checks it from outside, through child widgets
// found by object name, a few public getters and the stored settings. A test signs a user in,
// fills in the user's fields and only then calls makeWindow, because the products and the saved
// plotter are taken up while the window is being built. The services are started once and shared,
// except by the test that needs a catalogue of its own, so a fault armed in them must be cleared
// again. Message boxes go to an answerer that is replaced before each test; its count and last box
// tell what the window reported.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void ownerWindow();
    void distributorWindow();
    void comboBoxListsModelsAndRestoresSavedPlotter_data();
    void comboBoxListsModelsAndRestoresSavedPlotter();
    void savedPlotterThatAsksQuestionsAsksWhileBuilding();
    void laterOfTwoEqualIdsIsChosen();
    void failedModelRequestLeavesOnlyFirstItem();
    void modeSwitch();
    void helpMenu();
    void pagesWithoutBrowserGiveTheAddress_data();
    void pagesWithoutBrowserGiveTheAddress();
    void aboutBoxCloses();
    void uploadModeShowsTheFolder();
    void saveSettingsKeepsStoredPathsWhenNull();
    void closingIdleWindowDoesNotCancel();

private:
    // Shows the window and waits until it is exposed, so that visibility, geometry and mouse
    // clicks can be tested as soon as it returns.
    std::unique_ptr<MainWindow> makeWindow(user_ptr user);
    template<class T>
    static T *child(const QWidget &window, const char *name)
    {
        // Searches all descendants, not just direct children. A wrong object name or a type that
        // does not match gives null, and callers use the result directly, so renaming a widget in
        // the window means changing the name here too.
        return window.findChild<T *>(QLatin1String(name));
    }

    // Started in initTestCase and kept for all tests; whatever a test changes in it is seen by the
    // next one.
    ServiceFixture services;
    std::unique_ptr<MessageBoxAnswerer> answerer;
};

void MainWindowTest::initTestCase()
{
    // Registers the compiled-in resources by hand, which Qt needs when they come from a static
    // library. The style sheets checked in modeSwitch refer to images under ":/images/".
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    useTestSettings();
    QVERIFY(services.start());
}

// Runs before each test function and before each data row of a data-driven one.
void MainWindowTest::init()
{
    useTestSettings();
    // A new answerer starts with no boxes counted, which the exact checks of count() rely on.
    answerer = std::make_unique<MessageBoxAnswerer>();
}

std::unique_ptr<MainWindow> MainWindowTest::makeWindow(user_ptr user)
{
    auto window = std::make_unique<MainWindow>(QVector<user_ptr> {user});
    window->show();
    // Only a warning, because QVERIFY returns without a value and so cannot be used in a function
    // that returns the window. The checks of the calling test then decide.
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("The window was not exposed");
    return window;
}

// Checks the state right after building, before any click: an owner gets the chart mode only, and
// nothing is ready to download yet.
void MainWindowTest::ownerWindow()
{
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    QVERIFY(!user->distributor);
    user->products = {makeProduct(1, QStringLiteral("Lake Merrow"), QStringLiteral("2D"), 9.1)};
    auto window = makeWindow(user);

    QCOMPARE(window->windowTitle(), QStringLiteral("Quillfin Mapvale™"));
    QCOMPARE(child<QLabel>(*window, "titleLabel")->text(), QStringLiteral("Quillfin Mapvale™"));
    // isHidden() is true only for a widget that was itself hidden, so this does not pass merely
    // because a parent is not on screen.
    QVERIFY(child<QPushButton>(*window, "modeDownload")->isHidden());
    QVERIFY(child<QPushButton>(*window, "modeUpload")->isHidden());
    QVERIFY(!window->isUploadMode());
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(window->size(), QSize(822, 562));
    QCOMPARE(window->minimumSize(), QSize(822, 562));
    QCOMPARE(window->maximumSize(), QSize(822, 562));

    QCOMPARE(child<QLabel>(*window, "directory1Label")->text(),
             QStringLiteral("Please browse to an SD Card which has been encrypted"));
    QCOMPARE(child<QLabel>(*window, "directory2Label")->text(),
             QStringLiteral("in your Quillfin Control Head."));
    QCOMPARE(child<QLabel>(*window, "directory1Label")->font().pixelSize(), 15);
    QCOMPARE(child<QLabel>(*window, "availableSpaceLabel")->text(), QString());
    QCOMPARE(child<QLabel>(*window, "totalSpaceLabel")->text(), QString());
    QCOMPARE(child<QLabel>(*window, "sizeLabel")->text(), QString());
    QVERIFY(!child<QPushButton>(*window, "downloadButton")->isEnabled());
    QCOMPARE(child<QPushButton>(*window, "downloadButton")->text(), QStringLiteral("Download"));
    QCOMPARE(child<QPushButton>(*window, "column1HeaderButton")->text(),
             QStringLiteral("Purchased Lakes"));
    QCOMPARE(child<QPushButton>(*window, "column2HeaderButton")->text(), QStringLiteral("County"));
    QCOMPARE(child<QPushButton>(*window, "column3HeaderButton")->text(), QStringLiteral("State"));
    QCOMPARE(child<ProductTableView>(*window, "productTable")->rowCount(), 1);
    // Building the window for an ordinary owner must not raise any message box.
    QCOMPARE(answerer->count(), 0);
}

// The distributor flag alone brings the other title and the two mode buttons; the window still
// starts in chart mode, with the download button checked.
void MainWindowTest::distributorWindow()
{
    user_ptr user = signedInUser(services, true);
    QVERIFY(user);
    QVERIFY(user->distributor);
    auto window = makeWindow(user);

    QCOMPARE(window->windowTitle(), QStringLiteral("Quillfin Distributor™"));
    QCOMPARE(child<QLabel>(*window, "titleLabel")->text(), QStringLiteral("Quillfin Distributor™"));
    auto *download = child<QPushButton>(*window, "modeDownload");
    auto *upload = child<QPushButton>(*window, "modeUpload");
    QVERIFY(download->isVisible());
    QVERIFY(upload->isVisible());
    QVERIFY(download->isChecked());
    QVERIFY(!upload->isChecked());
    QCOMPARE(download->toolTip(), QStringLiteral("Mapvale Mode"));
}

// Each row gives a saved plotter id, the combo box index it must lead to and the resulting layout.
// Id 11 selects item 1 with layout 1 and id 12 selects item 2 with layout 2. An id that is not in
// the list, such as 99, ends like no saved plotter: item 0 and layout 0.
void MainWindowTest::comboBoxListsModelsAndRestoresSavedPlotter_data()
{
    QTest::addColumn<int>("savedPlotter");
    QTest::addColumn<int>("currentIndex");
    QTest::addColumn<int>("layout");
    QTest::newRow("none saved") << -1 << 0 << 0;
    QTest::newRow("single-product plotter") << 11 << 1 << 1;
    QTest::newRow("multi-product plotter") << 12 << 2 << 2;
    QTest::newRow("no longer offered") << 99 << 0 << 0;
}

void MainWindowTest::comboBoxListsModelsAndRestoresSavedPlotter()
{
    QFETCH(int, savedPlotter);
    QFETCH(int, currentIndex);
    QFETCH(int, layout);
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    user->plotterId = savedPlotter;
    user->products = {makeProduct(1, QStringLiteral("Lake Merrow"), QStringLiteral("2D"), 9.1)};
    auto window = makeWindow(user);

    auto *combo = child<QComboBox>(*window, "comboBoxPlotters");
    QCOMPARE(combo->count(), 4);
    QCOMPARE(combo->itemText(0), QStringLiteral("< Please, select your plotter >"));
    // Item data is the model's place in the list, not its plotter id: -1 for the prompt, then 0, 1
    // and 2 for items 1, 2 and 3.
    QCOMPARE(combo->itemData(0).toInt(), -1);
    const QStringList names {QStringLiteral("Quillfin Echo 5"), QStringLiteral("Quillfin Helix 9"),
                             QStringLiteral("Quillfin Solix 12")};
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(combo->itemText(i + 1), names.at(i));
        QCOMPARE(combo->itemData(i + 1).toInt(), i);
    }
    QCOMPARE(combo->currentIndex(), currentIndex);
    QCOMPARE(window->currentMediaLayout(), layout);
    // Without a plotter (layout 0) a product row cannot be ticked; with either of the two layouts
    // it can.
    QCOMPARE(window->selection().isTickable(0), layout != 0);
    QCOMPARE(answerer->count(), 0);
}

// Restoring a saved plotter goes through the same question as picking one by hand would, so the
// box already appears inside makeWindow.
void MainWindowTest::savedPlotterThatAsksQuestionsAsksWhileBuilding()
{
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    user->plotterId = 13;
    // Queued before the window exists, because the question comes up while it is being built and
    // nothing could answer it afterwards.
    answerer->queueAnswer(QMessageBox::Yes);
    auto window = makeWindow(user);
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Quillfin Solix 12"));
    QCOMPARE(answerer->last().text,
             QStringLiteral("Does your plotter have Software Version 5.3 or later?"));
    QCOMPARE(child<QComboBox>(*window, "comboBoxPlotters")->currentIndex(), 3);
    QCOMPARE(window->currentMediaLayout(), 2);
}

// Saved settings hold just a plotter id, which cannot tell two entries of one model apart. The
// test fixes which of them is restored: the last one with that id.
void MainWindowTest::laterOfTwoEqualIdsIsChosen()
{
    // A catalogue whose model 40 has two supported features: two entries, one id.
    QFile demo(qEnvironmentVariable("MAPVALE_SOURCE_DIR") + "/services/demo/catalogue.json");
    // The demo catalogue is found through the MAPVALE_SOURCE_DIR environment variable, so the test
    // needs it set to the source tree.
    QVERIFY(demo.open(QIODevice::ReadOnly));
    QJsonObject catalogue = QJsonDocument::fromJson(demo.readAll()).object();
    QJsonArray models = catalogue.value("plotter_models").toArray();
    models.append(QJsonObject {
        {"id", 40},
        {"position", 4},
        {"name", "Quillfin Vela 7"},
        {"description", "Two features"},
        {"thumb", "thumbs/vela7.png"},
        {"supported_features", QJsonArray {QJsonObject {{"sw_ver", QJsonValue::Null}},
                                           QJsonObject {{"sw_ver", ""},
                                                        {"media_layout_single", false},
                                                        {"media_layout_multiple", true}}}}});
    catalogue.insert("plotter_models", models);
    QTemporaryDir data;
    QVERIFY(data.isValid());
    QFile file(data.filePath("catalogue.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(catalogue).toJson());
    // Closing flushes the buffered text, so the services started next read the whole catalogue.
    file.close();

    // A separate set of services with the changed catalogue; the shared one keeps its three models
    // for the other tests.
    ServiceFixture own;
    ServiceFixture::Options options;
    options.dataDir = data.path();
    QVERIFY(own.start(options));
    user_ptr user = signedInUser(own);
    QVERIFY(user);
    user->plotterId = 40;
    auto window = makeWindow(user);

    auto *combo = child<QComboBox>(*window, "comboBoxPlotters");
    // The prompt, the three demo models and one entry for each of the two features of model 40: 1
    // + 3 + 2 = 6. The new entries are therefore items 4 and 5.
    QCOMPARE(combo->count(), 6);
    QCOMPARE(combo->itemText(4), QStringLiteral("Quillfin Vela 7"));
    QCOMPARE(combo->itemText(5), QStringLiteral("Quillfin Vela 7"));
    QCOMPARE(combo->currentIndex(), 5);
    QCOMPARE(window->currentMediaLayout(), 2); // the second feature's layout
    // The first entry of the same model gives the other layout.
    combo->setCurrentIndex(4);
    // This feature names no layout at all and still gives layout 1, so the layout follows the
    // entry picked and not the model id, which both entries share.
    QCOMPARE(window->currentMediaLayout(), 1);
    window.reset();
}

// Without a model list the window must still open. The saved plotter 12 finds no entry to match,
// so the prompt stays selected and the layout is 0.
void MainWindowTest::failedModelRequestLeavesOnlyFirstItem()
{
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    user->plotterId = 12;
    // Armed after signing in and before the window is built, since the models are requested during
    // building. The message given here comes back in the text of the box.
    QVERIFY(services.armFault(QJsonObject {{"path", "GetPlotterModels"},
                                           {"kind", "status"},
                                           {"status", 500},
                                           {"message", "catalogue offline"}}));
    auto window = makeWindow(user);
    auto *combo = child<QComboBox>(*window, "comboBoxPlotters");
    QCOMPARE(combo->count(), 1);
    QCOMPARE(window->currentMediaLayout(), 0);
    // The client reported the failure, once.
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Internal Server Error"));
    QCOMPARE(answerer->last().text, QStringLiteral("Error 500: catalogue offline"));
    // The following tests use the same services, so the fault must not outlast this one.
    services.clearFaults();
}

// Follows one window through chart, upload, chart and upload mode again. Leaving chart mode
// empties the table but keeps the selection; coming back builds the rows anew and drops it.
void MainWindowTest::modeSwitch()
{
    user_ptr user = signedInUser(services, true);
    QVERIFY(user);
    // A saved plotter with layout 2 makes the rows tickable, without which the click below could
    // not select anything.
    user->plotterId = 12;
    user->products = {makeProduct(1, QStringLiteral("Tallis Lake"), QString(), 1.9),
                      makeProduct(2, QStringLiteral("Lake Merrow"), QStringLiteral("2D"), 9.1)};
    auto window = makeWindow(user);
    auto *download = child<QPushButton>(*window, "modeDownload");
    auto *upload = child<QPushButton>(*window, "modeUpload");
    auto *combo = child<QComboBox>(*window, "comboBoxPlotters");
    auto *table = child<ProductTableView>(*window, "productTable");
    auto *action = child<QPushButton>(*window, "downloadButton");
    auto *card = child<QFrame>(*window, "sdCardImageFrame");

    // Tick a product, then go to distributor mode.
    QVERIFY(clickProduct(*window, 0));
    QCOMPARE(window->selectionOrder().size(), 1);
    QTest::mouseClick(upload, Qt::LeftButton);
    QVERIFY(window->isUploadMode());
    QVERIFY(upload->isChecked());
    QVERIFY(!download->isChecked());
    QVERIFY(combo->isHidden());
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(action->text(), QStringLiteral("Upload"));
    QVERIFY(!action->isEnabled());
    QCOMPARE(child<QPushButton>(*window, "column1HeaderButton")->text(),
             QStringLiteral("Upload Files"));
    QCOMPARE(child<QPushButton>(*window, "column2HeaderButton")->text(), QStringLiteral("Type"));
    QCOMPARE(child<QPushButton>(*window, "column3HeaderButton")->text(), QStringLiteral("Size"));
    QCOMPARE(child<QLabel>(*window, "directory1Label")->text(),
             QStringLiteral("Please browse to folder contains a product files for upload"));
    QCOMPARE(child<QLabel>(*window, "directory2Label")->text(), QString());
    QCOMPARE(child<QLabel>(*window, "sizeLabel")->text(), QString());
    QVERIFY(card->styleSheet().contains(QLatin1String(":/images/uploadNoFiles")));
    // The selection waits until chart mode comes back.
    QCOMPARE(window->selectionOrder().size(), 1);

    // Clicking the checked button switches back, as the other one would.
    QTest::mouseClick(upload, Qt::LeftButton);
    QVERIFY(!window->isUploadMode());
    QVERIFY(download->isChecked());
    QVERIFY(!combo->isHidden());
    // The rows come back ordered by name, not in the order of the user's products, where Tallis
    // Lake is first.
    QCOMPARE(rowNames(*table), (QStringList {"Lake Merrow", "Tallis Lake"}));
    QCOMPARE(action->text(), QStringLiteral("Download"));
    QCOMPARE(child<QPushButton>(*window, "column1HeaderButton")->text(),
             QStringLiteral("Purchased Lakes"));
    QCOMPARE(child<QLabel>(*window, "directory1Label")->text(),
             QStringLiteral("Please browse to an SD Card which has been encrypted"));
    QVERIFY(card->styleSheet().contains(QLatin1String(":/images/noCardImage")));
    // New rows, no selection, the plotter's rules applied again.
    QCOMPARE(window->selectionOrder().size(), 0);
    QCOMPARE(window->selectableEntries().size(), 2);
    QVERIFY(!window->selection().isTicked(0));
    QVERIFY(window->selection().isTickable(0));
    QCOMPARE(window->currentMediaLayout(), 2);

    // The same rule from the other side: clicking the download button while it is checked leads to
    // upload mode. The two buttons act as one toggle, whichever of them is clicked.
    QTest::mouseClick(download, Qt::LeftButton);
    QVERIFY(window->isUploadMode());
    QVERIFY(upload->isChecked());
}

// Checks the entries with their separators in order, then opens the menu for real to see where it
// is placed.
void MainWindowTest::helpMenu()
{
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    auto window = makeWindow(user);
    auto *help = child<QToolButton>(*window, "helpButton");
    QMenu *menu = help->menu();
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("Help Menu"));
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(entries,
             (QStringList {"How to Encrypt an SD Card", "-", "About", "-", "Check for Updates"}));
    QCOMPARE(menu->width(), 80 + 156);

    // It opens under the store and help buttons, at the store button's left edge.
    auto *store = child<QPushButton>(*window, "storeButton");
    // Must be set up before showMenu(), which does not return until the menu closes. The timer
    // fires in the menu's own event loop and closes it; without it the test would hang there.
    QTimer::singleShot(0, menu, [menu] { menu->close(); });
    QSignalSpy shown(menu, &QMenu::aboutToShow);
    help->showMenu();
    QCOMPARE(shown.count(), 1);
    // A closed menu keeps its last position, so it can still be read here. The x comes from the
    // store button's left edge, the y from its top plus the height of the help button.
    QCOMPARE(menu->pos(), store->mapToGlobal(QPoint(0, help->height())));
}

// The value is the page handed to siteUrl(). Only "store" is opened with the store button; any
// other value takes the help menu branch of the test.
void MainWindowTest::pagesWithoutBrowserGiveTheAddress_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("store") << "store";
    QTest::newRow("how to encrypt") << "download/";
}

void MainWindowTest::pagesWithoutBrowserGiveTheAddress()
{
    // The test platform opens no web browser: a box gives the address to copy.
    QFETCH(QString, page);
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    auto window = makeWindow(user);
    if (page == QLatin1String("store")) {
        QTest::mouseClick(child<QPushButton>(*window, "storeButton"), Qt::LeftButton);
    } else {
        QMenu *menu = child<QToolButton>(*window, "helpButton")->menu();
        // The first menu entry is the one on encrypting a card, as helpMenu checks; a new entry
        // placed before it would break this test.
        menu->actions().constFirst()->trigger();
    }
    QCOMPARE(answerer->count(), 1);
    const QString address = DeploymentConfig::instance().siteUrl(page);
    QCOMPARE(answerer->last().title, QStringLiteral("Quillfin Mapvale™"));
    QCOMPARE(answerer->last().text,
             QStringLiteral("The web browser could not be opened. Copy this address into your "
                            "browser:\n\n")
                 + address);
    // The user is told to copy the address, so the text of the box has to be selectable.
    QVERIFY(answerer->last().selectable);
}

// Closes the about box once by keyboard and once by mouse. The calls return while the box is still
// open, so it does not block the window's code.
void MainWindowTest::aboutBoxCloses()
{
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    auto window = makeWindow(user);
    // Called by name through the meta-object system, so showAboutDialog must stay a slot or an
    // invokable method; otherwise the call returns false and the check fails.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "showAboutDialog"));
    QDialog *about = nullptr;
    // The box is looked up by object name among the application's top-level widgets, because the
    // call does not hand back a pointer to it.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("AboutDialog"))
            about = qobject_cast<QDialog *>(top);
    }
    QVERIFY(about);
    QVERIFY(about->isVisible());
    auto *buttons = about->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    QVERIFY(close);
    QVERIFY(close->isVisible());
    QVERIFY(close->isDefault());
    // Return presses it; the box is there again on the next call.
    close->setFocus();
    QTest::keyClick(close, Qt::Key_Return);
    QTRY_VERIFY(!about->isVisible());
    // The pointers found above are used again: closing only hides the box, and the second call
    // shows the same object.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "showAboutDialog"));
    QVERIFY(about->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(!about->isVisible());
}

// Switches to upload mode and back, checking what gives way to the folder's name and that all of
// it returns.
void MainWindowTest::uploadModeShowsTheFolder()
{
    QTemporaryDir upload;
    QVERIFY(upload.isValid());
    QVERIFY(QDir().mkpath(upload.filePath(QStringLiteral("Alder Lake/Shoalmap"))));
    user_ptr user = signedInUser(services, true);
    QVERIFY(user);
    // Set before the window is built, so the folder is already known when upload mode is entered.
    user->uploadPath = upload.path();
    auto window = makeWindow(user);
    // Held as plain widgets so that one loop can check the two labels and the separator frame,
    // which appear and disappear together.
    const QList<QWidget *> space {child<QLabel>(*window, "availableSpaceLabel"),
                                  child<QLabel>(*window, "totalSpaceLabel"),
                                  child<QFrame>(*window, "browseSeperatorFrame")};
    for (QWidget *widget : space)
        QVERIFY(widget->isVisible());

    QTest::mouseClick(child<QPushButton>(*window, "modeUpload"), Qt::LeftButton);
    // The folder listed is named under the prompt; the card's space is not shown.
    QCOMPARE(child<QLabel>(*window, "directory2Label")->text(),
             QDir::toNativeSeparators(upload.path()));
    for (QWidget *widget : space)
        QVERIFY(!widget->isVisible());
    // The prompt has room: wrapped where it needs it, never cut.
    auto *prompt = child<QLabel>(*window, "directory1Label");
    QVERIFY(prompt->wordWrap());
    // Compares the height the wrapped text needs at the label's present width with the height it
    // has; a longer prompt or a larger font would fail here.
    QVERIFY(prompt->heightForWidth(prompt->contentsRect().width())
            <= prompt->contentsRect().height());

    QTest::mouseClick(child<QPushButton>(*window, "modeDownload"), Qt::LeftButton);
    for (QWidget *widget : space)
        QVERIFY(widget->isVisible());
    QVERIFY(!prompt->wordWrap());
    QCOMPARE(child<QLabel>(*window, "directory2Label")->text(),
             QStringLiteral("in your Quillfin Control Head."));
}

// A path the user does not have must not overwrite the one stored earlier, while a path that is
// set must replace it.
void MainWindowTest::saveSettingsKeepsStoredPathsWhenNull()
{
    {
        AppSettings settings;
        settings.setValue(AppSettings::DownloadPath, QStringLiteral("/media/card"));
        settings.setValue(AppSettings::UploadPath, QStringLiteral("/srv/products"));
        settings.sync();
    }
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    auto window = makeWindow(user);
    // Picking a plotter is enough to write the settings, with no call of saveSettings(). Item 2 is
    // stored as its plotter id 12, not as its index.
    child<QComboBox>(*window, "comboBoxPlotters")->setCurrentIndex(2);

    AppSettings settings;
    QCOMPARE(settings.value(AppSettings::Plotter).toInt(), 12);
    QCOMPARE(settings.value(AppSettings::DownloadPath).toString(), QStringLiteral("/media/card"));
    QCOMPARE(settings.value(AppSettings::UploadPath).toString(), QStringLiteral("/srv/products"));

    // The window works on this same user object, so a change made here after building is what
    // saveSettings() writes.
    user->downloadPath = QStringLiteral("/media/other");
    window->saveSettings();
    QCOMPARE(AppSettings().value(AppSettings::DownloadPath).toString(),
             QStringLiteral("/media/other"));
}

// With no download running, close() must be accepted at once and the cancel signal must stay
// silent.
void MainWindowTest::closingIdleWindowDoesNotCancel()
{
    user_ptr user = signedInUser(services);
    QVERIFY(user);
    auto window = makeWindow(user);
    QSignalSpy cancel(window.get(), &MainWindow::cancelDownload);
    QVERIFY(window->close());
    QCOMPARE(cancel.count(), 0);
}

QTEST_MAIN(MainWindowTest)
#include "tst_MainWindow.moc"
