// Sign-in end to end: the login dialog against the stand-in services, with the
// remembered password in a real Secret Service of a private D-Bus session.

#include "FreshSettings.h"
#include "MessageBoxAnswerer.h"
#include "ServiceFixture.h"
#include "app/AppSettings.h"
#include "app/DeploymentConfig.h"
#include "app/Dialog.h"
#include "app/KeychainCredentialStore.h"
#include "net/PasswordDigest.h"
#include "ui/FocusOutline.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Each test opens a real login dialog, works its widgets by object name and then compares what the
// outside world saw: the message boxes, the requests the services logged, the settings and the
// credential store. init() puts those four back to a known state before every test and every data
// row, so a test may count boxes and requests from zero.
class DialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void emptyFields_data();
    void emptyFields();
    void failedSignInGivesButtonsBack();
    void signInAnswered401ShowsTheBox_data();
    void signInAnswered401ShowsTheBox();
    void signInRemembered();
    void nonAsciiPassword_data();
    void nonAsciiPassword();
    void nonAsciiPasswordFormIsRemembered_data();
    void nonAsciiPasswordFormIsRemembered();
    void mainWindowOpensInsideTheScreen();
    void restoredDigestIsSentUnchanged();
    void changedFieldIsDigestedAgain_data();
    void changedFieldIsDigestedAgain();
    void signInWithoutRememberForgetsEverything();
    void rememberLoadsSavedPlotterAndFolders();
    void legacyPasswordMovesToCredentialStore();
    void returnKeys();
    void returnPressesTheFocusedButton();
    void storeNotReachedSaysSo_data();
    void storeNotReachedSaysSo();
    void linkWithoutBrowserGivesTheAddress();
    void returnKeyDuringSignInDoesNotSignInTwice();
    void automaticUpdateCheckOncePerDay();

private:
    std::unique_ptr<Dialog> openDialog();
    // The result is null when no child has that type and name, and the callers use it straight
    // away, so the names here have to match the object names in the dialog. The pointer belongs to
    // the dialog.
    template<class T>
    T *child(const char *name) const
    {
        return dialog->findChild<T *>(QLatin1String(name));
    }
    void fill(const QString &email, const QString &password, bool remember);
    // The password field of every "Login" request the services received, oldest first.
    QStringList sentPasswords() const;
    void rememberInStores(const QString &email, const QString &digest);
    QStringList settingsKeys() const;
    QString storedSecret() const;

    ServiceFixture services;
    QTemporaryDir runDir;
    std::unique_ptr<MessageBoxAnswerer> answerer;
    std::unique_ptr<Dialog> dialog;
    const QString ownerDigest = passwordDigest(ServiceFixture::ownerPassword);
};

namespace {

// Two accounts with a password outside ASCII: the store of one holds the digest
// of the whole UTF-8 text, the other's the digest of its leading bytes (as many as
// the text has UTF-16 code units), as stores that took it from earlier releases do.
const QString NonAsciiPassword = QStringLiteral("Fj\u00f6rd-\u00c5nger-5");
// The password has 13 UTF-16 code units but 15 UTF-8 bytes, because two of its letters take two
// bytes each. The code-unit count therefore falls two bytes short, and the two digest forms
// differ. With an ASCII password the counts agree and the forms are the same.
const QString WholeTextAccount = QStringLiteral("whole.text@demo.quillfin.example");
const QString LeadingBytesAccount = QStringLiteral("leading.bytes@demo.quillfin.example");

QJsonObject account(const QString &email, PasswordDigestForm form)
{
    return {{"email", email},
            {"password_digest", passwordDigest(NonAsciiPassword, form)},
            {"distributor", false},
            {"purchases", QJsonArray {QJsonObject {{"product_id", 101},
                                                   {"purchase_date", "2025-04-12T09:30:00Z"},
                                                   {"expiration", "2027-04-12T00:00:00Z"}}}}};
}

} // namespace

