// The card's rules in the window, before Download: what the chosen card holds
// (its product.id, its "Shoalmap" folder) decides which charts can be ticked, the
// rows say so, and the line under the table names what a choice changed and what
// cannot go on the card. Then the run agrees with what the window said, and its
// progress row names the product, counts the products and shows one percentage.
// Against the stand-in services and temporary card folders.
#include "CardChoice.h"
#include "CardFolder.h"
#include "MessageBoxAnswerer.h"
#include "ProductTableClicks.h"
#include "StoreSession.h"

#include "download/Message.h"
#include "ui/MainWindow.h"
#include "ui/NoticeLine.h"
#include "ui/ProgressBarWidget.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Helix = QStringLiteral("Quillfin Helix 9"); // multi-product cards

// The demo catalogue (services/demo/README.md).
enum Product {
    Merrow = 101,
    MerrowHookwise = 102,
    Tallis = 103,
    Orrin = 104,
    Pellow = 105,
    Dunmore = 106,
};

} // namespace

class CardRulesWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void conflictNamedBeforeDownload();
    void noticeIsTextForAssistiveTechnology();
    void cardChosenAfterTicksUntickWhatItRefuses();
    void chartAloneNeedsBlankCard();
    void tickOfAnotherGroupUnticksTheFirst();
    void runAgreesAndProgressNamesTheProducts();
    void folderWithoutEncryptFileSaysWhatACardIs();

private:
    MainWindow *makeWindow();
    void chooseCard(const CardFolder &card);
    void tick(int productId);
    // A card that holds Lake Merrow, of the lake group North Arrowhead.
    void holdMerrow(const CardFolder &card, bool mapFolder);
    int position(int productId) const { return positionOfProduct(*m_window, productId); }
    QStringList ticked() const;
    NoticeLine *notice() const
    {
        return m_window->findChild<NoticeLine *>(QStringLiteral("selectionNotice"));
    }
    QPushButton *downloadButton() const
    {
        return m_window->findChild<QPushButton *>(QStringLiteral("downloadButton"));
    }

    StoreSession m_session;
    MainWindow *m_window = nullptr;
    MessageBoxAnswerer *m_boxes = nullptr;
};

void CardRulesWindowTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_session.start());
}

void CardRulesWindowTest::init()
{
    QVERIFY(m_session.reloadProducts());
    m_session.user().downloadPath = QString();
    m_session.user().cardPath.clear();
    m_session.user().cardIdentity.clear();
    m_session.user().plotterId = -1;
    m_boxes = new MessageBoxAnswerer;
}

void CardRulesWindowTest::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_boxes;
    m_boxes = nullptr;
}

MainWindow *CardRulesWindowTest::makeWindow()
{
    m_window = new MainWindow(m_session.users);
    m_window->setSpaceQuery([](const QString &, CardStatus::VolumeSpace *space, QString *) {
        space->capacity = 16000000000ull;
        space->free = space->available = 15000000000ull;
        return true;
    });
    m_window->show();
    auto *plotters = m_window->findChild<QComboBox *>(QStringLiteral("comboBoxPlotters"));
    plotters->setCurrentIndex(plotters->findText(Helix));
    m_boxes->clear();
    return m_window;
}

void CardRulesWindowTest::chooseCard(const CardFolder &card)
{
    chooseCardFolder(*m_window, *m_boxes, card.folder());
}

void CardRulesWindowTest::tick(int productId)
{
    QVERIFY(m_window->selection().isTickable(position(productId)));
    QVERIFY(clickProduct(*m_window, position(productId)));
}

void CardRulesWindowTest::holdMerrow(const CardFolder &card, bool mapFolder)
{
    if (mapFolder)
        QVERIFY(card.makeFolder(QStringLiteral("Shoalmap")));
    QVERIFY(
        card.write(QStringLiteral("product.id"),
                   CardFolder::productId({{"NORTH-ARROWHEAD", "QF-NA-MERROW-2D", "Lake Merrow"}})));
}

QStringList CardRulesWindowTest::ticked() const
{
    QStringList names;
    for (int i = 0; i < m_window->selection().count(); ++i) {
        if (m_window->selection().isTicked(i))
            names << m_window->selection().product(i)->product_name;
    }
    names.sort();
    return names;
}

