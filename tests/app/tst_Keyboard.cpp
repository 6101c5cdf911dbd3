// The application from the keyboard alone: sign in with Tab, typing and Space, then
// reach every control of the main window with Tab, choose a plotter with the arrow
// keys and tick products in the table with Up, Down and Space. Every key goes to
// the widget that has the focus, as it would for a user. Against the stand-in
// services, with a real Secret Service of a private D-Bus session.

#include "CardChoice.h"
#include "FreshSettings.h"
#include "MessageBoxAnswerer.h"
#include "ServiceFixture.h"
#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "app/Dialog.h"
#include "app/KeychainCredentialStore.h"
#include "ui/FocusOutline.h"
#include "ui/MainWindow.h"
#include "ui/ProductSelection.h"
#include "ui/ProductTableKeyboard.h"
#include "ui/ProductTableModel.h"
#include "ui/ProductTableView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

#include <memory>

// Stands in for the web browser.
class LinkRecorder : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl &url) { urls << url; }

public:
    QList<QUrl> urls;
};

class KeyboardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signInFromTheKeyboard();
    void linksAreReachable();
    void tabReachesEveryControl();
    void iconButtonsAreNamed_data();
    void iconButtonsAreNamed();
    void ticksProductsFromTheKeyboard();
    void disabledRowSaysWhy();
    void focusIsShownOnEveryControl();
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
    void downloadFollowsTheListAndReturnStartsIt();

private:
    // Sends one key to whatever has the focus, as the keyboard would.
    static void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    static QString focused();
    // Signs in as the demo owner with the keyboard and returns the main window.
    MainWindow *signIn();
    // Presses Tab until the widget `name` has the focus; false after a round.
    static bool tabTo(const QString &name);
    // Presses Down or Up in the focused combo box until it shows `model`.
    static bool choosePlotter(const QString &model);
    QStringList tickedNames(MainWindow *window) const;
    QStringList selectedNames(MainWindow *window) const;

    ServiceFixture services;
    QTemporaryDir runDir;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    std::unique_ptr<Dialog> dialog;
};

void KeyboardTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(services.start());
    QVERIFY(runDir.isValid());
    QVERIFY(services.writeAccessPointFiles(runDir.path()));
    QVERIFY(QDir::setCurrent(runDir.path()));
}

void KeyboardTest::init()
{
    resetSettingsWithUpdateCheckDone();
    KeychainCredentialStore().remove();
    answerer = std::make_unique<MessageBoxAnswerer>();
    dialog = std::make_unique<Dialog>();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
}

void KeyboardTest::cleanup()
{
    if (dialog)
        delete dialog->createdMainWindow();
    dialog.reset();
    answerer.reset();
}

void KeyboardTest::press(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = QApplication::focusWidget();
    QVERIFY2(target, "nothing has the keyboard focus");
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

QString KeyboardTest::focused()
{
    const QWidget *widget = QApplication::focusWidget();
    return widget ? widget->objectName() : QString();
}

MainWindow *KeyboardTest::signIn()
{
    // The e-mail field has the focus when the dialog opens.
    if (focused() != QLatin1String("emailEdit"))
        return nullptr;
    QTest::keyClicks(QApplication::focusWidget(), ServiceFixture::ownerEmail);
    press(Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), ServiceFixture::ownerPassword);
    press(Qt::Key_Tab);
    press(Qt::Key_Space); // Remember Me
    press(Qt::Key_Tab);
    if (focused() != QLatin1String("loginButton"))
        return nullptr;
    press(Qt::Key_Space);
    MainWindow *window = dialog->createdMainWindow();
    if (window && !QTest::qWaitForWindowActive(window))
        return nullptr;
    return window;
}