void DialogTest::initTestCase()
{
    // Names the resource files explicitly, since the linker may leave their own registration out
    // when they come from a static library.
    Q_INIT_RESOURCE(resources);
    Q_INIT_RESOURCE(images);
    QStandardPaths::setTestModeEnabled(true);
    ServiceFixture::Options options;
    options.extraAccounts = {account(WholeTextAccount, PasswordDigestForm::WholeText),
                             account(LeadingBytesAccount, PasswordDigestForm::LeadingBytes)};
    QVERIFY(services.start(options));
    QVERIFY(runDir.isValid());

    // The application reaches the services as a deployment would: the access-point
    // files in its current folder, and a deployment configuration naming the feed.
    QFile builtIn(QString::fromLatin1(DeploymentConfig::BuiltInPath));
    QVERIFY(builtIn.open(QIODevice::ReadOnly));
    QString ini = QString::fromUtf8(builtIn.readAll());
    // Under (?m) the ^ and $ match at line ends, so the feed_url line is replaced and the rest
    // stays as built in. Text without such a line would pass through unchanged, leaving the feed
    // address as it was.
    ini.replace(QRegularExpression(QStringLiteral("(?m)^feed_url=.*$")),
                QStringLiteral("feed_url=%1/versions.xml").arg(services.baseUrl()));
    QFile copy(runDir.filePath(QStringLiteral("deployment.ini")));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(ini.toUtf8());
    copy.close();
    QString error;
    QVERIFY2(DeploymentConfig::useFile(copy.fileName(), &error), qPrintable(error));
    QVERIFY(services.writeAccessPointFiles(runDir.path()));
    // The current folder belongs to the whole process, so it stays set for all the tests. It has
    // to be set before the first dialog opens, because the access-point files are looked up there.
    QVERIFY(QDir::setCurrent(runDir.path()));
}

void DialogTest::init()
{
    // Today's check is done; the test of the automatic check removes this.
    resetSettingsWithUpdateCheckDone();
    // The credential store is separate from the settings and outlives a test, so it is emptied on
    // its own. There may be nothing to remove, hence no check of the result.
    KeychainCredentialStore().remove();
    QVERIFY(services.clearRequestLog());
    // Has to exist before a dialog is opened, as opening one can already raise a box (see
    // automaticUpdateCheckOncePerDay()).
    answerer = std::make_unique<MessageBoxAnswerer>();
}

void DialogTest::cleanup()
{
    // The main window is deleted here by hand, and first, while the dialog can still hand out the
    // pointer. With no sign-in the pointer is null, and deleting null does nothing.
    if (dialog)
        delete dialog->createdMainWindow();
    dialog.reset();
    // Goes after the dialog, so that a box raised while the dialog closes would still find it.
    answerer.reset();
    // A fault armed for several requests, such as the five in storeNotReachedSaysSo_data(), may
    // not be used up and would otherwise hit the next test.
    services.clearFaults();
}

std::unique_ptr<Dialog> DialogTest::openDialog()
{
    auto opened = std::make_unique<Dialog>();
    opened->show();
    // QVERIFY cannot be used here, because it returns without a value; a warning is logged and the
    // test's own checks decide.
    if (!QTest::qWaitForWindowExposed(opened.get()))
        qWarning("The dialog was not exposed");
    return opened;
}

void DialogTest::fill(const QString &email, const QString &password, bool remember)
{
    child<QLineEdit>("emailEdit")->setText(email);
    child<QLineEdit>("passwordEdit")->setText(password);
    child<QCheckBox>("saveInfoCheckBox")->setChecked(remember);
}

QStringList DialogTest::sentPasswords() const
{
    QStringList passwords;
    for (const QJsonValue &entry : services.requestLog()) {
        const QJsonObject request = entry.toObject();
        // The path's end is compared, so the prefix before /Login does not matter. A Login request
        // without a password still adds an empty entry, which keeps the size of the list equal to
        // the number of sign-in requests.
        if (request.value(QStringLiteral("path")).toString().endsWith(QLatin1String("/Login")))
            passwords << request.value(QStringLiteral("body"))
                             .toObject()
                             .value(QStringLiteral("password"))
                             .toString();
    }
    return passwords;
}

void DialogTest::rememberInStores(const QString &email, const QString &digest)
{
    AppSettings settings;
    settings.setValue(AppSettings::Email, email);
    settings.sync();
    // A failure here ends this helper but not the calling test, though the test is still marked as
    // failed.
    QCOMPARE(KeychainCredentialStore().write(digest), CredentialStore::Result::Ok);
}

QStringList DialogTest::settingsKeys() const
{
    QSettings settings;
    // Without this, allKeys() would also list keys from the organisation-wide and system-wide
    // places QSettings falls back to.
    settings.setFallbacksEnabled(false);
    QStringList keys = settings.allKeys();
    keys.sort();
    return keys;
}

