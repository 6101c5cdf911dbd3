// The size and tool-tip texts of the product table.

#include "ui/TextFormat.h"

#include <QtTest>

#include <cmath>

// Checks the free functions formatSize and wrapText with tables of inputs and exact results. A
// _data method fills the rows, and Qt Test runs the method of the same name once for each of them.
// The last test has no table and checks properties of a longer text instead.
class TextFormatTest : public QObject
{
    Q_OBJECT

private slots:
    void formatSize_data();
    void formatSize();
    void wrapText_data();
    void wrapText();
    void wrappedLinesStayShorterThanWidth();
};

void TextFormatTest::formatSize_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");
    // The units are powers of 1024, so MiB times MiB is 2 to the 40th, one TiB.
    const double KiB = 1024, MiB = KiB * 1024, TiB = MiB * MiB;
    QTest::newRow("zero") << 0.0 << "0.0 bytes";
    QTest::newRow("57 bytes") << 57.0 << "57.0 bytes";
    // The unit is chosen first; rounding to one decimal happens afterwards.
    QTest::newRow("just under 100") << 99.96 << "100.0 bytes";
    // From 100 on the next unit is used: 100 / 1024 is 0.098, shown as 0.1.
    QTest::newRow("100 moves to KB") << 100.0 << "0.1 KB";
    QTest::newRow("150 bytes") << 150.0 << "0.1 KB";
    QTest::newRow("1023 bytes") << 1023.0 << "1.0 KB";
    QTest::newRow("99.9 KB stays") << 99.9 * KiB << "99.9 KB";
    QTest::newRow("1 MiB") << MiB << "1.0 MB";
    QTest::newRow("9.1 MiB product") << 9.1 * MiB << "9.1 MB";
    QTest::newRow("50 MiB") << 50 * MiB << "50.0 MB";
    QTest::newRow("100 MiB is 0.1 GB") << 100 * MiB << "0.1 GB";
    QTest::newRow("1 TiB") << TiB << "1.0 TB";
    // 2 to the 51st bytes are 2048 TB; the number grows as there is no larger unit.
    QTest::newRow("no unit after TB") << 2 * TiB * KiB << "2048.0 TB";
}

void TextFormatTest::formatSize()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);
    // The leading colons reach the free function, which the test method of the same name hides.
    QCOMPARE(::formatSize(bytes), text);
}

void TextFormatTest::wrapText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("wrapped");

    // 59 letters and a full stop make 60 characters, the longest text left whole at width 50.
    const QString sixty = QString(59, QLatin1Char('a')) + QLatin1Char('.');
    QTest::newRow("short") << "HD contour map" << 50 << "HD contour map";
    QTest::newRow("empty") << "" << 50 << "";
    QTest::newRow("exactly width + 10 unchanged") << sixty << 50 << sixty;
    // A word longer than a line gets a line of its own, after a line break.
    const QString word61(61, QLatin1Char('w'));
    QTest::newRow("one long word") << word61 << 50 << QLatin1Char('\n') + word61;

    const QString description = QStringLiteral(
        "Hookwise fishing layer for Lake Merrow with structure, weed edges and the deepest holes");
    // The first line has 43 characters; "structure," would bring it to 54.
    QTest::newRow("description") << description << 50
                                 << QStringLiteral("Hookwise fishing layer for Lake Merrow with\n"
                                                   "structure, weed edges and the deepest holes");
    // A line may fill the width exactly: "three four" has 10 characters, while "seven eight" would
    // need 11.
    QTest::newRow("narrow") << "one two three four five six seven eight nine" << 10
                            << QStringLiteral("one two\nthree four\nfive six\nseven\neight nine");
    // Empty parts between double spaces are words of length 0.
    QTest::newRow("double spaces")
        << "alpha  beta gamma delta epsilon zeta eta theta iota kappa lambda mu" << 20
        << QStringLiteral("alpha  beta gamma\ndelta epsilon zeta\neta theta iota kappa\nlambda mu");
}

void TextFormatTest::wrapText()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, wrapped);
    QCOMPARE(::wrapText(text, width), wrapped);
}

void TextFormatTest::wrappedLinesStayShorterThanWidth()
{
    // Every word is kept, in order, and no line made of several words reaches the width.
    QString text;
    // The numbers have one to three digits, so the words are 5 to 7 characters long.
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("word%1 ").arg(i * 37 % 1000);
    text = text.trimmed();
    const QString wrapped = ::wrapText(text, 50);
    // Turning the breaks back into spaces must restore the text, so a break replaces exactly one
    // space.
    QCOMPARE(wrapped.split(QLatin1Char('\n')).join(QLatin1Char(' ')), text);
    // Six words of 7 characters with five spaces make 47; a seventh would make 55.
    for (const QString &line : wrapped.split(QLatin1Char('\n')))
        QVERIFY2(line.size() < 50, qPrintable(line));
}

QTEST_APPLESS_MAIN(TextFormatTest)
#include "tst_TextFormat.moc"
