// No text of the main window is cut without a sign: every label and every table
// row, in the window's states (chart mode with a card and a selection, a plotter
// that refuses most charts, a run in progress, distributor mode with a folder, the
// about box), shows its whole text, or a text cut with "…" whose whole text is in
// a tool tip. CTest runs it at the normal scale and again at twice the scale
// (QT_SCALE_FACTOR=2), where text is drawn with the glyphs of a larger font.

#include "CardChoice.h"
#include "MessageBoxAnswerer.h"
#include "ProductTableClicks.h"
#include "ServiceFixture.h"
#include "UiTestSupport.h"
#include "net/Connections.h"
#include "ui/ElidedLabel.h"
#include "ui/MainWindow.h"
#include "ui/NoticeLine.h"
#include "ui/ProductCellDelegate.h"
#include "ui/ProgressBarWidget.h"
#include "ui/TextFormat.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Drives a real MainWindow through several states and measures the visible labels against the room
// they have on screen. Each test builds a window, brings it into a state and lets checkWindow, and
// in some states checkRows, pass the labels to checkLabel. That method adds a line to the problem
// list instead of failing, so one failure at the end of a test names every cut text found. The
// service, the signed-in owner and the card folder are made once and shared by the tests, while
// the window, the message box answerer, the list and the counter start afresh for each one.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
}

} // namespace

class TextFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chartModeWithCardAndSelection();
    void plotterThatRefusesMostCharts();
    void runInProgress();
    void distributorModeWithFolder();
    void aboutBox();

private:
    void makeOwnerWindow(const QString &plotter);
    void chooseCard(const QString &folder);
    // Every visible label below `root`, and every row of the product table.
    void checkWindow(QWidget *root, const QString &state);
    void checkRows(const QString &state);
    // One label: the room it has is its own, cut by its ancestors up to `clip`
    // and, inside a table cell, at `cellRight` (in `clip`'s coordinates).
    void checkLabel(const QLabel *label, const QWidget *clip, int cellRight,
                    const QString &ownersToolTip, const QString &where);

    // Declared before the owner, the answerer and the window, so it is destroyed after them.
    ServiceFixture services;
    user_ptr owner;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    std::unique_ptr<MainWindow> window;
    QTemporaryDir card;
    QStringList problems;
    // Counts the labels with text that were measured. An empty problem list proves nothing if no
    // label was looked at.
    int checked = 0;
};

void TextFitTest::initTestCase()
{
    // Resources linked in from a static library are not registered by themselves, hence the
    // explicit calls before any window is made.
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    useTestSettings();
    QVERIFY(services.start());
    owner = signedInUser(services);
    QVERIFY(owner);
    // The demo catalogue, with a chart whose name and description need more room
    // than a row has.
    Connections client({owner});
    // The fetch comes first, and the long chart is then appended to the same list. It stays there
    // for the later tests, whose windows are built from this owner.
    QCOMPARE(client.getProducts(), 0);
    product_ptr longOne = makeProduct(
        900, QStringLiteral("Lake Merrow and the Whitefish Chain of Lakes with Upper Merrow Bay"),
        QStringLiteral("2D"), 123.4, 0, 0, QStringLiteral("Lake of the Woods"),
        QStringLiteral("Saskatchewan"));
    longOne->product_description =
        QStringLiteral("HD contour base map of the Whitefish Chain, with its eleven lakes");
    longOne->LakeGroupID = QStringLiteral("NORTH-ARROWHEAD");
    owner->products.append(longOne);

    // A card folder deep enough that its path does not fit the card area.
    QVERIFY(card.isValid());
    const QString deep = card.filePath(
        QStringLiteral("media/removable/QUILLFIN_SD_CARD_WITH_A_LONG_VOLUME_NAME/charts"));
    // Creates the missing parent folders too. They last as long as the test object, because the
    // temporary folder is a member.
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(writeBlankCard(deep, "TEXT-FIT-CARD"));
}

// Runs before each test function. All of them share one test object, so the list and the counter
// would otherwise carry over from the test before.
void TextFitTest::init()
{
    useTestSettings();
    answerer = std::make_unique<MessageBoxAnswerer>();
    problems.clear();
    checked = 0;
}