QString DialogTest::storedSecret() const
{
    QString secret;
    // A missing entry reads as a null string, which lets tests compare with QString() for nothing
    // stored.
    if (KeychainCredentialStore().read(&secret) != CredentialStore::Result::Ok)
        return QString();
    return secret;
}

void DialogTest::form()
{
    dialog = openDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Mapvale™ - Login"));
    QCOMPARE(dialog->size(), QSize(588, 327));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QCOMPARE(child<QLineEdit>("passwordEdit")->echoMode(), QLineEdit::Password);
    // With auto-default on, Return in a field could press a button; returnKeys() expects it to
    // move the focus or sign in.
    QVERIFY(!child<QPushButton>("loginButton")->autoDefault());
    QVERIFY(!child<QPushButton>("cancelButton")->autoDefault());
    QCOMPARE(QApplication::font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(QApplication::font().pixelSize(), 16);
    // Also in the widgets the dialog's style sheet had already polished.
    QCOMPARE(child<QLabel>("emailLabel")->font().pixelSize(), 16);
    QCOMPARE(child<QLabel>("emailLabel")->font().family(), QStringLiteral("Segoe UI"));

    // Tab order.
    QStringList chain;
    QWidget *widget = child<QLineEdit>("emailEdit");
    // Five steps cover the five widgets expected below. The chain also holds labels and other
    // widgets without a focus policy, which the inner loop skips; it is a ring, so that loop ends
    // at the latest at a field already seen.
    for (int i = 0; i < 5; ++i, widget = widget->nextInFocusChain()) {
        while (widget->focusPolicy() == Qt::NoFocus)
            widget = widget->nextInFocusChain();
        chain << widget->objectName();
    }
    QCOMPARE(chain, (QStringList {"emailEdit", "passwordEdit", "saveInfoCheckBox", "loginButton",
                                  "cancelButton"}));

    // The two links open pages of the store's web site.
    const DeploymentConfig &config = DeploymentConfig::instance();
    // The expected addresses are built with siteUrl(), so the checks hold for whatever site the
    // configuration names.
    auto *create = child<QLabel>("createAccountLink");
    QCOMPARE(create->text(), QStringLiteral("<a href=\"%1\" style=\"color: white\">Create "
                                            "Account</a>")
                                 .arg(config.siteUrl(QStringLiteral("users/sign_up/"))));
    auto *forgot = child<QLabel>("forgotPasswordLink");
    QVERIFY(forgot->text().contains(config.siteUrl(QStringLiteral("users/password/new/"))));
    QVERIFY(forgot->text().contains(QLatin1String(">Forgot Password</a>")));

    // Nothing remembered: empty fields.
    QCOMPARE(child<QLineEdit>("emailEdit")->text(), QString());
    QCOMPARE(child<QLineEdit>("passwordEdit")->text(), QString());
    QVERIFY(!child<QCheckBox>("saveInfoCheckBox")->isChecked());
}

void DialogTest::emptyFields_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::newRow("both") << ""
                          << "";
    QTest::newRow("no password") << ServiceFixture::ownerEmail << "";
    QTest::newRow("no e-mail") << "" << ServiceFixture::ownerPassword;
}

void DialogTest::emptyFields()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    dialog = openDialog();
    fill(email, password, true);
    // The focus starts on the button, so the check below shows that the dialog moved it to the
    // address field, which it does even when the password alone is missing.
    child<QPushButton>("loginButton")->setFocus();
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Error"));
    QCOMPARE(answerer->last().text, QStringLiteral("Login fields cannot be empty!"));
    QVERIFY(child<QPushButton>("loginButton")->isEnabled());
    QVERIFY(child<QPushButton>("cancelButton")->isEnabled());
    QCOMPARE(dialog->focusWidget(), child<QLineEdit>("emailEdit"));
    QVERIFY(sentPasswords().isEmpty());
    QVERIFY(!dialog->createdMainWindow());
}

