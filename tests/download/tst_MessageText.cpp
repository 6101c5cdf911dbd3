/*
 * Checks the wording and the escaping of the messages that are built from outside values. Most
 * tests are table driven: a _data slot lists arguments with the text expected for them, and the
 * slot of the same name calls Message and compares the whole string. Rich texts must escape each
 * value, while plain texts must pass through Message::plain(), which changes a text only if a
 * message box would take it for markup. The expected texts are written out in full here, so a
 * change of wording in Message has to be repeated in this place.
 */
#include "app/DeploymentConfig.h"
#include "download/Message.h"

#include <QTest>

namespace {

// For exactly one lake after repeated names are dropped. %1 takes the name already escaped for
// HTML.
const QString singleUsed = QStringLiteral(
    "<p><b>Download has been terminated!</b></p><p>Lake %1 already exists on the selected SD "
    "Card. Only one product per SD Card is currently supported.</p>");
// For several lakes, and also for an empty list, where %1 becomes nothing.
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
    void plain_data();
    void plain();
    void outsideValuesInPlainTexts_data();
    void outsideValuesInPlainTexts();
    void notWritableIgnoresFolder_data();
    void notWritableIgnoresFolder();

private:
    Message m_message;
};

void TestMessageText::initTestCase()
{
    // The variable would let the environment of the person running the tests change the deployment
    // settings. Removing it first makes the results the same everywhere.
    qunsetenv(DeploymentConfig::EnvironmentVariable);
}

void TestMessageText::sdCardUsed_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("text");

    // An empty list is no error: it gives the plural text with nothing in the place of the names.
    QTest::newRow("none") << QStringList() << pluralUsed.arg(QString());
    QTest::newRow("one") << QStringList {"Mirren"} << singleUsed.arg("Mirren");
    QTest::newRow("two") << QStringList {"Mirren", "Tarn"} << pluralUsed.arg("Mirren and Tarn");
    // Names are separated by commas, the last one by "and" with no comma before it.
    QTest::newRow("three") << QStringList {"A", "B", "C"} << pluralUsed.arg("A, B and C");
    QTest::newRow("four") << QStringList {"A", "B", "C", "D"} << pluralUsed.arg("A, B, C and D");
    // Escaping is needed in the singular text too; unescaped, "<North>" would be read as a tag and
    // vanish from the box.
    QTest::newRow("one escaped") << QStringList {"Bass & Pike <North>"}
                                 << singleUsed.arg("Bass &amp; Pike &lt;North&gt;");
    // The names are escaped one by one. The joining words are added around them and stay as they
    // are.
    QTest::newRow("several escaped")
        << QStringList {"Bass & Pike", "<b>Tarn</b>", "\"Mere\""}
        << pluralUsed.arg("Bass &amp; Pike, &lt;b&gt;Tarn&lt;/b&gt; and &quot;Mere&quot;");
    // Two layers of one lake give the same name twice. Repeats are dropped before singular or
    // plural is chosen, so this is one lake.
    QTest::newRow("a lake with two layers")
        << QStringList {"Merrow", "Merrow"} << singleUsed.arg("Merrow");
    // Three names but two lakes: the repeat goes and the plural remains.
    QTest::newRow("two lakes, one with two layers")
        << QStringList {"Merrow", "Merrow", "Tallis"} << pluralUsed.arg("Merrow and Tallis");
    // The names must be joined first and put in with a single arg() call. Filling them in one
    // after the other would take "%1" or "%2" inside a name for a place to fill.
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
    // Double quotes are escaped along with the angle brackets and the ampersand, although the name
    // stands in running text here.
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