void CardRulesWindowTest::conflictNamedBeforeDownload()
{
    makeWindow();
    CardFolder card;
    holdMerrow(card, true);
    chooseCard(card);
    QCOMPARE(m_boxes->count(), 0);

    // The charts of the other group cannot be ticked; their rows say why.
    auto *table = productTable(*m_window);
    for (int id : {Orrin, Pellow, Dunmore}) {
        const int at = position(id);
        QVERIFY(!m_window->selection().isTickable(at));
        QCOMPARE(m_window->selection().mark(at), ProductSelection::Mark::NotForCard);
        const int row = table->productModel()->rowOfPosition(at);
        table->scrollTo(table->productModel()->index(row, 0));
        const auto *mark = table->cellForm(row, 0)->findChild<QLabel *>(QStringLiteral("rowMark"));
        QVERIFY(mark->isVisibleTo(table->cellForm(row, 0)));
        QCOMPARE(mark->text(), QStringLiteral("Not for this card"));
        QCOMPARE(table->productModel()->index(row, 0).data(ProductTableModel::TickToolTipRole),
                 QVariant(QStringLiteral("The chosen card holds charts of another lake group.")));
    }
    // The chart on the card is marked as such, and can be ticked again.
    const int merrowRow = table->productModel()->rowOfPosition(position(Merrow));
    table->scrollTo(table->productModel()->index(merrowRow, 0));
    QCOMPARE(table->cellForm(merrowRow, 0)->findChild<QLabel *>(QStringLiteral("rowMark"))->text(),
             QStringLiteral("\u2713 On this card"));
    QVERIFY(m_window->selection().isTickable(position(Merrow)));
    QVERIFY(m_window->selection().isTickable(position(Tallis)));

    // The line under the table names it all, before any Download.
    QCOMPARE(notice()->sentences(),
             (QStringList {"Not for the chosen card: Dunmore Sound, Orrin Reservoir and Pellow "
                           "Lake. It holds Lake Merrow, of another lake group.",
                           "Already on the chosen card: Lake Merrow."}));
    QVERIFY(notice()->isVisible());
    QVERIFY(!downloadButton()->isEnabled());
}

void CardRulesWindowTest::noticeIsTextForAssistiveTechnology()
{
    makeWindow();
    CardFolder card;
    holdMerrow(card, true);
    chooseCard(card);
    QAccessibleInterface *line = QAccessible::queryAccessibleInterface(notice());
    QVERIFY(line);
    QCOMPARE(line->role(), QAccessible::StaticText);
    QCOMPARE(line->text(QAccessible::Name), notice()->wholeText());
    QVERIFY(line->text(QAccessible::Name)
                .contains(QLatin1String(
                    "Not for the chosen card: Dunmore Sound, Orrin Reservoir and Pellow Lake.")));
    QVERIFY(!line->state().invisible);
    // The line is a part of the window as assistive technology walks it.
    QAccessibleInterface *parent = line->parent();
    QVERIFY(parent);
    QVERIFY(parent->indexOfChild(line) >= 0);
}

void CardRulesWindowTest::cardChosenAfterTicksUntickWhatItRefuses()
{
    makeWindow();
    tick(Orrin); // with Pellow Lake, its pack
    QCOMPARE(ticked(), (QStringList {"Orrin Reservoir", "Pellow Lake"}));
    QCOMPARE(notice()->sentences().value(0),
             QStringLiteral("Ticking Orrin Reservoir also ticked Pellow Lake: they are sold "
                            "together."));
    CardFolder card;
    holdMerrow(card, true);
    chooseCard(card);
    QCOMPARE(ticked(), QStringList());
    QVERIFY(m_window->selectionOrder().isEmpty());
    QCOMPARE(notice()->sentences().value(0),
             QStringLiteral("Not for the chosen card, so unticked: Orrin Reservoir and Pellow "
                            "Lake."));
    QVERIFY(!downloadButton()->isEnabled());
}

void CardRulesWindowTest::chartAloneNeedsBlankCard()
{
    makeWindow();
    // A card that holds a chart, without a "Shoalmap" folder.
    CardFolder card;
    holdMerrow(card, false);
    chooseCard(card);
    QVERIFY(!m_window->selection().isTickable(position(Dunmore)));
    QVERIFY(m_window->selection().isTickable(position(Orrin)));
    QVERIFY(notice()->sentences().contains(
        QStringLiteral("Not for the chosen card: Dunmore Sound, which goes only onto a blank "
                       "card.")));
    // A blank card takes it.
    CardFolder blank;
    chooseCard(blank);
    QVERIFY(m_window->selection().isTickable(position(Dunmore)));
    tick(Dunmore);
    QCOMPARE(ticked(), QStringList {"Dunmore Sound"});
}

