// The headless walkthrough: drives the real login dialog and main window as a user
// would (clicks and typing on the widgets, found by their object names), against
// running services, and proves the two main jobs end to end:
//
//  1. the demo owner signs in, picks a plotter, ticks two products, chooses the
//     demo memory card and downloads; every file on the card is then checked
//     against the SHA-1 the stamping server lists for it;
//  2. the demo distributor signs in, switches to distributor mode, chooses the
//     demo upload folder and uploads it; every file is then checked on the server
//     (its SHA-1 as the server reports it) and each product must be an active
//     layer of the stamping server.
//
// A screenshot of each step goes into the output folder. Exit code 0 only when
// both succeeded; the last line reads
//   walkthrough: N files verified on the card, M files verified on the server
//
// Usage (from a folder whose access-point files lead to the services, see
// scripts/demo --headless):
//   mapvale-walkthrough --out DIR --card DIR --upload-folder DIR
//                       [--deployment-config FILE]

#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "app/Dialog.h"
#include "model/UserDetails.h"
#include "net/Connections.h"
#include "net/PasswordDigest.h"
#include "net/ServiceRequest.h"
#include "tests/support/ProductTableClicks.h"
#include "ui/MainWindow.h"
#include "ui/ProductSelection.h"
#include "ui/ProductTableView.h"
#include "ui/ProgressBarWidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QCompleter>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <boost/make_shared.hpp>

#include <functional>

namespace {

// The demo accounts and choices (services/demo/README.md).
const QString OwnerEmail = QStringLiteral("owner@demo.quillfin.example");
const QString OwnerPassword = QStringLiteral("Harbour-Light-42");
const QString DistributorEmail = QStringLiteral("distributor@demo.quillfin.example");
const QString DistributorPassword = QStringLiteral("Tackle-Box-17");
const QString Plotter = QStringLiteral("Quillfin Helix 9"); // multi-product cards
// Matched exactly against product_name, and the number of names here is also the number of
// products ownerDownload demands in the selection, so a name added or removed changes both checks.
const QStringList Products {QStringLiteral("Lake Merrow"), QStringLiteral("Lake Merrow Hookwise")};

// Limit in milliseconds for one user step, 20 seconds; the next constant gives a whole transfer
// five minutes. Shorter waits with a fallback are written where they are used.
constexpr int StepTimeoutMs = 20000;
constexpr int RunTimeoutMs = 300000;

// One stream shared by say() and the file tables. The table rows end in a plain newline and stay
// buffered until a flush, and since say() writes to the same buffer, rows and messages keep their
// order.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void say(const QString &line)
{
    out() << "walkthrough: " << line << Qt::endl;
}

// Lower-case hex, or an empty string when the file cannot be opened or read. Callers must not take
// an empty result for a hash; verifyServer tests for it.
QString fileSha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Given the device, the hash reads to the end of the file by itself, so a large chart file
    // need not fit in memory.
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

QString bytesSha1(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// Every key's character but ASCII letters, digits and "-._~" percent-encoded, so
// the "/" of a remote key travels as %2F.
QString encodedKey(const QString &key)
{
    // For example "AB/maps/x 1.bin" becomes "AB%2Fmaps%2Fx%201.bin", which stays one segment of
    // the request path.
    return QString::fromLatin1(QUrl::toPercentEncoding(key));
}

// Answers the modal windows that open while a step waits: each expected one has
// a handler; anything else is recorded as a failure and closed.
class ModalWatcher : public QObject
{
public:
    using Handler = std::function<bool(QWidget *)>; // true: it was this handler's window

    // The timer is what makes modal windows answerable: a dialog run with exec() blocks the step
    // that opened it, but its nested event loop still delivers timeouts, so poll() runs while the
    // step is stuck inside its click.
    ModalWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::poll);
        m_timer.start(50);
    }