void DialogTest::failedSignInGivesButtonsBack()
{
    dialog = openDialog();
    fill(ServiceFixture::ownerEmail, QStringLiteral("not the password"), true);
    // The click returns when the sign-in is over, because the dialog runs the event loop while it
    // waits for the answer. That is why the results here and in the other tests are checked
    // without waiting; returnKeyDuringSignInDoesNotSignInTwice() relies on the same thing.
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    QCOMPARE(sentPasswords(), QStringList {passwordDigest(QStringLiteral("not the password"))});
    // The client tells why, once.
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Forbidden"));
    QCOMPARE(answerer->last().text,
             QStringLiteral("Error 403: Invalid e-mail address or password"));
    // Under the store's words, the same in plain words, and where to reset it.
    QCOMPARE(answerer->last().informativeText,
             QStringLiteral("The chart store did not accept this e-mail address and password. "
                            "Check both and sign in again. To set a new password, click "
                            "\"Forgot Password\" in this window."));
    QVERIFY(!dialog->createdMainWindow());
    QVERIFY(dialog->isVisible());
    QVERIFY(child<QPushButton>("loginButton")->isEnabled());
    QVERIFY(child<QPushButton>("cancelButton")->isEnabled());
    // The password is ready to be typed again.
    auto *password = child<QLineEdit>("passwordEdit");
    QCOMPARE(dialog->focusWidget(), password);
    // Selected text is replaced by the first key typed, so the user need not clear the field.
    QCOMPARE(password->selectedText(), QStringLiteral("not the password"));
    // lastCheck comes from init(). Although Remember Me was ticked, a refused sign-in adds neither
    // the address nor the digest.
    QCOMPARE(settingsKeys(), QStringList {"lastCheck"});
    QCOMPARE(storedSecret(), QString());
}

void DialogTest::signInAnswered401ShowsTheBox_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("explanation"); // the plain line under the store's words
    QTest::newRow("sign-in") << "^/apis/Login$"
                             << "The chart store did not accept this e-mail address and "
                                "password. Check both and sign in again. To set a new password, "
                                "click \"Forgot Password\" in this window.";
    // Here Login succeeds and a later request of the same sign-in is refused. The user's password
    // is not in doubt, so the plain line stays empty, and no main window opens.
    QTest::newRow("product list during the sign-in") << "^/apis/GetProducts.json$"
                                                     << "";
}

void DialogTest::signInAnswered401ShowsTheBox()
{
    // Nothing is stored to sign in again with yet: the user hears of the 401 as of
    // any other refusal.
    QFETCH(QString, path);
    QFETCH(QString, explanation);
    QVERIFY(services.armFault(
        {{"path", path}, {"kind", "status"}, {"status", 401}, {"message", "Wrong password"}}));
    dialog = openDialog();
    fill(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword, false);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("Unauthorized"));
    QCOMPARE(answerer->last().text, QStringLiteral("Error 401: Wrong password"));
    QCOMPARE(answerer->last().informativeText, explanation);
    QVERIFY(!dialog->createdMainWindow());
    QVERIFY(child<QPushButton>("loginButton")->isEnabled());
    QVERIFY(child<QPushButton>("cancelButton")->isEnabled());
    QCOMPARE(sentPasswords().size(), 1); // no second sign-in with empty credentials
}

void DialogTest::signInRemembered()
{
    dialog = openDialog();
    // The address is typed in mixed case; the request and the settings below must hold it in lower
    // case.
    fill(QStringLiteral("Owner@Demo.Quillfin.EXAMPLE"), ServiceFixture::ownerPassword, true);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    QCOMPARE(answerer->count(), 0);
    // The dialog hides after a successful sign-in but stays alive, so it can still give the
    // pointer to the window it made.
    MainWindow *window = dialog->createdMainWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(window->selectableEntries().size(), 6); // the demo owner's products

    QCOMPARE(sentPasswords(), QStringList {ownerDigest});
    const QJsonArray log = services.requestLog();
    for (const QJsonValue &entry : log) {
        const QJsonObject request = entry.toObject();
        if (request.value("path").toString().endsWith(QLatin1String("/Login")))
            QCOMPARE(request.value("body").toObject().value("email").toString(),
                     ServiceFixture::ownerEmail);
    }

    // The e-mail address in the settings, the digest in the credential store only.
    QCOMPARE(settingsKeys(), (QStringList {"email", "lastCheck"}));
    QCOMPARE(AppSettings().value(AppSettings::Email).toString(), ServiceFixture::ownerEmail);
    QCOMPARE(storedSecret(), ownerDigest);
}