// Runs after a failed test as well, so a fault armed by a test that returned early does not slow
// down the next one. The window goes before the answerer and is thus not left open without it.
void TextFitTest::cleanup()
{
    window.reset();
    answerer.reset();
    services.clearFaults();
}

void TextFitTest::makeOwnerWindow(const QString &plotter)
{
    // The owner outlives the window, so what an earlier test left in these two fields is wiped
    // before the new window is built from it.
    owner->plotterId = -1;
    owner->downloadPath.clear();
    window = std::make_unique<MainWindow>(QVector<user_ptr> {owner});
    // Gives the same sizes for every path. Texts made from them then have the same width on every
    // machine, whatever its disk holds.
    window->setSpaceQuery([](const QString &, CardStatus::VolumeSpace *space, QString *) {
        space->capacity = 31914983424ull;
        space->free = space->available = 7999999999ull;
        return true;
    });
    window->show();
    // Labels are measured by their laid-out geometry, which is settled only once the window has
    // been shown.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    // The name must match an entry exactly. Otherwise findText gives -1, and that index leaves the
    // box without a selection.
    combo->setCurrentIndex(combo->findText(plotter));
}

void TextFitTest::chooseCard(const QString &folder)
{
    chooseCardFolder(*window, *answerer, folder);
}

// Works out the room first, then judges by the kind of label: a notice line by its height and its
// own cut flag, wrapped or rich text by a trial layout, and a single line by its drawn width. A
// label adds at most one problem in the last two cases.
void TextFitTest::checkLabel(const QLabel *label, const QWidget *clip, int cellRight,
                             const QString &ownersToolTip, const QString &where)
{
    const QString text = label->text();
    if (text.isEmpty())
        return;
    ++checked;
    // Text is measured at the ratio of the screen the label is on, since glyph widths at twice the
    // scale are not exactly double.
    const qreal ratio = label->devicePixelRatioF();
    const QString name = where + QLatin1Char('/') + label->objectName();

    // The room: the contents, cut by the ancestors and the cell.
    QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                -label->margin());
    // An indent of -1, the default of QLabel, means that none was set, so only a positive one
    // takes room, on the left.
    if (label->indent() > 0)
        room.adjust(label->indent(), 0, 0, 0);
    const QWidget *widget = label;
    // Moves the room into the parent's coordinates, then cuts it by the parent's area, up to and
    // including the clip widget. A label 200 wide at x 150 in a parent 300 wide keeps 150. The
    // move must come before the step up, because pos() is relative to the parent.
    while (widget != clip && !widget->isWindow() && widget->parentWidget()) {
        room.translate(widget->pos());
        widget = widget->parentWidget();
        room &= widget->rect();
    }
    // Only the width is limited; the height is made too large to matter. In a cell 120 wide, a
    // label at x 90 with a width of 60 keeps 30.
    if (cellRight >= 0)
        room &= QRect(0, 0, cellRight, 1 << 20);

    if (const auto *notice = qobject_cast<const NoticeLine *>(label)) {
        // Wraps the text at the width of the room with practically no limit on height, to learn
        // how high it would become.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                               Qt::TextWordWrap, text);
        if (needed.height() > label->contentsRect().height())
            problems << name + QStringLiteral(": lines cut: ") + text;
        // A notice line holds the shortened text in text() itself, so the ellipsis is looked for
        // there, and the tool tip must equal the whole text exactly.
        if (notice->isCut()
            && (!text.endsWith(QChar(0x2026)) || label->toolTip() != notice->wholeText()))
            problems << name + QStringLiteral(": cut without … and tool tip: ") + text;
        return;
    }
    // A drawn width says nothing about text that runs over several lines or holds markup, so such
    // text is laid out in a document as wide as the room.
    if (label->wordWrap() || Qt::mightBeRichText(text) || label->textFormat() == Qt::RichText) {
        QTextDocument document;
        document.setDefaultFont(label->font());
        if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(text))
            document.setPlainText(text);
        else
            document.setHtml(text);
        // A document has a margin of its own by default, which would take room that the label does
        // not lose.
        document.setDocumentMargin(0);
        document.setTextWidth(room.width());
        // The height reveals too many lines, the ideal width a line broader than the room. The
        // small allowances absorb fractions of a pixel.
        if (document.size().height() > label->contentsRect().height() + 1
            || document.idealWidth() > room.width() + 0.5)
            problems << name + QStringLiteral(": wrapped text cut: ") + text;
        return;
    }

    // An ElidedLabel keeps its whole text in text() and draws displayedText(). For other labels
    // the two are the same.
    const auto *elided = qobject_cast<const ElidedLabel *>(label);
    const QString shown = elided ? elided->displayedText() : text;
    if (drawnTextWidth(label->font(), shown, ratio) > room.width() + 0.01) {
        problems << name
                        + QStringLiteral(": drawn cut (%1 of %2 px): ")
                              .arg(drawnTextWidth(label->font(), shown, ratio))
                              .arg(room.width())
                        + shown;
        return;
    }
    // Nothing was left out, so no tool tip is needed.
    if (shown == text)
        return;
    // The label's own tip comes before the one inherited from an ancestor. Both sides are put on
    // one line, since a tip may be wrapped: "Lake\nMerrow" must match "Lake Merrow". The tip may
    // also say more than the label.
    const QString tip = oneLine(label->toolTip().isEmpty() ? ownersToolTip : label->toolTip());
    if (!shown.contains(QChar(0x2026)) || !tip.contains(oneLine(text)))
        problems << name + QStringLiteral(": cut without … and tool tip: ") + shown;
}