bool KeyboardTest::tabTo(const QString &name)
{
    for (int i = 0; i < 30 && focused() != name; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return focused() == name;
}

bool KeyboardTest::choosePlotter(const QString &model)
{
    auto *combo = qobject_cast<QComboBox *>(QApplication::focusWidget());
    if (!combo)
        return false;
    while (combo->currentIndex() > 0)
        QTest::keyClick(combo, Qt::Key_Up);
    for (int i = 0; i < combo->count() && combo->currentText() != model; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    return combo->currentText() == model;
}

QStringList KeyboardTest::tickedNames(MainWindow *window) const
{
    QStringList names;
    const ProductSelection &selection = window->selection();
    for (int i = 0; i < selection.count(); ++i) {
        if (selection.isTicked(i))
            names << selection.product(i)->product_name;
    }
    names.sort();
    return names;
}

QStringList KeyboardTest::selectedNames(MainWindow *window) const
{
    QStringList names;
    for (int position : window->selectionOrder())
        names << window->selectableEntries().at(position)->product_name;
    return names;
}

void KeyboardTest::signInFromTheKeyboard()
{
    MainWindow *window = signIn();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(answerer->count(), 0);
    // Space ticked "Remember Me": the address is remembered.
    QCOMPARE(AppSettings().value(AppSettings::Email).toString(), ServiceFixture::ownerEmail);
}

void KeyboardTest::linksAreReachable()
{
    // After the form's five controls come the two links of the store's web site.
    // Tab moves onto a link and past it; Return opens the link it is on.
    LinkRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    QVERIFY(tabTo(QStringLiteral("cancelButton")));
    QStringList after;
    for (int i = 0; i < 6 && focused() != QLatin1String("emailEdit"); ++i) {
        press(Qt::Key_Tab);
        if (after.isEmpty() || after.constLast() != focused())
            after << focused();
        if (focused() == QLatin1String("createAccountLink") && recorder.urls.isEmpty())
            press(Qt::Key_Return);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(after, (QStringList {"forgotPasswordLink", "createAccountLink", "emailEdit"}));
    QCOMPARE(recorder.urls.size(), 1);
    QCOMPARE(recorder.urls.constFirst().toString(),
             DeploymentConfig::instance().siteUrl(QStringLiteral("users/sign_up/")));
}

void KeyboardTest::tabReachesEveryControl()
{
    MainWindow *window = signIn();
    QVERIFY(window);

    // One round of Tab from the plotter box: every control the owner can use, in
    // the window's order (Download waits for a product and a card).
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    combo->setFocus(Qt::TabFocusReason);
    QStringList round {focused()};
    for (int i = 0; i < 20; ++i) {
        press(Qt::Key_Tab);
        if (focused() == round.constFirst())
            break;
        const QWidget *widget = QApplication::focusWidget();
        round << (widget->objectName().isEmpty()
                      ? QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('<')
                            + widget->parentWidget()->objectName() + QLatin1Char('>')
                      : widget->objectName());
    }
    QCOMPARE(round, (QStringList {"comboBoxPlotters", "storeButton", "helpButton", "browseButton",
                                  "column1HeaderButton", "column2HeaderButton",
                                  "column3HeaderButton", "productTableKeyboard"}));

    // Shift+Tab goes the same way back.
    press(Qt::Key_Backtab);
    QCOMPARE(focused(), QStringLiteral("productTableKeyboard"));
    press(Qt::Key_Backtab);
    QCOMPARE(focused(), QStringLiteral("column3HeaderButton"));
}

void KeyboardTest::iconButtonsAreNamed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("accessibleName");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("chart mode") << "modeDownload"
                                << "Mapvale Mode"
                                << "Mapvale Mode";
    QTest::newRow("distributor mode")
        << "modeUpload"
        << "Distributor Upload Mode"
        << "<html><head/><body><p>Distributor Upload Mode</p></body></html>";
    QTest::newRow("help") << "helpButton"
                          << "Help"
                          << "Help Menu";
}

void KeyboardTest::iconButtonsAreNamed()
{
    QFETCH(QString, button);
    QFETCH(QString, accessibleName);
    QFETCH(QString, toolTip);

    MainWindow *window = signIn();
    QVERIFY(window);
    const auto *widget = window->findChild<QAbstractButton *>(button);
    QVERIFY(widget);
    QCOMPARE(widget->accessibleName(), accessibleName);
    QCOMPARE(widget->toolTip(), toolTip);
}

void KeyboardTest::ticksProductsFromTheKeyboard()
{
    MainWindow *window = signIn();
    QVERIFY(window);
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    combo->setFocus(Qt::TabFocusReason);
    QVERIFY(choosePlotter(QStringLiteral("Quillfin Helix 9"))); // multi-product cards
    QCOMPARE(window->currentMediaLayout(), 2);

    QVERIFY(tabTo(QStringLiteral("productTableKeyboard")));
    auto *keyboard = window->findChild<ProductTableKeyboard *>();
    auto *table = window->findChild<ProductTableView *>(QStringLiteral("productTable"));
    QCOMPARE(keyboard->currentRow(), 0);

    // The rows are sorted by name: Dunmore Sound, Lake Merrow, Lake Merrow Hookwise...
    press(Qt::Key_Space); // Dunmore Sound, an AC chart: alone on the card
    QCOMPARE(tickedNames(window), QStringList {"Dunmore Sound"});
    press(Qt::Key_Down);
    QCOMPARE(keyboard->currentRow(), 1);
    // The outline follows the row.
    QCOMPARE(keyboard->geometry().top(), table->rowViewportPosition(1));
    QCOMPARE(keyboard->geometry().height(), table->rowHeight(1));
    press(Qt::Key_Space); // Lake Merrow replaces the AC chart
    press(Qt::Key_Down);
    press(Qt::Key_Space); // its Hookwise layer joins it
    QCOMPARE(tickedNames(window), (QStringList {"Lake Merrow", "Lake Merrow Hookwise"}));
    QCOMPARE(selectedNames(window), (QStringList {"Lake Merrow", "Lake Merrow Hookwise"}));
    QCOMPARE(answerer->count(), 0);

    // Unticking the base map under its Hookwise layer is refused, as with the mouse.
    press(Qt::Key_Up);
    press(Qt::Key_Space);
    QVERIFY(answerer->waitForCount(1));
    QCOMPARE(answerer->last().text,
             QStringLiteral("You must include this HD Contour layer. It is required for use of "
                            "the Hookwise feature."));
    // Back from the box, the keyboard is where it was.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(focused(), QStringLiteral("productTableKeyboard"));
    QCOMPARE(tickedNames(window), (QStringList {"Lake Merrow", "Lake Merrow Hookwise"}));

    // End reaches the last row, Home the first; the focus never leaves the table.
    press(Qt::Key_End);
    QCOMPARE(keyboard->currentRow(), table->rowCount() - 1);
    press(Qt::Key_Home);
    QCOMPARE(keyboard->currentRow(), 0);
    press(Qt::Key_Up);
    QCOMPARE(keyboard->currentRow(), 0);
    QCOMPARE(focused(), QStringLiteral("productTableKeyboard"));
}

void KeyboardTest::disabledRowSaysWhy()
{
    MainWindow *window = signIn();
    QVERIFY(window);
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    combo->setFocus(Qt::TabFocusReason);
    QVERIFY(choosePlotter(QStringLiteral("Quillfin Echo 5"))); // single-product cards
    QVERIFY(tabTo(QStringLiteral("productTableKeyboard")));

    // Row 2, Lake Merrow Hookwise: an SS layer, which single-product cards cannot hold.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    auto *keyboard = window->findChild<ProductTableKeyboard *>();
    // The row's tick box cannot be ticked (the box as drawn is disabled).
    auto *table = window->findChild<ProductTableView *>(QStringLiteral("productTable"));
    const int position = table->productModel()->positionOfRow(2);
    QVERIFY(!window->selection().isTickable(position));
    QVERIFY(!table->cellForm(2, 2)->findChild<QCheckBox *>()->isEnabled());
    press(Qt::Key_Space);
    QVERIFY(!window->selection().isTicked(position));
    QVERIFY(window->selectionOrder().isEmpty());
    QCOMPARE(QToolTip::text(),
             QStringLiteral("Sorry, this layer is not supported by your plotter."));
    QVERIFY(keyboard->accessibleName().startsWith(QLatin1String("Lake Merrow Hookwise, ")));
}

void KeyboardTest::focusIsShownOnEveryControl()
{
    // Each control the keyboard reaches is outlined; the product rows outline the
    // current row themselves.
    MainWindow *window = signIn();
    QVERIFY(window);
    auto *outline = window->findChild<FocusOutline *>();
    QVERIFY(outline);
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    combo->setFocus(Qt::TabFocusReason);
    QVERIFY(choosePlotter(QStringLiteral("Quillfin Helix 9")));
    QStringList seen;
    for (int i = 0; i < 20; ++i) {
        QWidget *widget = QApplication::focusWidget();
        QVERIFY(widget);
        if (seen.contains(widget->objectName()))
            break;
        seen << widget->objectName();
        if (widget->objectName() == QLatin1String("productTableKeyboard")) {
            QVERIFY(!outline->isVisible());
            QVERIFY(widget->isVisible());
        } else {
            QCOMPARE(outline->target(), widget);
            QVERIFY2(outline->isVisible(), qPrintable(widget->objectName()));
            const QRect area(widget->mapTo(outline->parentWidget(), QPoint(0, 0)), widget->size());
            QVERIFY(outline->geometry().contains(area & outline->parentWidget()->rect()));
        }
        press(Qt::Key_Tab);
    }
    QCOMPARE(seen.size(), 8);
}

void KeyboardTest::returnPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("store") << "storeButton";
    QTest::newRow("help") << "helpButton";
    QTest::newRow("column header") << "column2HeaderButton";
}

void KeyboardTest::returnPressesTheFocusedButton()
{
    QFETCH(QString, button);
    MainWindow *window = signIn();
    QVERIFY(window);
    LinkRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    auto *table = window->findChild<ProductTableView *>(QStringLiteral("productTable"));
    // The help menu runs its own event loop while it is open: it is closed from there.
    bool menuShown = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&menuShown] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            menuShown = true;
            menu->close();
        }
    });
    closer.start(20);
    QVERIFY(tabTo(button));
    press(Qt::Key_Return);
    if (button == QLatin1String("storeButton")) {
        QTRY_COMPARE(recorder.urls.size(), 1);
        QCOMPARE(recorder.urls.constFirst().toString(),
                 DeploymentConfig::instance().siteUrl(QStringLiteral("store")));
    } else if (button == QLatin1String("helpButton")) {
        QTRY_VERIFY(menuShown);
    } else {
        // The table sorted by county.
        QTRY_COMPARE(table->horizontalHeader()->sortIndicatorSection(), 1);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void KeyboardTest::downloadFollowsTheListAndReturnStartsIt()
{
    MainWindow *window = signIn();
    QVERIFY(window);
    QTemporaryDir card;
    QVERIFY(card.isValid());
    QVERIFY(writeBlankCard(card.path(), "KEYBOARD-CARD"));

    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    combo->setFocus(Qt::TabFocusReason);
    QVERIFY(choosePlotter(QStringLiteral("Quillfin Helix 9")));
    // Browse with Return; the folder dialog takes the card.
    answerer->setDialogHandler([&card](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files) {
            dialog->reject();
            return;
        }
        files->selectFile(card.filePath(QStringLiteral("ENCRYPT.TXT")));
        static_cast<QDialog *>(files)->accept();
    });
    QVERIFY(tabTo(QStringLiteral("browseButton")));
    press(Qt::Key_Return);
    QTRY_COMPARE(window->findChild<QLabel *>(QStringLiteral("directory2Label"))->text(),
                 QDir(card.path()).absolutePath());
    answerer->setDialogHandler(nullptr);
    // Back from the dialog, the keyboard is in the window again.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(focused(), QStringLiteral("browseButton"));

    // Lake Merrow (the second row), then Tab: Download comes right after the rows.
    QVERIFY(tabTo(QStringLiteral("productTableKeyboard")));
    press(Qt::Key_Down);
    press(Qt::Key_Space);
    QCOMPARE(selectedNames(window), QStringList {"Lake Merrow"});
    press(Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("downloadButton"));
    press(Qt::Key_Return);
    QTRY_VERIFY(window->isDownloading() || QFile::exists(card.filePath("product.id")));
    // Esc stops the run; the window is ready again.
    QTest::keyClick(window, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isDownloading(), 15000);
}

QTEST_MAIN(KeyboardTest)
#include "tst_Keyboard.moc"
