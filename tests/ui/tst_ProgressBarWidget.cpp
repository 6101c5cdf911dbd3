// The progress row: the bar shows the whole-number part, the label the value itself;
// the tool tip and the accessible description give the rate and the time left.

#include "ui/ProgressBarWidget.h"

#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include <limits>

namespace {

// Shown (offscreen) at the size it has in the window: only then does a label know
// whether its text fits.
void showRow(ProgressBarWidget &row)
{
    row.resize(591, 45);
    row.show();
    if (!QTest::qWaitForWindowExposed(&row))
        qWarning("The row was not exposed");
}

} // namespace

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
    void estimate_data();
    void estimate();
    void estimateIsNewAboutOnceASecond();
    void cutFileNameInToolTip();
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

void ProgressBarWidgetTest::estimate_data()
{
    // Progress reports, each "milliseconds:per cent" on the row's clock.
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QString>("estimate");
    const qint64 MiB = 1024 * 1024;
    QTest::newRow("steady, size known")
        << 100 * MiB << QStringList {"0:0", "1000:1"} << "1.0 MB/s, about 1 min 39 s left";
    QTest::newRow("steady, size unknown")
        << qint64(0) << QStringList {"0:0", "1000:1"} << "about 1 min 39 s left";
    QTest::newRow("not a second of progress yet")
        << 100 * MiB << QStringList {"0:0", "500:30"} << "";
    QTest::newRow("seconds round up")
        << 10 * MiB << QStringList {"0:0", "2000:50", "4000:99.5"} << "2.5 MB/s, about 1 s left";
    QTest::newRow("hours") << qint64(0) << QStringList {"0:0", "1000:0.01"}
                           << "about 2 h 46 min left";
    QTest::newRow("beyond a hundred hours")
        << qint64(0) << QStringList {"0:0", "1000:0.0001"} << "more than 100 h 0 min left";
    // The rate is measured from the last report ten seconds back or more: the
    // fast start is forgotten.
    QTest::newRow("the last ten seconds count")
        << 100 * MiB << QStringList {"0:0", "1000:50", "11000:50", "12000:51"}
        << "93.1 KB/s, about 8 min 59 s left";
    QTest::newRow("stalled") << 100 * MiB << QStringList {"0:0", "1000:10", "12000:10"}
                             << "0.0 bytes/s, time left unknown";
    QTest::newRow("past 100 per cent")
        << 100 * MiB << QStringList {"0:0", "1000:100", "2000:104.5"} << "52.3 MB/s, almost done";
    // A value below the last one is the next product: its estimate starts anew.
    QTest::newRow("the next product starts anew")
        << 100 * MiB << QStringList {"0:0", "1000:50", "2000:100", "2500:0"} << "";
    QTest::newRow("the next product's own pace")
        << 100 * MiB << QStringList {"0:0", "1000:80", "2000:0", "3000:2"}
        << "2.0 MB/s, about 49 s left";
}

void ProgressBarWidgetTest::estimate()
{
    QFETCH(qint64, totalBytes);
    QFETCH(QStringList, reports);
    QFETCH(QString, estimate);
    ProgressBarWidget row;
    showRow(row);
    qint64 now = 0;
    row.setClock([&now] { return now; });
    row.setTotalBytes(totalBytes);
    for (const QString &report : reports) {
        now = report.section(QLatin1Char(':'), 0, 0).toLongLong();
        row.setProgress(QStringLiteral("merrow_hd.shm"),
                        report.section(QLatin1Char(':'), 1).toDouble());
    }
    QCOMPARE(row.estimateText(), estimate);
    QCOMPARE(row.toolTip(), estimate);
    QCOMPARE(row.accessibleDescription(), estimate);
}

void ProgressBarWidgetTest::estimateIsNewAboutOnceASecond()
{
    ProgressBarWidget row;
    showRow(row);
    qint64 now = 0;
    row.setClock([&now] { return now; });
    row.setTotalBytes(100 * 1024 * 1024);
    row.setProgress(QStringLiteral("a"), 0);
    now = 1000;
    row.setProgress(QStringLiteral("a"), 1);
    const QString first = row.toolTip();
    QCOMPARE(first, QStringLiteral("1.0 MB/s, about 1 min 39 s left"));
    // Reports in between leave it as it is ...
    now = 1500;
    row.setProgress(QStringLiteral("a"), 10);
    QCOMPARE(row.toolTip(), first);
    // ... and a second later it follows them.
    now = 2000;
    row.setProgress(QStringLiteral("a"), 10);
    QCOMPARE(row.toolTip(), QStringLiteral("5.0 MB/s, about 18 s left"));
    // Without reports, the row's own ticker brings it up to date: a stall shows.
    now = 13000;
    QTRY_COMPARE_WITH_TIMEOUT(row.toolTip(), QStringLiteral("0.0 bytes/s, time left unknown"),
                              3000);
}

void ProgressBarWidgetTest::cutFileNameInToolTip()
{
    ProgressBarWidget row;
    showRow(row);
    qint64 now = 0;
    row.setClock([&now] { return now; });
    const QString name = QStringLiteral("Downloading: ") + QString(120, QLatin1Char('x'))
                         + QStringLiteral("_end.shm (42%)");
    row.setProgress(name, 0);
    const auto *label = row.findChild<QLabel *>(QStringLiteral("filenameLabel"));
    QCOMPARE(label->text(), name);
    QCOMPARE(row.toolTip(), name);
    now = 1000;
    row.setProgress(name, 1);
    QCOMPARE(row.toolTip(), name + QStringLiteral("\nabout 1 min 39 s left"));
    QCOMPARE(row.accessibleDescription(), QStringLiteral("about 1 min 39 s left"));
    // A short name fits: the tool tip is the estimate alone.
    row.setProgress(QStringLiteral("merrow_hd.shm"), 1);
    QCOMPARE(row.toolTip(), QStringLiteral("about 1 min 39 s left"));
}

QTEST_MAIN(ProgressBarWidgetTest)
#include "tst_ProgressBarWidget.moc"