void TextFitTest::checkWindow(QWidget *root, const QString &state)
{
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(root) || !label->isVisible())
            continue;
        // The table's cell forms are checked row by row, at their cells.
        bool inForm = false;
        // Looks through all ancestors for the container of the cell forms. It is known only by its
        // object name, so this string must match the name given there.
        for (const QWidget *w = label->parentWidget(); w && !inForm; w = w->parentWidget())
            inForm = w->objectName() == QLatin1String("productCellForms");
        if (inForm)
            continue;
        // Qt passes a tool tip request up to the parent when a widget has no tip, so the nearest
        // ancestor with one supplies what the user sees.
        QString owner;
        for (const QWidget *w = label->parentWidget(); w && owner.isEmpty(); w = w->parentWidget())
            owner = w->toolTip();
        // The label's own window is the limit rather than the root, because findChildren also
        // reaches into dialogs owned by the root. The -1 means that no cell cuts the label.
        checkLabel(label, label->window(), -1, owner, state);
    }
}

void TextFitTest::checkRows(const QString &state)
{
    ProductTableView *table = productTable(*window);
    const ProductTableModel *model = table->productModel();
    for (int row = 0; row < table->rowCount(); ++row) {
        // Rows beyond the visible part are checked too, so each is scrolled into view before its
        // cells are measured.
        table->scrollTo(model->index(row, 0));
        for (int column = 0; column < ProductTableModel::ColumnCount; ++column) {
            const QRect cell = table->visualRect(model->index(row, column));
            QWidget *form = table->cellForm(row, column);
            QVERIFY(form);
            for (const QLabel *label : form->findChildren<QLabel *>()) {
                // Asks whether the label would show if its form did, so the form itself need not
                // be visible on screen.
                if (!label->isVisibleTo(form))
                    continue;
                // What a hover over the label shows: its own tip, or the description's.
                checkLabel(label, form, cell.width(), label->toolTip(),
                           QStringLiteral("%1/row %2 (%3)/column %4")
                               .arg(state)
                               .arg(row)
                               .arg(model->text(row, 0))
                               .arg(column));
            }
        }
    }
}

