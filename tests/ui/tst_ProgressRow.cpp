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
    void runOfKnownProducts_data();
    void runOfKnownProducts();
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

void ProgressRowTest::runOfKnownProducts_data()
{
    // Steps: "start" (the next product starts) or "VALUE text" (the run's figure for
    // the product in progress); then what the row shows: name, count, percentage.
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown"); // name|count|percentage after each step

    const QList<qint64> sizes {300, 100};
    QTest::newRow("each product weighs its size")
        << sizes << QStringList {"start", "50 merrow.shm", "100 merrow.idx", "start", "50 hook.shm"}
        << QStringList {"Lake Merrow|1 of 2|", "Lake Merrow|1 of 2|37.5%", "Lake Merrow|1 of 2|75%",
                        "Lake Merrow Hookwise|2 of 2|75%", "Lake Merrow Hookwise|2 of 2|87.5%"};
    QTest::newRow("the run's step between products does not go back")
        << sizes << QStringList {"start", "100 merrow.idx", "0 Calculating next download ..."}
        << QStringList {"Lake Merrow|1 of 2|", "Lake Merrow|1 of 2|75%", "Lake Merrow|1 of 2|75%"};
    QTest::newRow("a second attempt counts the product once")
        << sizes << QStringList {"start", "80 a", "140 a", "60 a"}
        << QStringList {"Lake Merrow|1 of 2|", "Lake Merrow|1 of 2|60%", "Lake Merrow|1 of 2|75%",
                        "Lake Merrow|1 of 2|75%"};
    QTest::newRow("without sizes the products weigh alike")
        << QList<qint64> {0, 0} << QStringList {"start", "50 a", "start", "50 b"}
        << QStringList {"Lake Merrow|1 of 2|", "Lake Merrow|1 of 2|25%",
                        "Lake Merrow Hookwise|2 of 2|25%", "Lake Merrow Hookwise|2 of 2|75%"};
    QTest::newRow("one product is not counted")
        << QList<qint64> {300} << QStringList {"start", "42.5 a"}
        << QStringList {"Lake Merrow||", "Lake Merrow||42.5%"};
}

void ProgressRowTest::runOfKnownProducts()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);

    const QStringList names {QStringLiteral("Lake Merrow"), QStringLiteral("Lake Merrow Hookwise")};
    QList<ProgressRow::Item> plan;
    for (int i = 0; i < sizes.size(); ++i)
        plan.append({names.at(i), sizes.at(i)});
    Place place;
    ProgressRow row(place.layout, place.sizeLine);
    row.planRun(plan);
    for (int i = 0; i < steps.size(); ++i) {
        const QString &step = steps.at(i);
        if (step == QLatin1String("start")) {
            row.showProduct(1000);
        } else {
            const QString value = step.section(QLatin1Char(' '), 0, 0);
            const QString text = step.section(QLatin1Char(' '), 1);
            row.setProgress(value.toDouble(), text);
            // What the run says it does is in the tool tip, behind the product's name.
            QVERIFY2(row.widget()->toolTip().contains(text), qPrintable(row.widget()->toolTip()));
        }
        const auto *count = row.widget()->findChild<QLabel *>(QStringLiteral("countLabel"));
        const QString seen =
            row.widget()->findChild<QLabel *>(QStringLiteral("filenameLabel"))->text() + "|"
            + (count->isVisibleTo(row.widget()) ? count->text() : QString()) + "|"
            + shownPercent(row);
        QCOMPARE(seen, shown.at(i));
    }

    // The run's end forgets the plan: the next run shows its own text and figure.
    row.remove();
    row.showProduct(500);
    row.setProgress(40.0, QStringLiteral("a.shm"));
    QCOMPARE(row.widget()->findChild<QLabel *>(QStringLiteral("filenameLabel"))->text(),
             QStringLiteral("a.shm"));
    QCOMPARE(shownPercent(row), QStringLiteral("40%"));
    QVERIFY(!row.widget()
                 ->findChild<QLabel *>(QStringLiteral("countLabel"))
                 ->isVisibleTo(row.widget()));
}

QTEST_MAIN(ProgressRowTest)
#include "tst_ProgressRow.moc"