void DialogTest::nonAsciiPassword_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QJsonObject>("fault"); // on the sign-in; empty: none
    QTest::addColumn<QStringList>("sent"); // the forms of the digests sent, in order
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("shown");

    // Rows name the digest forms as whole and leading; nonAsciiPassword() turns them into digests
    // of the typed password.
    const QString refused = QStringLiteral("Error 403: Invalid e-mail address or password");
    QTest::newRow("store holds the whole-text digest: one request")
        << WholeTextAccount << NonAsciiPassword << QJsonObject() << QStringList {"whole"} << true
        << QStringList();
    // The whole-text form goes first. A refusal for a password outside ASCII leads to one more
    // try, and since that works the first refusal is not shown.
    QTest::newRow("store holds the leading-bytes digest: refused, then the other form")
        << LeadingBytesAccount << NonAsciiPassword << QJsonObject()
        << QStringList {"whole", "leading"} << true << QStringList();
    QTest::newRow("wrong password: both forms, one refusal shown")
        << LeadingBytesAccount << QStringLiteral("Fj\u00f6rd-\u00c5nger-6") << QJsonObject()
        << QStringList {"whole", "leading"} << false << QStringList {refused};
    // The accents are gone, so bytes and code units agree: 13 of each. The second form would be
    // the same digest, and sending it again would change nothing.
    QTest::newRow("ASCII password refused: one request")
        << WholeTextAccount << QStringLiteral("Fjord-Anger-5") << QJsonObject()
        << QStringList {"whole"} << false << QStringList {refused};
    // No answer about the password: the other form would not fare better.
    QTest::newRow("server error: no second form")
        << LeadingBytesAccount << NonAsciiPassword
        << QJsonObject {{"kind", "status"}, {"status", 500}, {"message", "Store closed"}}
        << QStringList {"whole"} << false << QStringList {"Error 500: Store closed"};
}

void DialogTest::nonAsciiPassword()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QJsonObject, fault);
    QFETCH(QStringList, sent);
    QFETCH(bool, signedIn);
    QFETCH(QStringList, shown);
    if (!fault.isEmpty()) {
        // The rows give the kind of fault without a path; it is added here, so the fault strikes
        // the sign-in and no other request.
        fault.insert("path", "^/apis/Login$");
        QVERIFY(services.armFault(fault));
    }

    dialog = openDialog();
    fill(email, password, true);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    QStringList expected;
    for (const QString &form : sent)
        expected << passwordDigest(password, form == "whole" ? PasswordDigestForm::WholeText
                                                             : PasswordDigestForm::LeadingBytes);
    QCOMPARE(sentPasswords(), expected);
    QCOMPARE(dialog->createdMainWindow() != nullptr, signedIn);
    QStringList texts;
    // All the boxes are collected, so a refusal shown for the first form as well would make the
    // lists differ.
    for (const MessageBoxAnswerer::Box &box : answerer->boxes())
        texts << box.text;
    QCOMPARE(texts, shown);
    // What is remembered is the digest that worked.
    QCOMPARE(storedSecret(), signedIn ? expected.last() : QString());
    if (!signedIn) {
        QVERIFY(child<QPushButton>("loginButton")->isEnabled());
        QVERIFY(child<QPushButton>("cancelButton")->isEnabled());
    }
}

void DialogTest::nonAsciiPasswordFormIsRemembered_data()
{
    QTest::addColumn<bool>("typedAgain"); // the restored digest replaced by the password
    QTest::newRow("restored digest left as it is") << false;
    QTest::newRow("password typed again") << true;
}

// Once the leading-bytes form has worked for an account, its next sign-in sends
// that form first: one request.
void DialogTest::nonAsciiPasswordFormIsRemembered()
{
    QFETCH(bool, typedAgain);
    const QString leading = passwordDigest(NonAsciiPassword, PasswordDigestForm::LeadingBytes);
    dialog = openDialog();
    fill(LeadingBytesAccount, NonAsciiPassword, true);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);
    QVERIFY(dialog->createdMainWindow());
    QCOMPARE(storedSecret(), leading);
    // Window, dialog and log are cleared by hand to play a restart of the application. The
    // settings and the credential store stay, as they would on the user's computer.
    delete dialog->createdMainWindow();
    dialog.reset();
    QVERIFY(services.clearRequestLog());

    dialog = openDialog();
    QCOMPARE(child<QLineEdit>("emailEdit")->text(), LeadingBytesAccount);
    // With the field untouched it holds the restored digest; typed again, it holds the plain
    // password, and the dialog has to pick the leading-bytes form from what it remembered.
    if (typedAgain)
        child<QLineEdit>("passwordEdit")->setText(NonAsciiPassword);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    QCOMPARE(sentPasswords(), QStringList {leading});
    QVERIFY(dialog->createdMainWindow());
    QCOMPARE(answerer->count(), 0);
    QCOMPARE(storedSecret(), leading);
}