    // A handler serves for one window and is dropped once it returns true. Register it before the
    // click that opens the window, as that click may return only after the window has closed.
    void expect(const Handler &handler) { m_handlers.append(handler); }
    // The handlers hold references to local variables of the step that registered them, so they
    // must be cleared before that step returns, whether or not their window came. The unexpected
    // list is left as it is.
    void clearExpectations() { m_handlers.clear(); }
    QStringList unexpected() const { return m_unexpected; }

private:
    // Looks at the topmost modal window and offers it to the handlers in the order they were
    // registered. If none claims it, its text is noted and it is closed, so that the blocked step
    // goes on and finds the note through noSurprises().
    void poll()
    {
        // Handlers take pictures and wait, which runs the event loop and lets this timer fire
        // again. Without the flag the same handler would be entered a second time in the middle of
        // its work.
        if (m_inside)
            return;
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == m_last)
            return; // none, or the one just answered, still closing
        m_inside = true;
        // Noted before the handlers run, so that a window which takes more than one timer tick to
        // close is not offered again and recorded as unexpected.
        m_last = modal;
        bool handled = false;
        for (int i = 0; i < m_handlers.size() && !handled; ++i) {
            if (m_handlers.at(i)(modal)) {
                // Removing while counting up is correct here only because the loop stops as soon
                // as handled is set; i is not used again.
                m_handlers.removeAt(i);
                handled = true;
            }
        }
        if (!handled) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                m_unexpected << QStringLiteral("%1: %2").arg(box->windowTitle(), box->text());
                say(QStringLiteral("unexpected message \"%1\": %2")
                        .arg(box->windowTitle(), box->text()));
                // Ending the box ends its nested loop too, so the code that opened it carries on
                // as if the user had cancelled.
                box->done(QMessageBox::Cancel);
            } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
                m_unexpected << dialog->windowTitle();
                say(QStringLiteral("unexpected window \"%1\"").arg(dialog->windowTitle()));
                dialog->reject();
            }
        }
        m_inside = false;
    }

    QTimer m_timer;
    QList<Handler> m_handlers;
    QStringList m_unexpected;
    // A QPointer turns null when the window is destroyed, so a later window that happens to get
    // the same address is not mistaken for the one already answered.
    QPointer<QWidget> m_last;
    bool m_inside = false;
};

// Runs the two jobs on one set of state: signIn() replaces the dialog and main window of the job
// before, while the watcher, the screenshot numbers and the counts go on. A step that fails prints
// its reason and returns false or null, and its caller passes that on without going further.
class Walkthrough
{
public:
    // The card and upload folders are made absolute at once. verifyCard() looks up the paths it
    // finds on the card among paths built from m_card, so both sides must begin with the same
    // text.
    Walkthrough(const QString &outDir, const QString &cardDir, const QString &uploadDir)
        : m_out(outDir)
        , m_card(QDir(cardDir).absolutePath())
        , m_upload(QDir(uploadDir).absolutePath())
    {
    }

    bool ownerDownload();
    bool distributorUpload();
    int cardFilesVerified() const { return m_cardVerified; }
    int serverFilesVerified() const { return m_serverVerified; }

private:
    // Returns false so that a step can report and leave in one statement.
    bool fail(const QString &why)
    {
        say(QStringLiteral("FAILED: ") + why);
        return false;
    }
    // The watcher's list is not emptied between steps, so one unexpected window makes each later
    // check fail as well.
    bool noSurprises()
    {
        if (m_watcher.unexpected().isEmpty())
            return true;
        return fail(QStringLiteral("the application said: ")
                    + m_watcher.unexpected().join(QStringLiteral("; ")));
    }

    // Saves `window`, with the windows that lie over it (menus, pop-ups, boxes), as
    // NN-name.png in the output folder.
    void shoot(QWidget *window, const QString &name, const QList<QWidget *> &over = {});
    MainWindow *signIn(const QString &email, const QString &password, const QString &shotName);
    static void typeInto(QLineEdit *edit, const QString &text);
    static void click(QAbstractButton *button);
    bool choosePlotter(MainWindow *window);
    bool chooseInFileDialog(QFileDialog *dialog, const QString &folder, const QString &file,
                            QWidget *window, const QString &shotName);
    // Waits until `ended` (set by the handler of the run's last box), taking a
    // picture of the progress row on the way. False when the run ended without a
    // word (the action button back, no box) or a box came that nobody expected.
    bool waitForRun(MainWindow *window, QPushButton *action, const QString &shotName,
                    const bool &ended);
    bool verifyCard(MainWindow *window);
    bool verifyServer(const QStringList &productFolders);

    // Null when no child has both this type and this name. The callers use the result directly, so
    // an object name changed in the application must be changed here too.
    template<class T>
    static T *child(QWidget *parent, const char *name)
    {
        return parent->findChild<T *>(QLatin1String(name));
    }

    QDir m_out;
    QString m_card;
    QString m_upload;
    ModalWatcher m_watcher;
    // The main window is not owned through this pointer; signIn() deletes it separately before it
    // replaces the dialog.
    std::unique_ptr<Dialog> m_dialog;
    // Runs on through both jobs, so the pictures sort by name in the order they were taken.
    int m_shots = 0;
    int m_cardVerified = 0;
    int m_serverVerified = 0;
};