void CardRulesWindowTest::tickOfAnotherGroupUnticksTheFirst()
{
    makeWindow();
    CardFolder card;
    chooseCard(card);
    tick(MerrowHookwise);
    QCOMPARE(ticked(), (QStringList {"Lake Merrow", "Lake Merrow Hookwise"}));
    QCOMPARE(m_window->selection().mark(position(Orrin)), ProductSelection::Mark::OtherGroup);
    QCOMPARE(notice()->sentences(),
             (QStringList {"Ticking Lake Merrow Hookwise also ticked Lake Merrow, the base map "
                           "it needs.",
                           "Of another lake group than the ticked charts: Orrin Reservoir and "
                           "Pellow Lake (a card holds one group)."}));
    tick(Pellow);
    QCOMPARE(ticked(), (QStringList {"Orrin Reservoir", "Pellow Lake"}));
    QCOMPARE(notice()->sentences().value(0),
             QStringLiteral("Ticking Pellow Lake unticked Lake Merrow and Lake Merrow Hookwise: "
                            "a card holds charts of one lake group. Ticking Pellow Lake also "
                            "ticked Orrin Reservoir: they are sold together."));
    QCOMPARE(m_boxes->count(), 0);
    QVERIFY(downloadButton()->isEnabled());
}

void CardRulesWindowTest::runAgreesAndProgressNamesTheProducts()
{
    // What the window let through, the run writes without a refusal; on the way
    // the row names each product, counts them and shows the run's percentage.
    makeWindow();
    CardFolder card;
    chooseCard(card);
    tick(MerrowHookwise);
    QVERIFY(m_session.fault({{"path", "^/v004/files/"},
                             {"count", 50},
                             {"kind", "throttle"},
                             {"rate", 4 * 1024 * 1024}}));
    QVERIFY(downloadButton()->isEnabled());
    QTest::mouseClick(downloadButton(), Qt::LeftButton);

    QStringList names;
    QStringList counts;
    double last = 0.0;
    bool wentBack = false;
    QDeadlineTimer deadline(60000);
    while (m_window->isDownloading() && !deadline.hasExpired()) {
        if (auto *row = m_window->findChild<ProgressBarWidget *>()) {
            const QString name = row->findChild<QLabel *>(QStringLiteral("filenameLabel"))->text();
            const QString count = row->findChild<QLabel *>(QStringLiteral("countLabel"))->text();
            if (!name.isEmpty() && (names.isEmpty() || names.constLast() != name))
                names << name;
            if (!count.isEmpty() && (counts.isEmpty() || counts.constLast() != count))
                counts << count;
            QString percent = row->findChild<QLabel *>(QStringLiteral("progressLabel"))->text();
            percent.chop(1);
            if (!percent.isEmpty()) {
                wentBack = wentBack || percent.toDouble() < last;
                last = percent.toDouble();
            }
        }
        QTest::qWait(10);
    }
    QVERIFY(!m_window->isDownloading());
    QCOMPARE(names, (QStringList {"Lake Merrow", "Lake Merrow Hookwise"}));
    QCOMPARE(counts, (QStringList {"1 of 2", "2 of 2"}));
    QVERIFY(!wentBack);
    QVERIFY(last > 50.0);
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, QStringLiteral("Download completed successfully!"));

    // The card read again: both charts are on it now, and the other group is not
    // for it.
    QCOMPARE(m_window->selection().mark(position(Merrow)), ProductSelection::Mark::OnCard);
    QCOMPARE(m_window->selection().mark(position(MerrowHookwise)), ProductSelection::Mark::OnCard);
    QCOMPARE(m_window->selection().mark(position(Orrin)), ProductSelection::Mark::NotForCard);
    QVERIFY(!m_window->selection().isTickable(position(Pellow)));
}

void CardRulesWindowTest::folderWithoutEncryptFileSaysWhatACardIs()
{
    // Any name typed in the dialog takes its folder; one the plotter never
    // prepared gets the card's own text, and a plain line on what a prepared card is.
    makeWindow();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    chooseCardFolder(*m_window, *m_boxes, folder.path(), QStringLiteral("NOTHING.TXT"));
    QCOMPARE(m_boxes->count(), 1);
    const Message texts;
    QCOMPARE(m_boxes->last().title, QStringLiteral("Error"));
    QCOMPARE(m_boxes->last().text, texts.text(&Message::CARD_NOT_ENCRYPTED));
    QCOMPARE(m_boxes->last().informativeText,
             QStringLiteral("A prepared card holds the file ENCRYPT.TXT, which your Quillfin "
                            "chartplotter writes onto it with \"Encrypt SD Card\" in its "
                            "Settings menu. The folder you chose has none: choose the card "
                            "itself, or prepare the card in the plotter first."));
    QCOMPARE(m_session.user().downloadPath, QDir(folder.path()).absolutePath());
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("directory1Label"))->text(),
             texts.text(&Message::SD_CARD_NOT_COMPATIBLE));
}

QTEST_MAIN(CardRulesWindowTest)
#include "tst_CardRulesWindow.moc"