void TextFitTest::chartModeWithCardAndSelection()
{
    makeOwnerWindow(QStringLiteral("Quillfin Helix 9"));
    chooseCard(card.filePath(
        QStringLiteral("media/removable/QUILLFIN_SD_CARD_WITH_A_LONG_VOLUME_NAME/charts")));
    QVERIFY(clickProduct(*window, positionOfProduct(*window, 102))); // with its base map
    QVERIFY(clickProduct(*window, positionOfProduct(*window, 104))); // another lake group
    checkWindow(window.get(), QStringLiteral("chart mode"));
    checkRows(QStringLiteral("chart mode"));
    // Guards against a pass in which hardly any label was found.
    QVERIFY(checked > 30);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TextFitTest::plotterThatRefusesMostCharts()
{
    makeOwnerWindow(QStringLiteral("Quillfin Echo 5"));
    QVERIFY(clickProduct(*window, positionOfProduct(*window, 101)));
    QVERIFY(clickProduct(*window, positionOfProduct(*window, 106)));
    // Makes sure the refusals are really announced, in more than one sentence, before the notice
    // line is measured.
    QVERIFY(window->findChild<NoticeLine *>()->sentences().size() >= 2);
    checkWindow(window.get(), QStringLiteral("single-product plotter"));
    checkRows(QStringLiteral("single-product plotter"));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TextFitTest::runInProgress()
{
    makeOwnerWindow(QStringLiteral("Quillfin Helix 9"));
    // This run gets a card of its own, so the folder shared by the tests stays as it was made.
    QTemporaryDir blank;
    QVERIFY(blank.isValid());
    QVERIFY(writeBlankCard(blank.path(), "TEXT-FIT-RUN"));
    chooseCard(blank.path());
    // Lake Merrow under a name too long for the row, then its Hookwise layer; slowly.
    const product_ptr merrow = owner->products.at(positionOfProduct(*window, 101));
    const QString name = merrow->product_name;
    merrow->product_name = QStringLiteral("Lake Merrow and the Whitefish Chain of Lakes with "
                                          "Upper Merrow Bay and the North Arm");
    // The product belongs to the shared owner, so its name must come back even when a failed check
    // leaves the test early.
    auto restore = qScopeGuard([&] { merrow->product_name = name; });
    QVERIFY(clickProduct(*window, positionOfProduct(*window, 102))); // with its base map
    // Armed before the click, so that the file transfers are slow from the start and the run is
    // still going while its labels are measured.
    QVERIFY(services.armFault(
        {{"path", "^/v004/files/"}, {"count", 50}, {"kind", "throttle"}, {"rate", 200000}}));
    auto *download = window->findChild<QPushButton *>(QStringLiteral("downloadButton"));
    // A click on a disabled button does nothing, and the wait below would then fail without
    // showing the reason.
    QVERIFY(download->isEnabled());
    QTest::mouseClick(download, Qt::LeftButton);
    // Wait for the time left to show.
    QTRY_VERIFY_WITH_TIMEOUT(
        window->findChild<ProgressBarWidget *>()
            && !window->findChild<ProgressBarWidget *>()->timeLeftText().isEmpty(),
        20000);
    auto *row = window->findChild<ProgressBarWidget *>();
    QVERIFY(row->findChild<QLabel *>(QStringLiteral("countLabel"))->isVisible());
    QVERIFY(row->findChild<QLabel *>(QStringLiteral("timeLabel"))->isVisible());
    checkWindow(window.get(), QStringLiteral("run"));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The run must have ended before the test returns, since the local card folder is deleted then
    // while the window lives on until cleanup.
    row->cancelButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isDownloading(), 15000);
}

void TextFitTest::distributorModeWithFolder()
{
    // A second user, so the upload folder set below does not touch the shared owner.
    user_ptr distributor = signedInUser(services, true);
    QVERIFY(distributor);
    QTemporaryDir upload;
    QVERIFY(upload.isValid());
    const QString folder = upload.filePath(
        QStringLiteral("Distributor uploads/North shore lakes, spring survey/collection 2025"));
    QVERIFY(
        QDir().mkpath(folder + QStringLiteral("/Lake Merrow and the Whitefish Chain/Shoalmap")));
    // Set before the window is built, which has to show this path in its folder label.
    distributor->uploadPath = folder;
    window = std::make_unique<MainWindow>(QVector<user_ptr> {distributor});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("modeUpload")),
                      Qt::LeftButton);
    // Compares the whole text of the label, even where less of it is drawn, with the separators of
    // the platform.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("directory2Label"))->text(),
             QDir::toNativeSeparators(folder));
    checkWindow(window.get(), QStringLiteral("distributor mode"));
    checkRows(QStringLiteral("distributor mode"));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

void TextFitTest::aboutBox()
{
    makeOwnerWindow(QStringLiteral("Quillfin Helix 9"));
    // Calls the slot by name, which gives false if there is no such slot. The dialog has to be
    // still open when the call returns, because it is looked up next.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "showAboutDialog"));
    QDialog *about = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("AboutDialog") && top->isVisible())
            about = qobject_cast<QDialog *>(top);
    }
    QVERIFY(about);
    checkWindow(about, QStringLiteral("about box"));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    about->hide();
}

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(TextFitTest)
#include "tst_TextFit.moc"