// Puts the windows together from their own renderings instead of copying the screen, so other
// programs' windows cannot get into the picture. The name is only the tail of the file name; the
// number comes from m_shots.
void Walkthrough::shoot(QWidget *window, const QString &name, const QList<QWidget *> &over)
{
    // Lets pending layout and paint events through first, so the picture shows the state after the
    // last click. It can also fire the watcher's timer.
    QApplication::processEvents();
    QList<QWidget *> layers {window};
    for (QWidget *widget : over) {
        if (widget && widget->isVisible())
            layers << widget;
    }
    QRect area;
    // The union of all layers in global coordinates. A window at (100,100) of 800x600 with a box
    // at (850,150) of 200x100 gives an area at (100,100) of 950x600, and the box is then drawn at
    // (750,50) on the canvas.
    for (QWidget *layer : layers)
        area |= QRect(layer->mapToGlobal(QPoint(0, 0)), layer->size());
    // At the screen's own density (QT_SCALE_FACTOR=2 gives twice the pixels).
    const qreal ratio = window->devicePixelRatioF();
    // The canvas is sized in device pixels, but with the ratio set on it the painter works in
    // logical ones, so the positions below need no scaling. The 950x600 area becomes 1900x1200
    // pixels at ratio 2.
    QPixmap canvas(area.size() * ratio);
    canvas.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, and the layers need not cover the whole union, so the
    // gaps get a plain dark colour.
    canvas.fill(QColor(0x2b, 0x2b, 0x2d));
    {
        // The inner block ends the painter before the canvas is saved. Layers are drawn in list
        // order, the main window first, so the windows over it cover it as on the screen.
        QPainter painter(&canvas);
        for (QWidget *layer : layers)
            painter.drawPixmap(layer->mapToGlobal(QPoint(0, 0)) - area.topLeft(), layer->grab());
    }
    // Two digits with a leading zero: the first picture of a run is 01-owner-sign-in.png. A
    // picture that cannot be saved is reported and still uses up its number, but does not fail the
    // run.
    const QString file = m_out.filePath(
        QStringLiteral("%1-%2.png").arg(++m_shots, 2, 10, QLatin1Char('0')).arg(name));
    if (canvas.save(file))
        say(QStringLiteral("screenshot %1").arg(file));
    else
        say(QStringLiteral("could not save %1").arg(file));
}

