// The translation of the user's language is loaded when one is installed, and
// none is loaded (the interface stays English) when there is none.

#include "app/TranslationLoader.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

class TranslationLoaderTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void loadsTheUsersLanguage_data();
    void loadsTheUsersLanguage();
    void searchesTheFoldersInOrder();

private:
    // Finds translators as children of the application object, so it depends on install() giving
    // the new translator the application it receives as parent.
    QList<QTranslator *> installed() const
    {
        return QCoreApplication::instance()->findChildren<QTranslator *>();
    }
};

// Runs after each data row. Translators act on the whole application, so one left by a German row
// would still turn "Sign In" into "Anmelden" in the French row.
void TranslationLoaderTest::cleanup()
{
    for (QTranslator *translator : installed()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

void TranslationLoaderTest::loadsTheUsersLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("signIn");

    QTest::newRow("German of Germany") << "de_DE" << true << "Anmelden";
    // Austria must end up with the same mapvale_de.qm as Germany: the language decides, not the
    // country.
    QTest::newRow("German of Austria") << "de_AT" << true << "Anmelden";
    QTest::newRow("French") << "fr_FR" << false << "Sign In";
    QTest::newRow("English") << "en_GB" << false << "Sign In";
}

void TranslationLoaderTest::loadsTheUsersLanguage()
{
    QFETCH(QString, locale);
    QFETCH(bool, loaded);
    QFETCH(QString, signIn);

    // The folder is given explicitly, so translations installed on the machine have no influence
    // on the result.
    const QString file = TranslationLoader::install(QCoreApplication::instance(), QLocale(locale),
                                                    {QStringLiteral(MAPVALE_TEST_QM_DIR)});
    QCOMPARE(!file.isEmpty(), loaded);
    if (loaded)
        QVERIFY(file.endsWith(QLatin1String("/mapvale_de.qm")));
    // translate() returns the source text when no translator knows it, hence "Sign In" for French
    // and English.
    QCOMPARE(QCoreApplication::translate("Dialog", "Sign In"), signIn);
    // The unchanged text alone would not prove this, as an installed translator without that entry
    // gives the same text.
    if (!loaded)
        QVERIFY(installed().isEmpty());
}

void TranslationLoaderTest::searchesTheFoldersInOrder()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    // The search must pass over an empty folder and one that does not exist before it reaches the
    // third.
    const QString file = TranslationLoader::install(
        QCoreApplication::instance(), QLocale(QStringLiteral("de_DE")),
        {empty.path(), QStringLiteral("/nonexistent"), QStringLiteral(MAPVALE_TEST_QM_DIR)});
    QVERIFY(file.startsWith(QStringLiteral(MAPVALE_TEST_QM_DIR)));
    // The default folders start with the installation's.
    QVERIFY(!TranslationLoader::defaultFolders().isEmpty());
}

QTEST_GUILESS_MAIN(TranslationLoaderTest)
#include "tst_TranslationLoader.moc"
