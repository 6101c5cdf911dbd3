// Where the main window opens: centred on the screen's free area, and inside it.

#include "ui/WindowPlacement.h"

#include <QtTest>

class WindowPlacementTest : public QObject
{
    Q_OBJECT

private slots:
    void centredInside_data();
    void centredInside();
};

void WindowPlacementTest::centredInside_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");
    const QSize window(822, 562);
    QTest::newRow("1280x800 without panels")
        << window << QRect(0, 0, 1280, 800) << QRect(229, 119, 822, 562);
    // A frame with a title bar, a panel at the top of the screen.
    QTest::newRow("1280x800 with a panel and a title bar")
        << QSize(824, 592) << QRect(0, 28, 1280, 772) << QRect(228, 118, 824, 592);
    QTest::newRow("the second of two screens")
        << window << QRect(1920, 0, 1280, 800) << QRect(2149, 119, 822, 562);
    // Too tall: the title bar stays on the screen, at the top of the free area.
    QTest::newRow("1024x600 with a panel")
        << QSize(824, 592) << QRect(0, 24, 1024, 552) << QRect(100, 24, 824, 592);
    // Too wide as well: the top left corner stays within reach.
    QTest::newRow("800x600") << window << QRect(0, 0, 800, 600) << QRect(0, 19, 822, 562);
    QTest::newRow("exactly the free area")
        << window << QRect(10, 20, 822, 562) << QRect(10, 20, 822, 562);
}

void WindowPlacementTest::centredInside()
{
    QFETCH(QSize, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    QCOMPARE(WindowPlacement::centredInside(frame, available), placed);
}

QTEST_MAIN(WindowPlacementTest)
#include "tst_WindowPlacement.moc"