// Clicks for the focus and selects the old text, so that the first key replaces whatever the field
// was filled with. Real key events are sent, so whatever the application ties to typing runs too.
void Walkthrough::typeInto(QLineEdit *edit, const QString &text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// Press and release are delivered at once, and all that the button does happens before this
// returns. If it opens a dialog with exec(), this returns only after the watcher has had that
// dialog closed.
void Walkthrough::click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Shows a fresh login dialog, fills it in and returns the main window it created, or null after
// reporting why. Calling it again destroys the earlier window, so a pointer from a previous call
// must not be used afterwards.
MainWindow *Walkthrough::signIn(const QString &email, const QString &password,
                                const QString &shotName)
{
    // The old window has to go while the dialog that knows it still exists, because the assignment
    // below destroys that dialog. Deleting null does nothing, so a sign-in that created no window
    // needs no case of its own.
    if (m_dialog)
        delete m_dialog->createdMainWindow();
    m_dialog = std::make_unique<Dialog>();
    m_dialog->show();
    if (!QTest::qWaitForWindowExposed(m_dialog.get(), StepTimeoutMs)) {
        fail(QStringLiteral("the login dialog did not open"));
        return nullptr;
    }
    typeInto(child<QLineEdit>(m_dialog.get(), "emailEdit"), email);
    typeInto(child<QLineEdit>(m_dialog.get(), "passwordEdit"), password);
    shoot(m_dialog.get(), shotName);
    say(QStringLiteral("signing in as %1").arg(email));
    // The sign-in waits for the services inside the click.
    click(child<QPushButton>(m_dialog.get(), "loginButton"));
    // Read without waiting, which works only because the whole sign-in takes place inside the
    // click. Were it to finish later, this would find null and report a failed sign-in.
    MainWindow *window = m_dialog->createdMainWindow();
    if (!window) {
        fail(QStringLiteral("the sign-in of %1 did not open the main window").arg(email));
        return nullptr;
    }
    if (!QTest::qWaitForWindowExposed(window, StepTimeoutMs)) {
        fail(QStringLiteral("the main window did not show"));
        return nullptr;
    }
    return window;
}

// Opens the drop-down list and clicks the entry, then believes only the combo box's own current
// index. Must run before the products are ticked, in the order ownerDownload() keeps.
bool Walkthrough::choosePlotter(MainWindow *window)
{
    auto *combo = child<QComboBox>(window, "comboBoxPlotters");
    const int index = combo->findText(Plotter);
    if (index < 0)
        return fail(QStringLiteral("no plotter \"%1\" to choose").arg(Plotter));
    QTest::mouseClick(combo, Qt::LeftButton);
    QAbstractItemView *list = combo->view();
    if (!QTest::qWaitFor([list] { return list->isVisible(); }, StepTimeoutMs))
        return fail(QStringLiteral("the plotter list did not open"));
    const QModelIndex item = list->model()->index(index, combo->modelColumn());
    // An entry further down may be out of sight; scrolling brings its rectangle inside the
    // viewport, where the click below has to land.
    list->scrollTo(item);
    // A release this soon after the list opened would count as the opening click's.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    shoot(window, QStringLiteral("choose-plotter"), {list->window()});
    // Item views take mouse events on their viewport, and visualRect() is in viewport coordinates,
    // so the click goes there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(item).center());
    // The click gets three seconds. The Return key is tried only if the list is still open; if it
    // has closed, the longer wait below decides.
    if (!QTest::qWaitFor([combo, index] { return combo->currentIndex() == index; }, 3000)
        && list->isVisible()) {
        // The keyboard way, should the click not have reached the list.
        list->setCurrentIndex(item);
        QTest::keyClick(list, Qt::Key_Return);
    }
    if (!QTest::qWaitFor([combo, index] { return combo->currentIndex() == index; }, StepTimeoutMs))
        return fail(QStringLiteral("choosing \"%1\" did not take").arg(Plotter));
    say(QStringLiteral("plotter: %1 (card layout %2)")
            .arg(Plotter)
            .arg(window->currentMediaLayout()));
    return true;
}

// Runs inside the watcher's handler, so inside the dialog's own event loop. An empty `file` means
// that the folder itself is to be taken. On failure it prints the reason and leaves the dialog
// open; the caller must reject it, or the click on Browse would not return.
bool Walkthrough::chooseInFileDialog(QFileDialog *dialog, const QString &folder,
                                     const QString &file, QWidget *window, const QString &shotName)
{
    // The name Qt gives the field inside its own file dialog. A native dialog has no such child,
    // which is why main() turns native dialogs off.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!name) {
        say(QStringLiteral("the file dialog has no file name field"));
        return false;
    }
    // Where the user would have clicked their way to: the card, or the folder to
    // upload itself.
    dialog->setDirectory(QFileInfo(folder).absoluteFilePath());
    // Let the listing fill before the picture.
    (void)QTest::qWaitFor(
        [dialog] {
            // The dialog shows its files in either a list or a detail view, so both are tried and
            // the visible one counts. An empty folder merely uses up the three seconds, as the
            // result of the wait is not used.
            for (const char *viewName : {"listView", "treeView"}) {
                auto *view = dialog->findChild<QAbstractItemView *>(QLatin1String(viewName));
                if (view && view->isVisible() && view->model()
                    && view->model()->rowCount(view->rootIndex()) > 0)
                    return true;
            }
            return false;
        },
        3000);
    // Type the file's name (a folder needs none: the dialog takes the one it shows)
    // and take the dialog's default button, Open or Choose.
    if (file.isEmpty())
        name->clear();
    else
        typeInto(name, file);
    // Typing may have opened the list of suggestions, which would lie over the dialog in the
    // picture and could take the click meant for the button.
    if (QCompleter *completer = name->completer())
        completer->popup()->hide();
    shoot(window, shotName, {dialog});
    // Found by its default state and not by its label, as the label differs between opening a file
    // and choosing a folder.
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->isVisible() && button->isEnabled() && button->isDefault()) {
            click(button);
            // If the dialog did not take the entry it is still visible and not accepted. No other
            // button is tried then, and the message below tells what was entered.
            if (dialog->result() == QDialog::Accepted || !dialog->isVisible())
                return true;
            break;
        }
    }
    say(QStringLiteral("the file dialog did not take \"%1\" in %2")
            .arg(name->text(), dialog->directory().path()));
    return false;
}

