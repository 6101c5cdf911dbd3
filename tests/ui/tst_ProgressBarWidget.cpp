// The progress row: the bar shows the whole-number part, the label the value itself.

#include "ui/MainWindow.h"
#include "ui/ProgressBarWidget.h"

#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include <limits>

class ProgressBarWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(images); }
    void startsEmpty();
    void setProgress_data();
    void setProgress();
    void valueOutOfRangeKeepsBar_data();
    void valueOutOfRangeKeepsBar();
    void progressPercent_data();
    void progressPercent();
};

void ProgressBarWidgetTest::startsEmpty()
{
    ProgressBarWidget row;
    auto *bar = row.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(bar);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("filenameLabel"))->text(), QString());
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("progressLabel"))->text(), QString());
    QCOMPARE(row.size(), QSize(591, 45));
    // File names come from the server: shown as written, markup included.
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("filenameLabel"))->textFormat(), Qt::PlainText);
}

void ProgressBarWidgetTest::setProgress_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("label");
    QTest::newRow("fraction") << 42.57 << 42 << "42.57%";
    QTest::newRow("zero") << 0.0 << 0 << "0%";
    QTest::newRow("full") << 100.0 << 100 << "100%";
    QTest::newRow("just under one") << 0.99 << 0 << "0.99%";
    QTest::newRow("six significant digits") << 12.3456789 << 12 << "12.3457%";
}

void ProgressBarWidgetTest::setProgress()
{
    QFETCH(double, value);
    QFETCH(int, bar);
    QFETCH(QString, label);
    ProgressBarWidget row;
    const QString name = QStringLiteral("merrow_hd.shm");
    row.setProgress(name, value);
    QCOMPARE(row.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), bar);
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("filenameLabel"))->text(), name);
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("progressLabel"))->text(), label);
}

void ProgressBarWidgetTest::valueOutOfRangeKeepsBar_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label");
    // A file fetched twice counts twice, so a download can pass 100 %.
    QTest::newRow("above 100") << 104.5 << "104.5%";
    QTest::newRow("huge") << 1e12 << "1e+12%";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "inf%";
}

void ProgressBarWidgetTest::valueOutOfRangeKeepsBar()
{
    QFETCH(double, value);
    QFETCH(QString, label);
    ProgressBarWidget row;
    row.setProgress(QStringLiteral("a"), 37.0);
    row.setProgress(QStringLiteral("b"), value);
    QCOMPARE(row.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 37);
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("progressLabel"))->text(), label);
}

void ProgressBarWidgetTest::progressPercent_data()
{
    // What the window hands to the row: two decimals, truncated, never below zero.
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("label");
    QTest::newRow("two decimals kept") << 42.57 << true << "42.57%";
    QTest::newRow("third decimal dropped") << 42.579 << true << "42.57%";
    QTest::newRow("not rounded up") << 99.999 << true << "99.99%";
    QTest::newRow("zero") << 0.0 << true << "0%";
    QTest::newRow("above 100") << 104.5 << true << "104.5%";
    QTest::newRow("negative ignored") << -0.5 << false << "";
    QTest::newRow("NaN ignored") << std::numeric_limits<double>::quiet_NaN() << false << "";
}

void ProgressBarWidgetTest::progressPercent()
{
    QFETCH(double, value);
    QFETCH(bool, shown);
    QFETCH(QString, label);
    const std::optional<float> percent = MainWindow::progressPercent(value);
    QCOMPARE(percent.has_value(), shown);
    if (!shown)
        return;
    ProgressBarWidget row;
    row.setProgress(QString(), *percent);
    QCOMPARE(row.findChild<QLabel *>(QStringLiteral("progressLabel"))->text(), label);
}

QTEST_MAIN(ProgressBarWidgetTest)
#include "tst_ProgressBarWidget.moc"
