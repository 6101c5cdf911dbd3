// Sign-in when the system has no credential store: the password is never written
// to the plain settings; only the e-mail address is remembered.

#include "FreshSettings.h"
#include "MessageBoxAnswerer.h"
#include "ServiceFixture.h"
#include "app/AppSettings.h"
#include "app/Dialog.h"
#include "app/KeychainCredentialStore.h"
#include "net/PasswordDigest.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Drives the real Dialog through two sign-ins with the credential store out of reach, then checks
// which settings keys are left behind. main() sets the bus address before any Qt object exists,
// and initTestCase() starts the services and makes runDir, with its access point files, the
// current directory. init() resets the settings before each test function and data row, so rows
// don't see each other's leftovers.
class DialogWithoutKeyringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void storeReportsUnavailable();
    void onlyEmailIsRemembered_data();
    void onlyEmailIsRemembered();

private:
    QStringList settingsKeys() const;

    ServiceFixture services;
    QTemporaryDir runDir;
};

void DialogWithoutKeyringTest::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(services.start());
    QVERIFY(runDir.isValid());
    QVERIFY(services.writeAccessPointFiles(runDir.path()));
    QVERIFY(QDir::setCurrent(runDir.path()));
}

void DialogWithoutKeyringTest::init()
{
    resetSettingsWithUpdateCheckDone();
}

QStringList DialogWithoutKeyringTest::settingsKeys() const
{
    QSettings settings;
    // Without this, allKeys() would also list organization-wide and system-wide entries, and the
    // exact comparison would depend on the machine.
    settings.setFallbacksEnabled(false);
    QStringList keys = settings.allKeys();
    keys.sort();
    return keys;
}

void DialogWithoutKeyringTest::storeReportsUnavailable()
{
    KeychainCredentialStore store;
    // A marker value: it shows that a failed read leaves the caller's string alone.
    QString secret = QStringLiteral("untouched");
    // An expected message must be registered before the call that logs it. It is also a check,
    // since the test fails if the message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Credential store: cannot read"));
    QCOMPARE(store.read(&secret), CredentialStore::Result::Unavailable);
    QCOMPARE(secret, QStringLiteral("untouched"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Credential store: cannot write"));
    QCOMPARE(store.write(QStringLiteral("digest")), CredentialStore::Result::Unavailable);
}

void DialogWithoutKeyringTest::onlyEmailIsRemembered_data()
{
    QTest::addColumn<bool>("legacyPassword");
    QTest::newRow("nothing remembered before") << false;
    QTest::newRow("password left by an old installation") << true;
}

void DialogWithoutKeyringTest::onlyEmailIsRemembered()
{
    QFETCH(bool, legacyPassword);
    const QString digest = passwordDigest(ServiceFixture::ownerPassword);
    if (legacyPassword) {
        AppSettings settings;
        settings.setValue(AppSettings::Email, ServiceFixture::ownerEmail);
        settings.setValue(AppSettings::LegacyPassword, digest);
        // Flushed here so that the Dialog created below finds both values.
        settings.sync();
    }
    MessageBoxAnswerer answerer;
    if (legacyPassword)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Credential store: cannot read"));
    auto dialog = std::make_unique<Dialog>();
    dialog->show();
    auto *email = dialog->findChild<QLineEdit *>("emailEdit");
    auto *password = dialog->findChild<QLineEdit *>("passwordEdit");
    if (legacyPassword) {
        // The old value still signs in, once.
        QCOMPARE(password->text(), digest);
    } else {
        // Only the fresh row fills in the form. The legacy row signs in with the fields and the
        // tick box as the dialog set them.
        email->setText(ServiceFixture::ownerEmail);
        password->setText(ServiceFixture::ownerPassword);
        dialog->findChild<QCheckBox *>("saveInfoCheckBox")->setChecked(true);
    }

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Credential store: cannot write"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("only the e-mail address is remembered"));
    // No wait follows, so the whole sign-in has to finish inside the click.
    QTest::mouseClick(dialog->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
    QVERIFY(dialog->createdMainWindow());
    delete dialog->createdMainWindow();
    // Comparing the full key list catches a secret stored under whatever name. In the legacy row
    // it also proves that the old password entry is gone.
    QCOMPARE(settingsKeys(), (QStringList {"email", "lastCheck"}));

    // The next start knows the address and asks for the password.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Credential store: cannot read"));
    // The new dialog is built before the assignment destroys the old one, so both exist for a
    // moment.
    dialog = std::make_unique<Dialog>();
    QCOMPARE(dialog->findChild<QLineEdit *>("emailEdit")->text(), ServiceFixture::ownerEmail);
    QCOMPARE(dialog->findChild<QLineEdit *>("passwordEdit")->text(), QString());
    QVERIFY(dialog->findChild<QCheckBox *>("saveInfoCheckBox")->isChecked());
    // Counted over both starts: the missing store is reported in the log, not in a message box.
    QCOMPARE(answerer.count(), 0);
}

int main(int argc, char *argv[])
{
    // A session bus that does not exist: no Secret Service, and never the user's own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mapvale-test-bus");
    QApplication app(argc, argv);
    DialogWithoutKeyringTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DialogWithoutKeyring.moc"