void DialogTest::mainWindowOpensInsideTheScreen()
{
    dialog = openDialog();
    fill(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword, false);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);
    MainWindow *window = dialog->createdMainWindow();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The offscreen screen (800 x 600) is narrower than the window: it starts at
    // the left edge, and is centred from top to bottom.
    const QRect available = dialog->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    // The checks below mean something when the window fits in height but not in width, so another
    // screen size is reported as such.
    QVERIFY2(available.height() >= frame.height() && available.width() < frame.width(),
             "the screen is not the one this test expects");
    QCOMPARE(frame.left(), available.left());
    QVERIFY(frame.top() >= available.top());
    QVERIFY(frame.bottom() <= available.bottom());
    // The free height may be odd, so the gaps may differ by one pixel: with 600 pixels and a frame
    // of 501, 99 are left, 49 above and 50 below.
    QVERIFY(qAbs((frame.top() - available.top()) - (available.bottom() - frame.bottom())) <= 1);
}

void DialogTest::restoredDigestIsSentUnchanged()
{
    rememberInStores(ServiceFixture::ownerEmail, ownerDigest);
    dialog = openDialog();
    QCOMPARE(child<QLineEdit>("emailEdit")->text(), ServiceFixture::ownerEmail);
    // The field holds the digest itself, not the password, which nothing has stored. The dialog
    // must recognise it and send it as it is, since a digest of the digest is not what the store
    // holds.
    QCOMPARE(child<QLineEdit>("passwordEdit")->text(), ownerDigest);
    QVERIFY(child<QCheckBox>("saveInfoCheckBox")->isChecked());

    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);
    QCOMPARE(sentPasswords(), QStringList {ownerDigest});
    QVERIFY(dialog->createdMainWindow());
    QCOMPARE(storedSecret(), ownerDigest);
}

void DialogTest::changedFieldIsDigestedAgain_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password"); // empty: leave the restored digest
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("password typed again")
        << ServiceFixture::ownerEmail << ServiceFixture::ownerPassword << true;
    // The restored digest belongs to the remembered address. With another address it counts as
    // typed text, is digested once more and is refused.
    QTest::newRow("other e-mail address") << ServiceFixture::distributorEmail << QString() << false;
    QTest::newRow("same address in capitals")
        << ServiceFixture::ownerEmail.toUpper() << QString() << true;
}

void DialogTest::changedFieldIsDigestedAgain()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, signedIn);
    rememberInStores(ServiceFixture::ownerEmail, ownerDigest);
    dialog = openDialog();
    child<QLineEdit>("emailEdit")->setText(email);
    if (!password.isEmpty())
        child<QLineEdit>("passwordEdit")->setText(password);
    // Read before the click, because the expected request depends on what the field holds: the
    // plain password or the restored digest.
    const QString typed = child<QLineEdit>("passwordEdit")->text();
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    // An address that is the remembered one in lower case still counts as unchanged.
    const bool unchanged = email.toLower() == ServiceFixture::ownerEmail && password.isEmpty();
    QCOMPARE(sentPasswords(), QStringList {unchanged ? ownerDigest : passwordDigest(typed)});
    QCOMPARE(dialog->createdMainWindow() != nullptr, signedIn);
}

void DialogTest::signInWithoutRememberForgetsEverything()
{
    rememberInStores(ServiceFixture::ownerEmail, ownerDigest);
    {
        AppSettings settings;
        settings.setValue(AppSettings::Plotter, 12);
        settings.setValue(AppSettings::DownloadPath, QStringLiteral("/media/card"));
        settings.setValue(AppSettings::UploadPath, QStringLiteral("/srv/products"));
        settings.setValue(AppSettings::LegacyPassword, ownerDigest);
        settings.sync();
    }
    dialog = openDialog();
    // rememberInStores() makes the dialog open with the box ticked, so it is cleared here; the
    // restored digest still signs in.
    child<QCheckBox>("saveInfoCheckBox")->setChecked(false);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    MainWindow *window = dialog->createdMainWindow();
    QVERIFY(window);
    // Even lastCheck from init() is gone, so the next start checks for updates again.
    QCOMPARE(settingsKeys(), QStringList());
    QCOMPARE(storedSecret(), QString());
    // Nothing was loaded: no plotter chosen.
    QCOMPARE(window->findChild<QComboBox *>("comboBoxPlotters")->currentIndex(), 0);
}

