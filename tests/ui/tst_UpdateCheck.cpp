// Version comparison against the update feed, and the once-a-day rule of the
// automatic check with a fixed clock.

#include "ui/UpdateCheck.h"

#include <QtTest>

// Checks three static functions of UpdateCheck that depend on nothing but their arguments: reading
// a version text into four numbers, comparing two such texts, and deciding whether a new check is
// due. The current time is passed in as a value, so the results do not depend on the day the tests
// run.
class UpdateCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void parseVersion_data();
    void parseVersion();
    void isNewerVersion_data();
    void isNewerVersion();
    void isCheckDue_data();
    void isCheckDue();
};

void UpdateCheckTest::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("parts");
    // Parts that are absent count as 0, so the result has four numbers whatever the text holds.
    QTest::newRow("two parts") << "2.430" << QList<int> {2, 430, 0, 0};
    QTest::newRow("four parts") << "2.430.0.1" << QList<int> {2, 430, 0, 1};
    QTest::newRow("not a number") << "2.x" << QList<int> {2, 0, 0, 0};
    QTest::newRow("empty") << "" << QList<int> {0, 0, 0, 0};
    QTest::newRow("empty parts kept") << "3..7" << QList<int> {3, 0, 7, 0};
    QTest::newRow("fifth part ignored") << "1.2.3.4.5" << QList<int> {1, 2, 3, 4};
    // Read as octal, 010 would be 8.
    QTest::newRow("leading zeros are decimal") << "2.010" << QList<int> {2, 10, 0, 0};
}

void UpdateCheckTest::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, parts);
    const UpdateCheck::Version version = UpdateCheck::parseVersion(text);
    // Copied into a list to have the same type as the expected column.
    QCOMPARE(QList<int>(version.begin(), version.end()), parts);
}

void UpdateCheckTest::isNewerVersion_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("feed");
    QTest::addColumn<bool>("newer");
    // Parts are compared as whole numbers, 430 against 5, and not as decimal fractions, where .5
    // would be larger.
    QTest::newRow("430 beats 5") << "2.430"
                                 << "2.5" << false;
    QTest::newRow("minor step") << "2.430"
                                << "2.431" << true;
    QTest::newRow("major step") << "2.430"
                                << "3.0" << true;
    QTest::newRow("fourth part") << "2.430"
                                 << "2.430.0.1" << true;
    QTest::newRow("trailing zero is equal") << "2.430"
                                            << "2.430.0" << false;
    QTest::newRow("equal") << "2.430"
                           << "2.430" << false;
    // The second part decides, 429 against 430, so the 9 after it has no weight.
    QTest::newRow("older feed") << "2.430"
                                << "2.429.9" << false;
    QTest::newRow("unreadable feed") << "2.430"
                                     << "2.x" << false;
    QTest::newRow("nothing fetched") << "2.430"
                                     << "" << false;
    QTest::newRow("no running version") << ""
                                        << "0.0.0.1" << true;
}

void UpdateCheckTest::isNewerVersion()
{
    QFETCH(QString, running);
    QFETCH(QString, feed);
    QFETCH(bool, newer);
    QCOMPARE(UpdateCheck::isNewerVersion(running, feed), newer);
}

void UpdateCheckTest::isCheckDue_data()
{
    // A QVariant can tell a value that was never stored from an empty text; the two give opposite
    // results below.
    QTest::addColumn<QVariant>("lastCheck");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("due");
    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(0, 1), Qt::UTC);
    QTest::newRow("never checked") << QVariant() << now << true;
    // Only two minutes have passed, but the UTC day has changed.
    QTest::newRow("23:59 yesterday")
        << QVariant(QStringLiteral("2026-03-09T23:59:00Z")) << now << true;
    QTest::newRow("earlier today")
        << QVariant(QStringLiteral("2026-03-10T00:00:30Z")) << now << false;
    QTest::newRow("a week ago") << QVariant(QStringLiteral("2026-03-03T12:00:00Z")) << now << true;
    // Nearly 24 hours have passed, yet both times lie on the same UTC day.
    QTest::newRow("24 hours within one day")
        << QVariant(QStringLiteral("2026-03-10T00:00:00Z"))
        << QDateTime(QDate(2026, 3, 10), QTime(23, 59, 59), Qt::UTC) << false;
    // Another zone: the day is the UTC day.
    QTest::newRow("offset, same UTC day")
        << QVariant(QStringLiteral("2026-03-09T20:30:00-04:00")) << now << false;
    // Text that is no date does not count as never checked, so no check is due.
    QTest::newRow("unreadable") << QVariant(QStringLiteral("yesterday")) << now << false;
    QTest::newRow("empty text") << QVariant(QString()) << now << false;
    // The last check lies in the future; only a later day than that of the last check makes a new
    // one due.
    QTest::newRow("clock set back")
        << QVariant(QStringLiteral("2026-04-01T08:00:00Z")) << now << false;
}

void UpdateCheckTest::isCheckDue()
{
    QFETCH(QVariant, lastCheck);
    QFETCH(QDateTime, now);
    QFETCH(bool, due);
    QCOMPARE(UpdateCheck::isCheckDue(lastCheck, now), due);
}

// No application object is created, as these functions need neither widgets nor an event loop.
QTEST_APPLESS_MAIN(UpdateCheckTest)
#include "tst_UpdateCheck.moc"