// Each step relies on the one before: the plotter is chosen before the products are ticked, and
// the card after both. The check of the card reads the window's selection, so the window is closed
// last.
bool Walkthrough::ownerDownload()
{
    say(QStringLiteral("--- the owner downloads charts onto the demo card %1").arg(m_card));
    MainWindow *window = signIn(OwnerEmail, OwnerPassword, QStringLiteral("owner-sign-in"));
    if (!window)
        return false;
    shoot(window, QStringLiteral("owner-window"));
    if (!choosePlotter(window))
        return false;

    // Tick the products in the table: a click on each one's tick box.
    QMap<QString, int> positions;
    // The checks after each click read the ticks through this reference, so selection() must hand
    // out the live object and not a copy.
    const ProductSelection &selection = window->selection();
    for (int i = 0; i < selection.count(); ++i)
        positions.insert(selection.product(i)->product_name, i);
    auto *table = child<ProductTableView>(window, "productTable");
    for (const QString &name : Products) {
        // -1 stands for a name that is not in the selection. The test for it comes first so that
        // isTickable() is not asked about a negative position.
        const int position = positions.value(name, -1);
        if (position < 0 || !selection.isTickable(position))
            return fail(QStringLiteral("\"%1\" cannot be ticked").arg(name));
        if (!clickProduct(*window, position))
            return fail(QStringLiteral("\"%1\" has no tick box in view").arg(name));
        if (!selection.isTicked(position))
            return fail(QStringLiteral("\"%1\" did not get its tick").arg(name));
        say(QStringLiteral("ticked %1").arg(name));
    }
    // Each wanted product is known to be ticked by now, so a different count means that something
    // else is selected as well, which would change what is downloaded and checked.
    if (window->selectionOrder().size() != Products.size())
        return fail(QStringLiteral("%1 products selected instead of %2")
                        .arg(window->selectionOrder().size())
                        .arg(Products.size()));
    table->scrollToTop();
    shoot(window, QStringLiteral("products-ticked"));
    if (!noSurprises())
        return false;

    // Browse to the card's ENCRYPT.TXT.
    bool chosen = false;
    // Returns true even when choosing failed: the window was the expected one, and false would
    // have it recorded as a surprise too. The failure travels through `chosen`.
    m_watcher.expect([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        chosen = chooseInFileDialog(dialog, m_card, QStringLiteral("ENCRYPT.TXT"), window,
                                    QStringLiteral("choose-card"));
        if (!chosen)
            dialog->reject();
        return true;
    });
    click(child<QPushButton>(window, "browseButton"));
    m_watcher.clearExpectations();
    if (!chosen)
        return fail(QStringLiteral("the card's ENCRYPT.TXT could not be chosen"));
    if (!noSurprises())
        return false;
    auto *download = child<QPushButton>(window, "downloadButton");
    // The enabled button is the application's sign that plotter, products and card are all
    // accepted. That can come some time after the dialog closes, hence the wait.
    if (!QTest::qWaitFor([download] { return download->isEnabled(); }, StepTimeoutMs))
        return fail(QStringLiteral("the card was not accepted: Download stays disabled"));
    say(QStringLiteral("card: %1 — %2, %3")
            .arg(child<QLabel>(window, "directory1Label")->text(),
                 child<QLabel>(window, "availableSpaceLabel")->text(),
                 child<QLabel>(window, "totalSpaceLabel")->text()));
    shoot(window, QStringLiteral("card-chosen"));

    // Download, and wait for the run's last word.
    bool completed = false;
    bool ended = false;
    // Only the exact success text is claimed. Any other message box falls through to the watcher,
    // which records and closes it, and that ends waitForRun() with a failure.
    m_watcher.expect([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box || box->text() != QLatin1String("Download completed successfully!"))
            return false;
        shoot(window, QStringLiteral("download-completed"), {box});
        completed = true;
        ended = true;
        box->done(QMessageBox::Ok);
        return true;
    });
    click(download);
    say(QStringLiteral("downloading %1").arg(Products.join(QStringLiteral(" and "))));
    // `ended` is passed by reference, as the handler above sets it while waitForRun() is still
    // waiting.
    if (!waitForRun(window, download, QStringLiteral("downloading"), ended))
        return false;
    if (!completed)
        return fail(QStringLiteral("the download did not complete"));
    say(QStringLiteral("download completed"));
    if (!verifyCard(window))
        return false;
    window->close();
    return true;
}

// Must be called right after the click that starts the run. It also clears the expectations on
// every way out, because the handler refers to variables of the calling step.
bool Walkthrough::waitForRun(MainWindow *window, QPushButton *action, const QString &shotName,
                             const bool &ended)
{
    bool progressShot = false;
    bool silent = false;
    (void)QTest::qWaitFor(
        [&] {
            // The condition is evaluated again and again, so the flag keeps it to one picture. A
            // run too quick for the progress row to be seen gets none, and that is no failure.
            if (!progressShot) {
                auto *row = window->findChild<ProgressBarWidget *>();
                if (row && row->isVisible()) {
                    shoot(window, shotName);
                    progressShot = true;
                }
            }
            // Depends on the action button being disabled for the length of a run. The test for a
            // modal window covers the moment when the button is back and the final box is open but
            // not yet answered.
            silent = !ended && action->isEnabled() && !QApplication::activeModalWidget();
            return ended || silent || !m_watcher.unexpected().isEmpty();
        },
        RunTimeoutMs);
    m_watcher.clearExpectations();
    // Asked before `silent`, because a run stopped by an unexpected box can look silent once that
    // box is closed, and the text of the box is the better explanation.
    if (!noSurprises())
        return false;
    if (silent)
        return fail(QStringLiteral("the run ended without a word (see the log above)"));
    if (!ended)
        return fail(QStringLiteral("the run did not end in time"));
    return true;
}

