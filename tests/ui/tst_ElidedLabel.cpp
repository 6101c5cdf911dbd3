// A label that cuts a text too long for it with "…" and offers the whole text as
// its tool tip: where it cuts, when the tool tip is there, what clips it.

#include "ui/ElidedLabel.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QtTest>

namespace {

const QChar Ellipsis(0x2026);

} // namespace

class ElidedLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void cut_data();
    void cut();
    void toolTipFollowsTheText();
    void ownersToolTipIsLeftAlone();
    void clippedByAnAncestor();
    void toolTipShowsMarkupAsItStands();
};

void ElidedLabelTest::cut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<Qt::TextElideMode>("mode");
    QTest::addColumn<QString>("start"); // what the shown text starts with
    QTest::addColumn<QString>("end"); // ... and ends with ("" for a text shown whole)
    const QString path = QStringLiteral("/media/owner/QUILLFIN-CARD-0001/charts/Lake Merrow");
    QTest::newRow("fits") << "Lake Merrow" << 400 << Qt::ElideRight << "Lake Merrow"
                          << "";
    QTest::newRow("cut at the end")
        << path << 150 << Qt::ElideRight << "/media/" << QString(Ellipsis);
    QTest::newRow("cut in the middle") << path << 150 << Qt::ElideMiddle << "/med"
                                       << "Merrow";
    QTest::newRow("no room") << path << 0 << Qt::ElideMiddle << ""
                             << "";
}

void ElidedLabelTest::cut()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(Qt::TextElideMode, mode);
    QFETCH(QString, start);
    QFETCH(QString, end);
    ElidedLabel label;
    label.setElideMode(mode);
    label.resize(width, 30);
    label.setText(text);
    QCOMPARE(label.text(), text);
    const QString shown = label.displayedText();
    QVERIFY2(start.isEmpty() || shown.startsWith(start), qPrintable(shown));
    if (shown == text) {
        QVERIFY(!label.isElided());
        QVERIFY(label.toolTip().isEmpty());
        return;
    }
    QVERIFY(label.isElided());
    QVERIFY2(shown.contains(Ellipsis) || shown.isEmpty(), qPrintable(shown));
    QVERIFY2(end.isEmpty() || shown.endsWith(end), qPrintable(shown));
    QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= width);
    QCOMPARE(label.toolTip(), text);
}

void ElidedLabelTest::toolTipFollowsTheText()
{
    ElidedLabel label;
    label.resize(100, 30);
    // Shown: a hidden label learns of its new size only when it is shown.
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    label.setText(QString(60, QLatin1Char('x')));
    QCOMPARE(label.toolTip(), QString(60, QLatin1Char('x')));
    label.setText(QStringLiteral("short"));
    QVERIFY(label.toolTip().isEmpty());
    // Widened until the text fits.
    label.setText(QString(60, QLatin1Char('y')));
    QVERIFY(label.isElided());
    label.resize(label.fontMetrics().horizontalAdvance(label.text()) + 10, 30);
    QVERIFY(!label.isElided());
    QVERIFY(label.toolTip().isEmpty());
}

void ElidedLabelTest::ownersToolTipIsLeftAlone()
{
    ElidedLabel label;
    label.setToolTipWhenElided(false);
    label.setToolTip(QStringLiteral("the owner's"));
    label.resize(50, 30);
    label.setText(QString(60, QLatin1Char('x')));
    QVERIFY(label.isElided());
    QCOMPARE(label.toolTip(), QStringLiteral("the owner's"));
}

void ElidedLabelTest::clippedByAnAncestor()
{
    // A label placed wider than its frame is cut where the frame ends; a clip
    // widget further up decides instead, when one is set.
    QWidget top;
    top.resize(400, 100);
    QWidget frame(&top);
    frame.setGeometry(0, 0, 300, 100);
    ElidedLabel label(&frame);
    label.setGeometry(20, 10, 600, 30);
    const QString text(50, QLatin1Char('m'));
    label.setText(text);
    QVERIFY(label.fontMetrics().horizontalAdvance(text) > 280);
    QVERIFY(label.isElided());
    QVERIFY(label.fontMetrics().horizontalAdvance(label.displayedText()) <= 280);
    frame.resize(800, 100);
    label.setClipWidget(&frame);
    QCOMPARE(label.isElided(), label.fontMetrics().horizontalAdvance(text) > 600);
}

void ElidedLabelTest::toolTipShowsMarkupAsItStands()
{
    ElidedLabel label;
    label.setTextFormat(Qt::PlainText);
    label.resize(60, 30);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    const QString text = QStringLiteral("<b>Lake</b> Merrow & the <i>Whitefish</i> chain");
    label.setText(text);
    QVERIFY(label.isElided());
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&label, &help);
    QVERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains(QLatin1String("&lt;b&gt;Lake&lt;/b&gt; Merrow &amp;")),
             qPrintable(QToolTip::text()));
    QToolTip::hideText();
}

QTEST_MAIN(ElidedLabelTest)
#include "tst_ElidedLabel.moc"
