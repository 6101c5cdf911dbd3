// The message table reaches the translators: lupdate, run over the sources as the
// "lupdate" build target runs it, extracts every text of the table and every text
// the table builds, in the "Message" context.
#include "download/Message.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// A <source> element's text: lupdate writes control characters such as "\r" as
// <byte value="xd"/> elements inside it.
QString readSource(QXmlStreamReader &xml)
{
    // The reader stands on the source start tag when this is called. Text comes in pieces around
    // byte elements, so the pieces are joined until the closing source tag. In a document cut
    // short, atEnd() ends the loop with the text so far, and the caller's hasError() check reports
    // it.
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("byte")) {
            // The leading x is dropped and the rest read as hexadecimal: "xd" gives "d", which is
            // 13, the carriage return.
            const QString value = xml.attributes().value(QLatin1String("value")).toString();
            text += QChar(value.midRef(1).toUShort(nullptr, 16));
        } else if (xml.isEndElement() && xml.name() == QLatin1String("source")) {
            break;
        }
    }
    return text;
}

} // namespace

class MessageTranslationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tableTexts();
    void builtTexts();

private:
    // Whether an extracted text, filled with `values`, gives `text`.
    bool extracted(const QString &text, const QStringList &values) const;

    // Filled once by initTestCase() and just read afterwards. A set is enough, as the tests ask
    // whether a text is there and not how often.
    QSet<QString> m_sources; // the "Message" texts lupdate found
    Message m_message;
};

// Runs before the test slots, and Qt Test skips them when a check here fails, so they can rely on
// m_sources being filled.
void MessageTranslationTest::initTestCase()
{
    // The folders passed to lupdate are relative, so it has to run from the source root, which the
    // environment must supply.
    const QString sourceDir = qEnvironmentVariable("MAPVALE_SOURCE_DIR");
    QVERIFY(!sourceDir.isEmpty());
    // The translation file goes into a folder that is deleted on return. Nothing in the source
    // tree is written, and what the tests need is in m_sources by then.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString ts = out.filePath(QStringLiteral("mapvale.ts"));

    QProcess lupdate;
    lupdate.setWorkingDirectory(sourceDir);
    // Puts error output into the same stream as normal output, so that the readAll() in the exit
    // code check shows both.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(MAPVALE_LUPDATE),
                  {"-no-obsolete", "-locations", "none", "-extensions", "cpp,h,ui", "app", "ui",
                   "download", "upload", "net", "model", "resources/forms", "-ts", ts});
    // This also fails when lupdate cannot be started, or is still running after 60 seconds.
    QVERIFY(lupdate.waitForFinished(60000));
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAll().constData());

    QFile file(ts);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString context;
    // In a .ts file a context's name comes before its messages, so the last name read tells which
    // context a source belongs to. Sources of other contexts are passed over.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source") && context == QLatin1String("Message"))
            m_sources.insert(readSource(xml));
    }
    // A parse error also makes atEnd() true and ends the loop like a normal end, so it has to be
    // checked afterwards.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(!m_sources.isEmpty());
}