// Builds a map of what should be on the card, walks over what is there and removes each path it
// has judged, so that what is left in the map at the end is missing from the card.
bool Walkthrough::verifyCard(MainWindow *window)
{
    // What the stamping server listed for the products, by card path.
    struct Expected
    {
        QString product;
        FileDetails file;
    };
    // A list for each path, because two products may bring a file of the same name to the same
    // folder.
    QMap<QString, QList<Expected>> expected;
    for (int position : window->selectionOrder()) {
        const product_ptr product = window->selectableEntries().at(position);
        // Without this a product with an empty list would add nothing to the map and pass
        // unchecked.
        if (product->productFiles.isEmpty())
            return fail(QStringLiteral("no file list for %1").arg(product->product_name));
        for (const FileDetails &file : product->productFiles) {
            // Cleaning drops doubled and trailing slashes: with the card at /media/card, an empty
            // folder and the name a.bin, "/media/card//a.bin" becomes "/media/card/a.bin", the
            // form in which the directory walk gives it.
            const QString path = QDir::cleanPath(m_card + QLatin1Char('/') + file.folder
                                                 + QLatin1Char('/') + file.name);
            expected[path].append({product->product_name, file});
        }
    }

    say(QStringLiteral("on the card %1:").arg(m_card));
    bool ok = true;
    QDirIterator it(m_card, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList onCard;
    while (it.hasNext())
        onCard << it.next();
    // The walk returns files in no fixed order; sorting makes the report the same from run to run.
    onCard.sort();
    for (const QString &path : onCard) {
        const QString relative = QDir(m_card).relativeFilePath(path);
        const qint64 size = QFileInfo(path).size();
        const QString sha1 = fileSha1(path);
        // A file that no product lists is printed for the record, but neither counted nor held
        // against the card.
        if (!expected.contains(path)) {
            // Written by the plotter (ENCRYPT.TXT) or the application (product.id,
            // the layer description of the card).
            out() << QStringLiteral("  %1  %2  %3 bytes  (not a chart file)\n")
                         .arg(sha1, relative)
                         .arg(size);
            continue;
        }
        // value() returns a copy, which this reference keeps alive, so the entries can still be
        // used whatever happens to the map.
        const QList<Expected> &entries = expected.value(path);
        QString verdict;
        for (const Expected &entry : entries) {
            // Where several products share the path, agreeing with one of them in both hash and
            // size is enough.
            if (entry.file.sha1.compare(sha1, Qt::CaseInsensitive) == 0
                && entry.file.size == size) {
                verdict = QStringLiteral("OK, as listed for %1").arg(entry.product);
                break;
            }
        }
        // Tried only when the file equals none of the listed ones and more than one product brings
        // it. A differing file of a single product goes straight to WRONG.
        if (verdict.isEmpty() && entries.size() > 1 && relative.endsWith(QLatin1String(".txt"))) {
            // A lake list that several products bring is merged: it must hold every
            // line of every product's own list.
            QFile card(path);
            QStringList lines;
            if (card.open(QIODevice::ReadOnly | QIODevice::Text))
                lines = QString::fromUtf8(card.readAll()).split(QLatin1Char('\n'));
            bool all = true;
            for (const Expected &entry : entries) {
                const ServiceRequest::Reply reply = ServiceRequest::send(
                    ServiceRequest::Method::Get, ServiceRequest::buildBare(entry.file.url));
                // The fetched list counts only if it has the listed hash itself; otherwise the
                // card would be compared with an error page or a changed file.
                if (reply.status != 200
                    || bytesSha1(reply.body).compare(entry.file.sha1, Qt::CaseInsensitive) != 0) {
                    all = false;
                    break;
                }
                for (const QString &line : QString::fromUtf8(reply.body).split(QLatin1Char('\n'))) {
                    // Blank lines, letter case and order do not matter. If one product lists A and
                    // B and the other B and C, a card file with A, B and C passes, while one
                    // without C fails.
                    if (!line.isEmpty() && !lines.contains(line, Qt::CaseInsensitive))
                        all = false;
                }
            }
            if (all)
                verdict = QStringLiteral("OK, the merged lake list of the products");
        }
        if (verdict.isEmpty()) {
            ok = false;
            verdict = QStringLiteral("WRONG: the server lists %1").arg(entries.first().file.sha1);
        } else {
            ++m_cardVerified;
        }
        out() << QStringLiteral("  %1  %2  %3 bytes  %4\n")
                     .arg(sha1, relative)
                     .arg(size)
                     .arg(verdict);
        // Removed whether right or wrong, so a wrong file is not reported a second time as
        // missing.
        expected.remove(path);
    }
    for (auto missing = expected.cbegin(); missing != expected.cend(); ++missing) {
        ok = false;
        out() << QStringLiteral("  MISSING  %1  (of %2)\n")
                     .arg(QDir(m_card).relativeFilePath(missing.key()),
                          missing.value().first().product);
    }
    out().flush();
    if (!ok)
        return fail(QStringLiteral("the card does not hold what the server lists"));
    say(QStringLiteral("%1 files on the card match the catalogue").arg(m_cardVerified));
    return true;
}

// Follows the same pattern as the download, with a folder in place of the card file. The
// application's summary is checked first, then the server is asked independently.
bool Walkthrough::distributorUpload()
{
    say(QStringLiteral("--- the distributor uploads the demo products in %1").arg(m_upload));
    MainWindow *window =
        signIn(DistributorEmail, DistributorPassword, QStringLiteral("distributor-sign-in"));
    if (!window)
        return false;
    click(child<QPushButton>(window, "modeUpload"));
    if (!window->isUploadMode())
        return fail(QStringLiteral("distributor mode did not start"));
    shoot(window, QStringLiteral("distributor-mode"));

    bool chosen = false;
    m_watcher.expect([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        chosen = chooseInFileDialog(dialog, m_upload, QString(), window,
                                    QStringLiteral("choose-upload-folder"));
        if (!chosen)
            dialog->reject();
        return true;
    });
    click(child<QPushButton>(window, "browseButton"));
    m_watcher.clearExpectations();
    if (!chosen || !noSurprises())
        return fail(QStringLiteral("the upload folder could not be chosen"));
    // The same button as for the download; in distributor mode it starts the upload.
    auto *upload = child<QPushButton>(window, "downloadButton");
    if (!QTest::qWaitFor([upload] { return upload->isEnabled(); }, StepTimeoutMs))
        return fail(QStringLiteral("Upload stays disabled after choosing the folder"));
    shoot(window, QStringLiteral("upload-folder-listed"));

    // The product folders: the sub-folders next to the GeoJSON collection.
    const QStringList folders =
        QDir(m_upload).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    bool completed = false;
    bool ended = false;
    QString summary;
    m_watcher.expect([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // Only the start is compared, since the text goes on with the totals, which are checked
        // further down.
        if (!box || !box->text().startsWith(QLatin1String("Upload successfully completed:")))
            return false;
        // Copied here because the box may be gone once it has been closed.
        summary = box->text();
        shoot(window, QStringLiteral("upload-completed"), {box});
        completed = true;
        ended = true;
        box->done(QMessageBox::Ok);
        return true;
    });
    click(upload);
    say(QStringLiteral("uploading %1").arg(folders.join(QStringLiteral(", "))));
    if (!waitForRun(window, upload, QStringLiteral("uploading"), ended))
        return false;
    if (!completed)
        return fail(QStringLiteral("the upload did not complete"));
    say(QStringLiteral("upload completed: %1").arg(summary.simplified()));
    // The expected number is the count of sub-folders: with two of them the summary must contain
    // "Total products uploaded: 2".
    if (!summary.contains(QStringLiteral("Total products uploaded: %1").arg(folders.size())))
        return fail(QStringLiteral("not every product was uploaded"));
    if (!verifyServer(folders))
        return false;
    window->close();
    return true;
}

bool Walkthrough::verifyServer(const QStringList &productFolders)
{
    // A client of its own: sign in as the distributor, have the upload authorised
    // (the stamping session cookie), then ask the server what it holds.
    QVector<user_ptr> users {boost::make_shared<UserDetails>()};
    // The client and this function share the one UserDetails object: after the login the SKU
    // prefix and the upload address are read from it.
    Connections client(users);
    // The login call takes the digest of the password, whereas the login dialog is given the typed
    // text.
    QMap<QString, QString> credentials {
        {QStringLiteral("email"), DistributorEmail},
        {QStringLiteral("password"), passwordDigest(DistributorPassword)}};
    if (client.login(credentials) != 0)
        return fail(QStringLiteral("the checking client could not sign in"));
    const UserDetails &user = *users.at(0);
    // Zero means success, as for login(). The cookie jar is needed as well, since each request
    // below hands it over to show that it belongs to the authorised session.
    if (client.requestUploadAuthentication(Connections::tokenDocument(user)) != 0
        || !client.cookieJar())
        return fail(QStringLiteral("the checking client was not authorised"));

    say(QStringLiteral("on the stamping server:"));
    bool ok = true;
    for (const QString &folderName : productFolders) {
        const QString folder = QDir(m_upload).filePath(folderName);
        // The product's folder on the server is the account's prefix plus the local folder name.
        // With the prefix "AB-", the file maps/x.bin in the folder Lake has the key
        // "AB-Lake/maps/x.bin".
        const QString sku = user.skuPrefix + folderName;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString &path : files) {
            const QString key = sku + QLatin1Char('/') + QDir(folder).relativeFilePath(path);
            const ServiceRequest::Reply reply = ServiceRequest::send(
                ServiceRequest::Method::Get,
                ServiceRequest::build(user.uploadApiUrl + QStringLiteral("sha1/")
                                      + encodedKey(key)),
                QByteArray(), client.cookieJar().data());
            // A body that is not JSON or has no such field gives an empty string here, which the
            // report prints as "nothing".
            const QString remote = QJsonDocument::fromJson(reply.body)
                                       .object()
                                       .value(QStringLiteral("sha1"))
                                       .toString();
            const QString local = fileSha1(path);
            // An unreadable local file and a missing answer both give an empty string, so the test
            // for an empty hash keeps the two from counting as equal. The comparison minds case:
            // the server has to answer in lower-case hex.
            const bool match = reply.status == 200 && !local.isEmpty() && remote == local;
            out() << QStringLiteral("  %1  %2  %3\n")
                         .arg(local, key,
                              match
                                  ? QStringLiteral("OK, the server holds the same bytes")
                                  : QStringLiteral("WRONG: the server says %1 (status %2)")
                                        .arg(remote.isEmpty() ? QStringLiteral("nothing") : remote)
                                        .arg(reply.status));
            if (match)
                ++m_serverVerified;
            else
                ok = false;
        }
        // Activated: the stamping server now serves the product as a layer.
        const QByteArray layer = client.getLayerDetails({sku});
        // One SKU was asked for, so an active product shows as exactly one feature. No reply, or
        // an empty list, means that it is not active.
        const bool active = !layer.isNull()
                            && QJsonDocument::fromJson(layer)
                                       .object()
                                       .value(QStringLiteral("features"))
                                       .toArray()
                                       .size()
                                   == 1;
        out() << QStringLiteral("  %1 is %2\n")
                     .arg(sku, active ? QStringLiteral("an active layer")
                                      : QStringLiteral("NOT active"));
        // An inactive product fails the check even if all its files match. The loop still goes on,
        // so the report covers every product.
        ok = ok && active;
    }
    out().flush();
    if (!ok)
        return fail(QStringLiteral("the server does not hold what was uploaded"));
    say(QStringLiteral("%1 files on the server match the upload folder").arg(m_serverVerified));
    return true;
}

} // namespace