void DialogTest::rememberLoadsSavedPlotterAndFolders()
{
    rememberInStores(ServiceFixture::ownerEmail, ownerDigest);
    {
        AppSettings settings;
        settings.setValue(AppSettings::Plotter, 12);
        settings.setValue(AppSettings::DownloadPath, QStringLiteral("/media/card"));
        settings.sync();
    }
    dialog = openDialog();
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);
    MainWindow *window = dialog->createdMainWindow();
    QVERIFY(window);
    QCOMPARE(window->findChild<QComboBox *>("comboBoxPlotters")->currentText(),
             QStringLiteral("Quillfin Helix 9"));
    QCOMPARE(window->currentMediaLayout(), 2);
    AppSettings settings;
    QCOMPARE(settings.value(AppSettings::DownloadPath).toString(), QStringLiteral("/media/card"));
    // No upload folder was saved, and the sign-in must not create an entry for it.
    QVERIFY(!settings.contains(AppSettings::UploadPath));
}

void DialogTest::legacyPasswordMovesToCredentialStore()
{
    {
        AppSettings settings;
        settings.setValue(AppSettings::Email, ServiceFixture::ownerEmail);
        settings.setValue(AppSettings::LegacyPassword, ownerDigest);
        settings.sync();
    }
    dialog = openDialog();
    QCOMPARE(child<QLineEdit>("passwordEdit")->text(), ownerDigest);
    QVERIFY(child<QCheckBox>("saveInfoCheckBox")->isChecked());
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);

    QVERIFY(dialog->createdMainWindow());
    QCOMPARE(sentPasswords(), QStringList {ownerDigest});
    QCOMPARE(storedSecret(), ownerDigest);
    // The old password key is gone from the settings, after the digest has been found in the
    // credential store just above.
    QCOMPARE(settingsKeys(), (QStringList {"email", "lastCheck"}));
}

void DialogTest::returnKeys()
{
    dialog = openDialog();
    auto *email = child<QLineEdit>("emailEdit");
    auto *password = child<QLineEdit>("passwordEdit");
    email->setFocus();
    QTest::keyClicks(email, ServiceFixture::ownerEmail);
    QTest::keyClick(email, Qt::Key_Return);
    QCOMPARE(dialog->focusWidget(), password);
    QVERIFY(!dialog->createdMainWindow());
    QTest::keyClicks(password, ServiceFixture::ownerPassword);
    QTest::keyClick(password, Qt::Key_Return);
    QVERIFY(dialog->createdMainWindow());
    QCOMPARE(sentPasswords(), QStringList {ownerDigest});
}

void DialogTest::returnPressesTheFocusedButton()
{
    // Tab to "Sign In" and Return presses it, as Space does (the buttons are not
    // auto-default); the outline shows where the focus is.
    dialog = openDialog();
    fill(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword, false);
    auto *login = child<QPushButton>("loginButton");
    QSignalSpy released(login, &QPushButton::released);
    login->setFocus(Qt::TabFocusReason);
    QCOMPARE(dialog->focusWidget(), login);
    auto *outline = dialog->findChild<FocusOutline *>();
    QVERIFY(outline);
    QCOMPARE(outline->target(), login);
    QVERIFY(outline->isVisible());
    // The outline is positioned in its parent's coordinates, so the button's corner is mapped
    // there before the two rectangles are compared.
    QVERIFY(outline->geometry().contains(
        QRect(login->mapTo(outline->parentWidget(), QPoint(0, 0)), login->size())));

    QTest::keyClick(login, Qt::Key_Return);
    // The release can come later, from the event loop, so the count is polled instead of read
    // once.
    QTRY_COMPARE(released.count(), 1);
    QVERIFY(dialog->createdMainWindow());
}

