// The progress row's place in the window, without a window: it comes with a run's
// product in place of the size line, shows the run's figures as the window hands
// them on, and goes at the run's end.

#include "ui/ProgressBarWidget.h"
#include "ui/ProgressRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QtTest>

#include <limits>

namespace {

// The part of the window the row lives in: its layout and the size line.
struct Place
{
    QWidget host;
    QHBoxLayout *layout = new QHBoxLayout(&host);
    QLabel *sizeLine = new QLabel(QStringLiteral("1.9 MB"), &host);

    Place() { host.show(); }
};

QString shownPercent(const ProgressRow &row)
{
    return row.widget()->findChild<QLabel *>(QStringLiteral("progressLabel"))->text();
}

} // namespace

class ProgressRowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(images); }
    void comesAndGoesWithTheRun();
    void setProgress_data();
    void setProgress();
};

void ProgressRowTest::comesAndGoesWithTheRun()
{
    Place place;
    ProgressRow row(place.layout, place.sizeLine);
    QSignalSpy cancel(&row, &ProgressRow::cancelRequested);

    // Before a product starts there is nothing to show progress on.
    row.setProgress(12.0, QStringLiteral("merrow_hd.shm"));
    QVERIFY(!row.widget());
    QVERIFY(!place.host.findChild<ProgressBarWidget *>());
    QVERIFY(place.sizeLine->isVisible());

    row.showProduct(1000);
    ProgressBarWidget *shown = row.widget();
    QVERIFY(shown);
    QCOMPARE(place.layout->indexOf(shown), 0);
    QTRY_VERIFY(shown->isVisible()); // the layout shows it from the event loop
    QVERIFY(!place.sizeLine->isVisible());
    // The next product keeps the row.
    row.showProduct(2000);
    QCOMPARE(row.widget(), shown);
    QCOMPARE(place.layout->count(), 1);

    // Its cancel button asks to stop the run.
    shown->cancelButton()->click();
    QCOMPARE(cancel.count(), 1);

    row.remove();
    QVERIFY(!row.widget());
    QCOMPARE(place.layout->count(), 0);
    QVERIFY(!place.host.findChild<ProgressBarWidget *>());
    row.remove(); // a second end changes nothing
    row.setProgress(50.0, QStringLiteral("late.shm"));
    QVERIFY(!row.widget());

    // A row still shown goes with the object.
    {
        ProgressRow again(place.layout, place.sizeLine);
        again.showProduct(0);
        QCOMPARE(place.layout->count(), 1);
    }
    QCOMPARE(place.layout->count(), 0);
    QVERIFY(!place.host.findChild<ProgressBarWidget *>());
}

void ProgressRowTest::setProgress_data()
{
    // What the row shows of a run's figure: two decimals, truncated, never below zero.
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

void ProgressRowTest::setProgress()
{
    QFETCH(double, value);
    QFETCH(bool, shown);
    QFETCH(QString, label);
    const std::optional<float> percent = ProgressRow::percent(value);
    QCOMPARE(percent.has_value(), shown);

    Place place;
    ProgressRow row(place.layout, place.sizeLine);
    row.showProduct(0);
    row.setProgress(37.0, QStringLiteral("a.shm"));
    row.setProgress(value, QStringLiteral("b.shm"));
    auto *name = row.widget()->findChild<QLabel *>(QStringLiteral("filenameLabel"));
    // A figure that is not shown leaves the row as it was.
    QCOMPARE(shownPercent(row), shown ? label : QStringLiteral("37%"));
    QCOMPARE(name->text(), shown ? QStringLiteral("b.shm") : QStringLiteral("a.shm"));
}

QTEST_MAIN(ProgressRowTest)
#include "tst_ProgressRow.moc"