// Exit code 2 means that the run could not start, because of missing options, a bad configuration
// file or an output folder that cannot be created; 1 means that a job failed.
int main(int argc, char *argv[])
{
    // These attributes take effect only if they are set before the QApplication object is created.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // The file dialogs are Qt's own, which the walkthrough can type into.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    // Registers resources explicitly, which Qt needs when they are linked in from a static
    // library. The macro cannot be used inside a namespace; main() stands outside the one above.
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/appIconPng"))); // as main does
    // The steps run without the application's event loop; closing the owner's window
    // must not end the application before the distributor's turn.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Drives the application through a download and an upload and verifies both."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Screenshot folder."),
                                       QStringLiteral("dir"));
    const QCommandLineOption cardOption(
        QStringLiteral("card"), QStringLiteral("The demo memory card."), QStringLiteral("dir"));
    const QCommandLineOption uploadOption(QStringLiteral("upload-folder"),
                                          QStringLiteral("The demo upload folder."),
                                          QStringLiteral("dir"));
    const QCommandLineOption configOption(QStringLiteral("deployment-config"),
                                          QStringLiteral("Deployment configuration."),
                                          QStringLiteral("file"));
    parser.addOptions({outOption, cardOption, uploadOption, configOption});
    // Prints the help or an error and ends the program by itself on --help or an unknown option,
    // so the checks below see only options that were parsed.
    parser.process(app);
    if (!parser.isSet(outOption) || !parser.isSet(cardOption) || !parser.isSet(uploadOption)) {
        say(QStringLiteral("--out, --card and --upload-folder are required"));
        return 2;
    }
    if (parser.isSet(configOption)) {
        QString error;
        // Done before any dialog is created or request sent, so that the whole run uses the same
        // configuration.
        if (!DeploymentConfig::useFile(parser.value(configOption), &error)) {
            say(error);
            return 2;
        }
    }
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // Also succeeds when the folder already exists, so a second run can write to the same place.
    if (!QDir().mkpath(parser.value(outOption))) {
        say(QStringLiteral("cannot create %1").arg(parser.value(outOption)));
        return 2;
    }

    Walkthrough walkthrough(parser.value(outOption), parser.value(cardOption),
                            parser.value(uploadOption));
    const bool downloaded = walkthrough.ownerDownload();
    // The upload is skipped when the download failed, and the count of files on the server then
    // stays 0 in the line below.
    const bool uploaded = downloaded && walkthrough.distributorUpload();
    say(QStringLiteral("%1 files verified on the card, %2 files verified on the server")
            .arg(walkthrough.cardFilesVerified())
            .arg(walkthrough.serverFilesVerified()));
    return downloaded && uploaded ? 0 : 1;
}
