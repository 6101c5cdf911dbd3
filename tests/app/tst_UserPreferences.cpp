// The switch of the automatic update check: the user's preference, else the
// deployment configuration, else the build's default. The preference survives a
// sign-in without "Remember Me", which clears the remembered values.

#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "app/UserPreferences.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The stored preference and the configuration in use outlive a single test. Each test that depends
// on a configuration therefore loads its own, and cleanup removes the preference.
class UserPreferencesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void builtInConfigurationLeavesItToTheBuild();
    void precedence_data();
    void precedence();
    void survivesForgettingTheUser();

private:
    // The built-in configuration with `line` ("automatic_check=...") under [update],
    // or without the key for an empty line.
    QString configuration(const QString &line);

    QTemporaryDir dir;
    // Numbers the generated files, so each call of configuration() writes a new one and never
    // overwrites a file already in use.
    int files = 0;
};

void UserPreferencesTest::initTestCase()
{
    // Test mode gives QStandardPaths separate locations. It is set first, so that paths taken from
    // it later lie apart from the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir.isValid());
    AppSettings::applyApplicationNames();
}

void UserPreferencesTest::cleanup()
{
    // Without this, the "false" saved by the last test could stay on disk and make the "deployment
    // on" row fail in the next run.
    UserPreferences::resetAutomaticUpdateCheck();
}

QString UserPreferencesTest::configuration(const QString &line)
{
    QFile builtIn(QString::fromLatin1(DeploymentConfig::BuiltInPath));
    if (!builtIn.open(QIODevice::ReadOnly))
        return QString();
    QString ini = QString::fromUtf8(builtIn.readAll());
    // The line goes directly under the section header: "[update]" becomes "[update]", a line break
    // and "automatic_check=false". A text without that header would stay unchanged.
    if (!line.isEmpty())
        ini.replace(QStringLiteral("[update]"), QStringLiteral("[update]\n") + line);
    QFile file(dir.filePath(QStringLiteral("config-%1.ini").arg(++files)));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // The file is closed when the function returns, which writes out buffered bytes before the
    // caller opens the path.
    file.write(ini.toUtf8());
    return file.fileName();
}

void UserPreferencesTest::builtInConfigurationLeavesItToTheBuild()
{
    const std::optional<DeploymentConfig> builtIn =
        DeploymentConfig::fromFile(QString::fromLatin1(DeploymentConfig::BuiltInPath));
    QVERIFY(builtIn);
    // The built-in file must give the same answer as the build's default. The next check ties that
    // default to the value the build passed to this test.
    QCOMPARE(builtIn->automaticUpdateCheck(), DeploymentConfig::automaticUpdateCheckDefault());
    QCOMPARE(DeploymentConfig::automaticUpdateCheckDefault(),
             bool(MAPVALE_TEST_AUTOMATIC_UPDATE_CHECK));
}

void UserPreferencesTest::precedence_data()
{
    QTest::addColumn<QString>("deploymentLine");
    QTest::addColumn<QString>("preference"); // the text in the user's file; null: none
    QTest::addColumn<bool>("expected");

    // Builds may differ in their default, so the first row takes it from the code instead of a
    // fixed true or false.
    const bool buildDefault = DeploymentConfig::automaticUpdateCheckDefault();
    QTest::newRow("nothing set") << QString() << QString() << buildDefault;
    QTest::newRow("deployment off") << "automatic_check=false" << QString() << false;
    QTest::newRow("deployment on") << "automatic_check=true" << QString() << true;
    QTest::newRow("user off") << "automatic_check=true"
                              << "false" << false;
    QTest::newRow("user on") << "automatic_check=false"
                             << "true" << true;
    QTest::newRow("user off, build default") << QString() << "false" << false;
    // "sometimes" is neither true nor false, so it must not count as a choice; the expected value
    // is the deployment's false.
    QTest::newRow("user's value unreadable") << "automatic_check=false"
                                             << "sometimes" << false;
}

void UserPreferencesTest::precedence()
{
    QFETCH(QString, deploymentLine);
    QFETCH(QString, preference);
    QFETCH(bool, expected);

    QString error;
    QVERIFY2(DeploymentConfig::useFile(configuration(deploymentLine), &error), qPrintable(error));
    if (!preference.isNull()) {
        // Written through QSettings directly, so that a row can store text that is not a boolean.
        // sync() puts it on disk before the preference is read.
        QSettings file(UserPreferences::fileName(), QSettings::IniFormat);
        file.setValue(QLatin1String(UserPreferences::AutomaticUpdateCheck), preference);
        file.sync();
    }
    QCOMPARE(UserPreferences::automaticUpdateCheck(), expected);
}

void UserPreferencesTest::survivesForgettingTheUser()
{
    QString error;
    QVERIFY2(
        DeploymentConfig::useFile(configuration(QStringLiteral("automatic_check=true")), &error),
        qPrintable(error));
    // The preference opposes the deployment's true, so if clear() removed it, the final answer
    // would change to true and the test would fail.
    UserPreferences::setAutomaticUpdateCheck(false);
    AppSettings settings;
    settings.setValue(AppSettings::Email, QStringLiteral("someone@example.com"));
    settings.clear(); // what a sign-in without "Remember Me" does
    QVERIFY(settings.sync());
    QCOMPARE(UserPreferences::automaticUpdateCheck(), false);
    // The preference lives in a file of its own, and this pins its name: under another name,
    // choices saved earlier would no longer be found.
    QVERIFY(UserPreferences::fileName().endsWith(
        QLatin1String("/Brantor/Quillfin Mapvale Preferences.conf")));
}

QTEST_GUILESS_MAIN(UserPreferencesTest)
#include "tst_UserPreferences.moc"
