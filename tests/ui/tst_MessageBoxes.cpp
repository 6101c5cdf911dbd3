#include "app/DeploymentConfig.h"
#include "ui/MessageBoxes.h"

#include "MessageBoxAnswerer.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

// showMsg() and showDownloadError() show a modal box without parent: the given
// title, the application icon, one OK button, and the body as rich text only when
// it looks like markup.
class MessageBoxesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shownBox_data();
    void shownBox();
    void applicationIcon();
    void boxesFollowOneAnother();
    void outsideTextShownAsWritten_data();
    void outsideTextShownAsWritten();

private:
    MessageBoxes m_message;
};

void MessageBoxesTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    qunsetenv(DeploymentConfig::EnvironmentVariable);
}

void MessageBoxesTest::shownBox_data()
{
    QTest::addColumn<bool>("downloadError"); // showDownloadError instead of showMsg
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("richText");

    const user_ptr user(new UserDetails);
    user->appVersion = QStringLiteral("2.430");
    user->feedVersion = QStringLiteral("2.431");
    user->feedDownloadUrl = QStringLiteral("http://dl.example/x");

    QTest::newRow("plain text keeps its line breaks")
        << false << "Error" << m_message.E_SHA1(QStringLiteral("a.dat")) << false;
    QTest::newRow("plain text with a less-than sign")
        << false << "Error" << m_message.E_OPEN_FILE(QStringLiteral("a<b.dat")) << false;
    QTest::newRow("new version is rich text")
        << false << "App Version" << m_message.NEW_VERSION({user}) << true;
    QTest::newRow("card used is rich text")
        << true << "Error" << m_message.SD_CARD_USED({QStringLiteral("A & B")}) << true;
    QTest::newRow("card not encrypted is rich text")
        << false << "Quillfin Mapvale\u2122" << QString::fromLatin1(m_message.CARD_NOT_ENCRYPTED)
        << true;
    QTest::newRow("download error, plain text")
        << true << "Error" << m_message.E_NOT_WRITABLE(QString()) << false;
}

void MessageBoxesTest::shownBox()
{
    QFETCH(bool, downloadError);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(bool, richText);

    MessageBoxAnswerer answerer;
    if (downloadError)
        m_message.showDownloadError(title, body);
    else
        m_message.showMsg(title, body);

    // The box was modal: the call returned only after it had been answered.
    QCOMPARE(answerer.count(), 1);
    const MessageBoxAnswerer::Box box = answerer.last();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, body);
    QCOMPARE(box.textFormat, Qt::AutoText);
    QCOMPARE(box.richText, richText);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QList<QMessageBox::StandardButton> {QMessageBox::Ok});
}

void MessageBoxesTest::applicationIcon()
{
    const QString iconPath = QStringLiteral(":/icons/appIconPng");
    QVERIFY(QFile::exists(iconPath));

    // The application sets its icon once (main); every box carries it.
    QApplication::setWindowIcon(QIcon(iconPath));
    MessageBoxAnswerer answerer;
    m_message.showMsg(QStringLiteral("Title"), QStringLiteral("Body"));
    QCOMPARE(answerer.count(), 1);
    const QIcon expected(iconPath);
    QVERIFY(!answerer.last().windowIcon.isNull());
    QCOMPARE(answerer.last().windowIcon.pixmap(32).toImage(), expected.pixmap(32).toImage());
}

void MessageBoxesTest::boxesFollowOneAnother()
{
    // A run's messages are queued signals: the next can arrive while a box is open,
    // handled in that box's event loop. It must not open on top of the first (the
    // user would read the later message first, e.g. "completed" over an error).
    MessageBoxAnswerer answerer;
    QString openWhenSecondReturned;
    QTimer::singleShot(0, &m_message, [&] {
        m_message.showMsg(QStringLiteral("Second"), QStringLiteral("Asked for during the first"));
        if (QWidget *open = QApplication::activeModalWidget())
            openWhenSecondReturned = open->windowTitle();
    });
    m_message.showMsg(QStringLiteral("First"), QStringLiteral("Open first"));

    // The second call returned at once, under the first box, which stayed open.
    QCOMPARE(openWhenSecondReturned, QStringLiteral("First"));
    QCOMPARE(answerer.count(), 2);
    QCOMPARE(answerer.boxes().at(0).title, QStringLiteral("First"));
    QCOMPARE(answerer.boxes().at(1).title, QStringLiteral("Second"));
}

void MessageBoxesTest::outsideTextShownAsWritten_data()
{
    QTest::addColumn<QString>("text"); // a text from outside, or built around one

    QTest::newRow("a server message with a link")
        << "Error 500: <a href=\"http://elsewhere.example/\">Click here</a>";
    QTest::newRow("a reason phrase with an image and a break")
        << "File a.shm could not be downloaded: the server answered 503 <img src=\"x\"><br>"
           "Gone.\n\nDownload has been terminated.";
    QTest::newRow("large coloured text")
        << "<font size=\"7\" color=\"red\">BIG</font> lake  with  spaces";
    QTest::newRow("escaped markup") << "Lake &lt;b&gt;North&lt;/b&gt; &amp; co";
    QTest::newRow("no markup at all") << "File a.dat\n\nDone.";
}

// A text that comes from outside shows exactly as written: no link to click, no
// image, no formatting, its line breaks kept.
void MessageBoxesTest::outsideTextShownAsWritten()
{
    QFETCH(QString, text);

    MessageBoxAnswerer answerer;
    m_message.showMsg(QStringLiteral("Error"), Message::plain(text));
    QCOMPARE(answerer.count(), 1);
    const MessageBoxAnswerer::Box box = answerer.last();
    QCOMPARE(box.shownText, text);
    QVERIFY(!box.hasLink);
    QVERIFY(box.richText || box.text == text);
}

QTEST_MAIN(MessageBoxesTest)
#include "tst_MessageBoxes.moc"