// Each row gives three values in a fixed order and the form in which they must appear, in the same
// order.
void TestMessageText::newVersion_data()
{
    QTest::addColumn<QStringList>("values"); // running version, feed version, download address
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("plain values") << QStringList {"2.430", "2.431",
                                                  "http://dl.example/mapvale-2.431.exe"}
                                  << QStringList {"2.430", "2.431",
                                                  "http://dl.example/mapvale-2.431.exe"};
    // The address goes into an href attribute, where a bare double quote would end the attribute
    // early. The version comes from the feed and is escaped as well.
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
    // The three-argument form of arg() fills all places in one pass, so a percent sign in one
    // value cannot be mistaken for the place of another.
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

void TestMessageText::plain_data()
{
    QTest::addColumn<QString>("text");
    // Null and empty differ here: a null QString means that plain() must return its input as it
    // is.
    QTest::addColumn<QString>("made"); // null: unchanged

    // The wrapper for texts that look like markup. HTML would fold line breaks and runs of blanks
    // into one space; pre-wrap keeps them, so the box looks the same as with plain text.
    const QString paragraph = QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>");
    QTest::newRow("no markup") << "File a.dat is broken.\n\nDone." << QString();
    QTest::newRow("a less-than sign, no tag") << "File a<b.dat" << QString();
    // Angle brackets alone do not make a tag: "none" is no HTML element, so the text is left
    // alone.
    QTest::newRow("a word in brackets that is no tag") << "File <none> here" << QString();
    // Qt looks for a tag only up to the first line break when it guesses the format, so this text
    // is shown as plain and needs no change.
    QTest::newRow("a tag after the first line") << "Done.\n<b>x</b>" << QString();
    QTest::newRow("a link")
        << "Error 500: <a href=\"http://elsewhere.example/\">Click</a>\n\nAgain"
        << paragraph.arg("Error 500: &lt;a href=&quot;http://elsewhere.example/&quot;&gt;Click"
                         "&lt;/a&gt;\n\nAgain");
    QTest::newRow("an image") << "<img src=\"x.png\">"
                              << paragraph.arg("&lt;img src=&quot;x.png&quot;&gt;");
    // Entities count as markup too. Left alone, "&lt;b&gt;" would be shown as "<b>"; with the
    // ampersand escaped once more, the box shows the entity as it was written.
    QTest::newRow("an escaped tag, which would show as one")
        << "File &lt;b&gt;.dat" << paragraph.arg("File &amp;lt;b&amp;gt;.dat");
    // The blanks at the start and the double blank before "y" must both survive the wrapping.
    QTest::newRow("leading white space and a tag")
        << "  <b>x</b>  y" << paragraph.arg("  &lt;b&gt;x&lt;/b&gt;  y");
}

void TestMessageText::plain()
{
    QFETCH(QString, text);
    QFETCH(QString, made);
    QCOMPARE(Message::plain(text), made.isNull() ? text : made);
}

void TestMessageText::outsideValuesInPlainTexts_data()
{
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("text"); // the text as the user must read it

    // A value that would turn the whole message into rich text with a live link if it were put in
    // as it is.
    const QString link = QStringLiteral("<a href=\"http://elsewhere.example/\">x</a>");
    const Message m;
    QTest::newRow("E_SHA1") << m.E_SHA1(link)
                            << "File " + link
                                   + " has been corrupted during download process.\n\nDownload "
                                     "has been terminated.";
    QTest::newRow("E_OPEN_FILE") << m.E_OPEN_FILE(link)
                                 << "Unable to open File " + link
                                        + " in the directory selected.\n\nDownload has been "
                                          "terminated.";
    // The reason phrase comes from the server's answer, so it is an outside value just like a file
    // name.
    QTest::newRow("E_NETWORK, a reason phrase")
        << m.E_NETWORK("a.shm", "the server answered 500 " + link)
        << "File a.shm could not be downloaded: the server answered 500 " + link
               + ".\n\nDownload has been terminated. Start it again to continue where it stopped.";
    QTest::newRow("E_UNSAFE_PATH") << m.E_UNSAFE_PATH("../" + link)
                                   << "File ../" + link
                                          + " would be written outside the selected folder.\n\n"
                                            "Download has been terminated.";
    // The doubled backslash makes this the visible characters \x00 in the name, not a null
    // character, so the text is not cut short.
    QTest::newRow("E_FILE_NAME") << m.E_FILE_NAME("a\\x00b")
                                 << "File a\\x00b has a name that cannot be written to the SD "
                                    "card.\n\nDownload has been terminated.";
    QTest::newRow("E_CARD_OWN_FILE") << m.E_CARD_OWN_FILE("ENCRYPT.TXT")
                                     << "File ENCRYPT.TXT would replace a file of the SD card "
                                        "itself.\n\nDownload has been terminated.";
    QTest::newRow("E_FILE_SIZE") << m.E_FILE_SIZE(link)
                                 << "File " + link
                                        + " has no valid size in the server's file list.\n\n"
                                          "Download has been terminated.";
    QTest::newRow("E_SYMBOLIC_LINK") << m.E_SYMBOLIC_LINK("Shoalmap")
                                     << "The SD card holds a symbolic link at Shoalmap. Nothing "
                                        "is written through a link.\n\nDownload has been "
                                        "terminated.";
    QTest::newRow("E_NOT_A_FILE") << m.E_NOT_A_FILE("product.id")
                                  << "The SD card holds product.id, but not as the file or folder "
                                     "the download needs (a folder, a device or a pipe in a "
                                     "file's place, or a file in a folder's place).\n\nDownload "
                                     "has been terminated.";
    // The tag stands in the first line, so the message has to be wrapped; the blank line further
    // down must still show.
    QTest::newRow("E_NO_ANSWER, a product name")
        << m.E_NO_ANSWER("<b>Lake</b>")
        << "The server could not be reached, or did not accept the request for <b>Lake</b>.\n\n"
           "Please check your Internet connection and try again.";
}

// Outside values in the plain texts: the text is what plain() makes of it, so the
// box shows it exactly as written.
void TestMessageText::outsideValuesInPlainTexts()
{
    QFETCH(QString, built);
    QFETCH(QString, text);
    // Compares with plain() of the readable text rather than with fixed HTML. For rows without
    // markup plain() changes nothing, so these check the exact wording; how the wrapping looks is
    // settled in plain_data().
    QCOMPARE(built, Message::plain(text));
}

void TestMessageText::notWritableIgnoresFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("null") << QString();
    QTest::newRow("card folder") << "/media/card/";
    // A folder named like a placeholder would show up in the text if the argument were used after
    // all.
    QTest::newRow("placeholder") << "%1";
}

void TestMessageText::notWritableIgnoresFolder()
{
    QFETCH(QString, folder);
    // The folder is accepted but does not appear, so each row expects the same text.
    QCOMPARE(m_message.E_NOT_WRITABLE(folder),
             QStringLiteral("The selected folder is read only.\n\nPlease ensure your media is not "
                            "write protected."));
}

// Runs with a QCoreApplication and needs no display, since these tests only build strings and open
// no window.
QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_MessageText.moc"