void DialogTest::storeNotReachedSaysSo_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("explanation");
    const QString notReached =
        QStringLiteral("The chart store could not be reached. Check the Internet connection.");
    // The enumerator has the value 2, so the text is "Error 2: Error Logging In". With five closes
    // armed, a request sent again after the first is closed as well.
    QTest::newRow("connection closed")
        << QJsonObject {{"path", "^/apis/Login$"}, {"kind", "close"}, {"count", 5}}
        << QStringLiteral("Error %1: Error Logging In").arg(QNetworkReply::RemoteHostClosedError)
        << notReached;
    // The fault carries no message, so the box falls back to the general words after the status
    // number. The store did answer, so the line about the Internet connection stays away.
    QTest::newRow("server error: the store was reached")
        << QJsonObject {{"path", "^/apis/Login$"}, {"kind", "status"}, {"status", 500}}
        << QStringLiteral("Error 500: Error Logging In") << QString();
}

void DialogTest::storeNotReachedSaysSo()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, text);
    QFETCH(QString, explanation);
    QVERIFY(services.armFault(fault));
    dialog = openDialog();
    fill(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword, false);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().text, text);
    QCOMPARE(answerer->last().informativeText, explanation);
    QVERIFY(!dialog->createdMainWindow());
}

void DialogTest::linkWithoutBrowserGivesTheAddress()
{
    // The test platform has no web browser: the box gives the address to copy.
    dialog = openDialog();
    auto *forgot = child<QLabel>("forgotPasswordLink");
    const QString address =
        DeploymentConfig::instance().siteUrl(QStringLiteral("users/password/new/"));
    emit forgot->linkActivated(address);
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().text,
             QStringLiteral("The web browser could not be opened. Copy this address into your "
                            "browser:\n\n")
                 + address);
    // The address can be selected for copying, and plain text keeps it from being read as markup.
    QVERIFY(answerer->last().selectable);
    QVERIFY(!answerer->last().richText);
}

void DialogTest::returnKeyDuringSignInDoesNotSignInTwice()
{
    // The answer is held back for one second before it is sent. The timer below fires after 300
    // milliseconds, well inside that time, while the click is still waiting in its event loop.
    QVERIFY(services.armFault(QJsonObject {
        {"path", "/apis/Login$"}, {"kind", "stall"}, {"seconds", 1}, {"where", "before"}}));
    dialog = openDialog();
    fill(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword, false);
    auto *password = child<QLineEdit>("passwordEdit");
    bool pressed = false;
    QTimer::singleShot(300, password, [&] {
        QTest::keyClick(password, Qt::Key_Return);
        pressed = true;
    });
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);
    // The flag can be true here only because the timer fired before the click returned; without
    // it, a single request would prove nothing.
    QVERIFY(pressed);
    QVERIFY(dialog->createdMainWindow());
    QCOMPARE(sentPasswords().size(), 1);
}

void DialogTest::automaticUpdateCheckOncePerDay()
{
    {
        AppSettings settings;
        settings.remove(AppSettings::LastCheck);
        settings.sync();
    }
    // Qt::ISODate text holds whole seconds, so the stored time can lie before the moment it was
    // taken: 12:00:05.700 is stored as 12:00:05. Starting one second earlier, at 12:00:04.700,
    // keeps the comparison below true.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    dialog = openDialog();
    // The demo feed publishes 2.431, newer than this build's 2.430.
    QCOMPARE(answerer->count(), 1);
    QCOMPARE(answerer->last().title, QStringLiteral("App Version"));
    QVERIFY(answerer->last().richText);
    QVERIFY(answerer->last().text.contains(QLatin1String("Latest Version: 2.431")));
    const QDateTime stored =
        QDateTime::fromString(AppSettings().value(AppSettings::LastCheck).toString(), Qt::ISODate);
    QVERIFY(stored.isValid());
    QVERIFY(stored >= before);

    // Once a day: a second start the same day stays quiet.
    dialog.reset();
    dialog = openDialog();
    QCOMPARE(answerer->count(), 1);

    // Signing in without "Remember Me" forgets the check too.
    fill(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword, false);
    QTest::mouseClick(child<QPushButton>("loginButton"), Qt::LeftButton);
    QVERIFY(dialog->createdMainWindow());
    delete dialog->createdMainWindow();
    dialog.reset();
    dialog = openDialog();
    // The sign-in has removed the time of the last check, so this third start asks again. The
    // count goes from 1 to 2 and stands for all the starts in this test.
    QCOMPARE(answerer->count(), 2);
}

// Widgets, fonts and screens need a QApplication, which this macro creates because QtWidgets is in
// use.
QTEST_MAIN(DialogTest)
#include "tst_Dialog.moc"