void MessageTranslationTest::tableTexts()
{
    using Entry = const char *const Message::*;
    // The entries are pointers to members, so one list serves both to read the raw text and to
    // call text(), which takes the member and not the string.
    const QList<Entry> table {&Message::SELECT_FOLDER_PROMPT,
                              &Message::CARD_NOT_ENCRYPTED,
                              &Message::ENCRYPT_FILE_INVALID,
                              &Message::ERROR_TITLE,
                              &Message::E_PERMIT,
                              &Message::E_PRODUCT_DATA,
                              &Message::E_ACTIVATE,
                              &Message::LOGIN_FIELDS_EMPTY,
                              &Message::DOWNLOAD_STATUS,
                              &Message::DOWNLOAD_COMPLETED,
                              &Message::NO_PRODUCT_SELECTED,
                              &Message::PRODUCT_TOO_BIG,
                              &Message::BROWSE_SD_CARD,
                              &Message::BROWSE_SD_CARD_2,
                              &Message::SD_CARD_COMPATIBLE,
                              &Message::SD_CARD_NOT_COMPATIBLE,
                              &Message::BROWSE_UPLOAD_FOLDER,
                              &Message::BROWSE_UPLOAD_FILES,
                              &Message::E_CENTROID,
                              &Message::E_LOGIN,
                              &Message::E_PLOTTER_MODELS,
                              &Message::E_PRODUCT_LIST,
                              &Message::APP_VERSION,
                              &Message::NO_NEW_UPDATES,
                              &Message::PRODUCT_NOT_AVAILABLE,
                              &Message::SELECT_DEST_FOLDER,
                              &Message::COLUMN_LAKES,
                              &Message::COLUMN_COUNTY,
                              &Message::COLUMN_STATE,
                              &Message::SELECT_UPLOAD_FOLDER,
                              &Message::LAKE_DATA_FILTER,
                              &Message::UPLOAD,
                              &Message::UPLOAD_FILES,
                              &Message::COLUMN_TYPE,
                              &Message::COLUMN_SIZE,
                              &Message::CALCULATING_NEXT_DOWNLOAD,
                              &Message::DOWNLOAD_CHART,
                              &Message::CHART_PREVIOUS_EXCLUSIVE,
                              &Message::CHART_SELECTED_EXCLUSIVE,
                              &Message::CALCULATING_NEXT_UPLOAD,
                              &Message::UPLOAD_COMPLETED,
                              &Message::STORE_UNREACHABLE,
                              &Message::PASSWORD_REFUSED,
                              &Message::CARD_NOT_PREPARED,
                              &Message::NO_BROWSER};
    // Adding an entry to the list or dropping one means changing this number too.
    QCOMPARE(table.size(), 45);
    for (Entry entry : table) {
        const QString text = QString::fromLatin1(m_message.*entry);
        QVERIFY2(m_sources.contains(text), qPrintable(text));
        // The accessor gives the text (no translation is loaded).
        QCOMPARE(m_message.text(entry), text);
    }
}

bool MessageTranslationTest::extracted(const QString &text, const QStringList &values) const
{
    // Works forwards: each extracted text is filled in and compared with the built one, so no text
    // has to be taken apart.
    for (const QString &source : m_sources) {
        bool placeholders = true; // one for each value: %1, %2 ...
        // In "%%1" the first percent sign stays and %1 is replaced, so i = 2 gives "%2". Without
        // this check, arg() would leave a text lacking the placeholder unchanged, and it could
        // match although a value was never used.
        for (int i = 1; i <= values.size(); ++i)
            placeholders = placeholders && source.contains(QStringLiteral("%%1").arg(i));
        if (!placeholders)
            continue;
        QString filled = source;
        // Each arg() call fills the lowest placeholder left, so the values must be in placeholder
        // order. A value must not itself hold something like "%1", or the next call would fill
        // that.
        for (const QString &value : values)
            filled = filled.arg(value);
        if (filled == text)
            return true;
    }
    return false;
}

void MessageTranslationTest::builtTexts()
{
    const user_ptr user(new UserDetails);
    user->appVersion = QStringLiteral("2.430");
    user->feedVersion = QStringLiteral("2.431");
    user->feedDownloadUrl = QStringLiteral("https://example.com/get");
    const struct
    {
        QString text;
        // An empty list means that the built text must equal an extracted text as it stands. Three
        // lake names count as one value, "A, B and C", because they fill a single placeholder.
        QStringList values;
    } built[] = {
        {m_message.E_SHA1("a.shm"), {"a.shm"}},
        {m_message.E_OPEN_FILE("a.shm"), {"a.shm"}},
        {m_message.NEW_VERSION({user}), {"2.430", "2.431", "https://example.com/get"}},
        {m_message.SD_CARD_USED({"Lake A"}), {"Lake A"}},
        {m_message.SD_CARD_USED({"A", "B", "C"}),
         {QStringLiteral("A, B") + Message::tr(" and ") + QStringLiteral("C")}},
        {m_message.E_NOT_WRITABLE("/card"), {}},
        {m_message.SD_CARD_BAD_FOR("Sound"), {"Sound"}},
        {m_message.E_NETWORK("a.shm", "why"), {"a.shm", "why"}},
        {m_message.E_UNSAFE_PATH("../x"), {"../x"}},
        {m_message.E_NO_ANSWER("Lake A"), {"Lake A"}},
        {m_message.E_CARD_CHANGED(), {}},
    };
    for (const auto &entry : built)
        QVERIFY2(extracted(entry.text, entry.values), qPrintable(entry.text));
    // The joining word reaches the three-lake row inside a value, so that row does not show that
    // lupdate found it. It is looked up by itself here.
    QVERIFY(m_sources.contains(QStringLiteral(" and ")));
}

QTEST_GUILESS_MAIN(MessageTranslationTest)
#include "tst_MessageTranslation.moc"
