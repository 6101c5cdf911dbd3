#include "app/DeploymentConfig.h"
#include "download/Message.h"

#include <QTest>

namespace {

const QString singleUsed = QStringLiteral(
    "<p><b>Download has been terminated!</b></p><p>Lake %1 already exists on the selected SD "
    "Card. Only one product per SD Card is currently supported.</p>");
const QString pluralUsed = QStringLiteral(
    "<p><b>Download has been terminated!</b></p><p>Lakes %1 already exist on the selected SD "
    "Card. Only products from the same group are currently supported in one SD Card.</p>");

} // namespace

// The texts built from arguments. Values placed into rich text are HTML-escaped so
// that they show exactly as written; plain texts take them as they are.
class TestMessageText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sdCardUsed_data();
    void sdCardUsed();
    void sdCardBadFor_data();
    void sdCardBadFor();
    void newVersion_data();
    void newVersion();
    void plainTexts();
    void notWritableIgnoresFolder_data();
    void notWritableIgnoresFolder();

private:
    Message m_message;
};

void TestMessageText::initTestCase()
{
    qunsetenv(DeploymentConfig::EnvironmentVariable);
}

void TestMessageText::sdCardUsed_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << QStringList() << pluralUsed.arg(QString());
    QTest::newRow("one") << QStringList {"Mirren"} << singleUsed.arg("Mirren");
    QTest::newRow("two") << QStringList {"Mirren", "Tarn"} << pluralUsed.arg("Mirren and Tarn");
    QTest::newRow("three") << QStringList {"A", "B", "C"} << pluralUsed.arg("A, B and C");
    QTest::newRow("four") << QStringList {"A", "B", "C", "D"} << pluralUsed.arg("A, B, C and D");
    QTest::newRow("one escaped") << QStringList {"Bass & Pike <North>"}
                                 << singleUsed.arg("Bass &amp; Pike &lt;North&gt;");
    QTest::newRow("several escaped")
        << QStringList {"Bass & Pike", "<b>Tarn</b>", "\"Mere\""}
        << pluralUsed.arg("Bass &amp; Pike, &lt;b&gt;Tarn&lt;/b&gt; and &quot;Mere&quot;");
    QTest::newRow("placeholder in a name")
        << QStringList {"Lake %2", "Lake %1"} << pluralUsed.arg("Lake %2 and Lake %1");
}

void TestMessageText::sdCardUsed()
{
    QFETCH(QStringList, names);
    QFETCH(QString, text);
    QCOMPARE(m_message.SD_CARD_USED(names), text);
}

void TestMessageText::sdCardBadFor_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain name") << "Lake Mirren"
                                << "Lake Mirren";
    QTest::newRow("markup and quotes") << "Bass & Pike <North> \"AC\""
                                       << "Bass &amp; Pike &lt;North&gt; &quot;AC&quot;";
}

void TestMessageText::sdCardBadFor()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(m_message.SD_CARD_BAD_FOR(name),
             QStringLiteral("<p><b>Download has been terminated!</b></p><p>This product \"%1\" "
                            "must be programmed onto a blank SD card. It cannot be included on "
                            "an SD Card which contains other map products.</p>")
                 .arg(shown));
}

void TestMessageText::newVersion_data()
{
    QTest::addColumn<QStringList>("values"); // running version, feed version, download address
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("plain values") << QStringList {"2.430", "2.431",
                                                  "http://dl.example/mapvale-2.431.exe"}
                                  << QStringList {"2.430", "2.431",
                                                  "http://dl.example/mapvale-2.431.exe"};
    QTest::newRow("escaped values")
        << QStringList {"2.430", "<b>3.0</b>", "http://dl.example/get?v=3&os=\"win\""}
        << QStringList {"2.430", "&lt;b&gt;3.0&lt;/b&gt;",
                        "http://dl.example/get?v=3&amp;os=&quot;win&quot;"};
}

void TestMessageText::newVersion()
{
    QFETCH(QStringList, values);
    QFETCH(QStringList, shown);

    const user_ptr user(new UserDetails);
    user->appVersion = values[0];
    user->feedVersion = values[1];
    user->feedDownloadUrl = values[2];
    QCOMPARE(m_message.NEW_VERSION({user}),
             QStringLiteral("<p>A new version is available!</p><p>Current Version: %1</p><p>Latest "
                            "Version: %2 (<a href=\"%3\">Download URL</a>)</p>")
                 .arg(shown[0], shown[1], shown[2]));
}

void TestMessageText::plainTexts()
{
    // Plain texts: the file name goes in as it is, markup included.
    QCOMPARE(m_message.E_SHA1(QStringLiteral("Shoalmap/a&b.dat")),
             QStringLiteral("File Shoalmap/a&b.dat has been corrupted during download process."
                            "\n\nDownload has been terminated."));
    QCOMPARE(m_message.E_OPEN_FILE(QStringLiteral("lakes/lakelist.txt")),
             QStringLiteral("Unable to open File lakes/lakelist.txt in the directory selected."
                            "\n\nDownload has been terminated."));
}

void TestMessageText::notWritableIgnoresFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("null") << QString();
    QTest::newRow("card folder") << "/media/card/";
    QTest::newRow("placeholder") << "%1";
}

void TestMessageText::notWritableIgnoresFolder()
{
    QFETCH(QString, folder);
    QCOMPARE(m_message.E_NOT_WRITABLE(folder),
             QStringLiteral("The selected folder is read only.\n\nPlease ensure your media is not "
                            "write protected."));
}

QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_MessageText.moc"
