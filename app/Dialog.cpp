#include "Dialog.h"

#include "AppLog.h"
#include "AppSettings.h"
#include "CredentialStore.h"
#include "DeploymentConfig.h"
#include "UserPreferences.h"
#include "net/Connections.h"
#include "net/PasswordDigest.h"
#include "ui/AppFont.h"
#include "ui/ButtonReturnKey.h"
#include "ui/FocusOutline.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/UpdateCheck.h"
#include "ui/WebPage.h"
#include "ui/WindowPlacement.h"
#include "ui_Dialog.h"

#include <QApplication>
#include <QDateTime>
#include <QNetworkReply>
#include <QScreen>
#include <QSignalBlocker>

#include <boost/make_shared.hpp>

#include <utility>

namespace {

// One anchor in white, pointing at a page of the store's web site.
QString siteLink(const QString &path, const QString &text)
{
    return QStringLiteral("<a href=\"%1\" style=\"color: white\">%2</a>")
        .arg(DeploymentConfig::instance().siteUrl(path).toHtmlEscaped(), text.toHtmlEscaped());
}

} // namespace

Dialog::Dialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui::Dialog)
    , credentialStore(CredentialStore::createDefault())
{
    ui->setupUi(this);
    AppSettings::applyApplicationNames();

    users.append(boost::make_shared<UserDetails>());
    message = new MessageBoxes;
    connections = new Connections(users);
    connect(connections, &Connections::displayMsg, this, &Dialog::showServiceMessage);

    connect(ui->loginButton, &QPushButton::released, this, &Dialog::login);
    connect(ui->passwordEdit, &QLineEdit::returnPressed, this, &Dialog::login);
    connect(ui->cancelButton, &QPushButton::released, qApp, &QCoreApplication::quit);
    connect(ui->emailEdit, &QLineEdit::returnPressed, ui->passwordEdit,
            qOverload<>(&QWidget::setFocus));

    // The two links are reachable from the keyboard too (Tab, then Return opens
    // them), after the form's own tab order.
    for (QLabel *link : {ui->forgotPasswordLink, ui->createAccountLink}) {
        link->setTextInteractionFlags(link->textInteractionFlags() | Qt::LinksAccessibleByKeyboard);
        // Opened here, so that a box gives the address when no browser opens.
        link->setOpenExternalLinks(false);
        connect(link, &QLabel::linkActivated, this, [this](const QString &address) {
            WebPage::open(QUrl(address), *message, windowTitle());
        });
    }
    setTabOrder(ui->cancelButton, ui->forgotPasswordLink);
    setTabOrder(ui->forgotPasswordLink, ui->createAccountLink);
    // Where typing starts.
    ui->emailEdit->setFocus();
    // Return presses the focused button, and the focused control is outlined.
    ButtonReturnKey::install();
    new FocusOutline(ui->frame);

    restore();

    if (UserPreferences::automaticUpdateCheck())
        UpdateCheck::runAutomatic(*connections, *message, users, QDateTime::currentDateTimeUtc());

    const QScreen *screen = QGuiApplication::primaryScreen();
    setFontSize(screen ? screen->logicalDotsPerInch() : 96.0);
}

Dialog::~Dialog()
{
    delete ui;
    delete message;
    delete connections;
}

void Dialog::setFontSize(double dpi)
{
    Q_UNUSED(dpi) // the pixel-sized font suits the pixel-sized windows at any density
    setApplicationFont(16);
}

void Dialog::restore()
{
    ui->createAccountLink->setText(
        siteLink(QStringLiteral("users/sign_up/"), tr("Create Account")));
    ui->forgotPasswordLink->setText(
        siteLink(QStringLiteral("users/password/new/"), tr("Forgot Password")));

    AppSettings settings;
    const QVariant email = settings.value(AppSettings::Email);
    if (!email.isValid() || email.isNull())
        return;

    QString secret;
    if (credentialStore->read(&secret) == CredentialStore::Result::Ok)
        rememberedPassword = secret;
    else if (settings.contains(AppSettings::LegacyPassword))
        // Left in the plain settings by an earlier installation; moved at the next sign-in.
        rememberedPassword = settings.value(AppSettings::LegacyPassword).toString();

    ui->passwordEdit->setText(rememberedPassword);
    ui->emailEdit->setText(email.toString());
    ui->saveInfoCheckBox->setChecked(true);
}

void Dialog::login()
{
    if (signingIn)
        return;
    signingIn = true;
    ui->loginButton->setEnabled(false);
    ui->cancelButton->setEnabled(false);

    auto giveBack = [this] {
        ui->loginButton->setEnabled(true);
        ui->cancelButton->setEnabled(true);
        ui->emailEdit->setFocus();
        signingIn = false;
    };

    const QString email = ui->emailEdit->text().toLower();
    QString password = ui->passwordEdit->text();
    if (email.isEmpty() || password.isEmpty()) {
        message->showMsg(message->text(&Message::ERROR_TITLE),
                         message->text(&Message::LOGIN_FIELDS_EMPTY));
        giveBack();
        return;
    }

    // A password restored from the store and left unchanged is already a digest.
    const bool rememberedAccount =
        !rememberedPassword.isNull() && AppSettings().value(AppSettings::Email).toString() == email;
    const bool restoredUnchanged = rememberedAccount && rememberedPassword == password;
    const QStringList digests =
        restoredUnchanged
            ? QStringList {password}
            : digestsToTry(password, rememberedAccount ? rememberedPassword : QString());

    QMap<QString, QString> credentials;
    credentials.insert(QStringLiteral("email"), email);
    const bool loggedIn = signIn(credentials, digests);
    if (!loggedIn || connections->getProducts() != 0) {
        // The request that failed has logged its error; what it told is shown now,
        // in plain words too.
        showSignInMessages(!loggedIn);
        giveBack();
        // The password is what is most often wrong: ready to be typed again.
        ui->passwordEdit->setFocus();
        ui->passwordEdit->selectAll();
        return;
    }
    password = credentials.value(QStringLiteral("password")); // the digest that worked
    showSignInMessages(false); // anything told on the way, as it was told

    if (ui->saveInfoCheckBox->isChecked())
        remember(email, password);
    else
        forget();

    UserDetails &user = *users.at(0);
    user.credentials.clear();
    user.credentials.insert(QStringLiteral("email"), credentials.value(QStringLiteral("email")));
    user.credentials.insert(QStringLiteral("password"),
                            credentials.value(QStringLiteral("password")));

    mainWindow = new MainWindow(users, nullptr, {});
    // On the screen the user signed in on, wholly inside its free area; its frame
    // will be as this dialog's.
    WindowPlacement::centreOnScreen(mainWindow, screen(), WindowPlacement::frameMargins(this));
    // Shown before this dialog closes, so that the application never has no window.
    mainWindow->show();
    close();
    signingIn = false;
}

QStringList Dialog::digestsToTry(const QString &password, const QString &remembered)
{
    const QString whole = passwordDigest(password, PasswordDigestForm::WholeText);
    const QString leading = passwordDigest(password, PasswordDigestForm::LeadingBytes);
    if (leading == whole)
        return {whole};
    // The form that gave this account's remembered digest is the one its store holds.
    if (leading == remembered)
        return {leading, whole};
    return {whole, leading};
}

bool Dialog::signIn(QMap<QString, QString> &credentials, const QStringList &digests)
{
    for (int i = 0; i < digests.size(); ++i) {
        const bool lastTry = i + 1 == digests.size();
        credentials.insert(QStringLiteral("password"), digests.at(i));
        int result;
        {
            // A refusal that the other form may still turn is not shown.
            const QSignalBlocker quiet(lastTry ? nullptr : connections);
            result = connections->login(credentials);
        }
        if (result == 0)
            return true;
        if (lastTry)
            return false;
        const Connections::Failure failure = connections->lastFailure();
        if (failure.status < 400 || failure.status > 499) {
            // No answer about the password: told with the sign-in's end, as it was
            // held back.
            if (failure.shown)
                pendingMessages.append({failure.title, failure.text});
            return false;
        }
        qCInfo(lcApp) << "The store refused the password in one digest form; signing in with the "
                         "other";
    }
    return false;
}

void Dialog::showServiceMessage(const QString &title, const QString &body)
{
    // What the sign-in's requests tell waits for the sign-in's end, which knows
    // what went wrong.
    if (signingIn) {
        pendingMessages.append({title, body});
        return;
    }
    message->showPlainMsg(title, body);
}

void Dialog::showSignInMessages(bool atLogin)
{
    QString explanation;
    const int result = connections->lastFailure().code;
    // A reply without status (-99) or a network failure (the codes below 200: no
    // connection, no name, a refused certificate, a proxy) never reached the store.
    if (result == -99 || (result > 0 && result < 200))
        explanation = message->text(&Message::STORE_UNREACHABLE);
    else if (atLogin
             && (result == QNetworkReply::ContentAccessDenied
                 || result == QNetworkReply::AuthenticationRequiredError))
        explanation = message->text(&Message::PASSWORD_REFUSED);

    const QList<QPair<QString, QString>> shown = std::exchange(pendingMessages, {});
    for (int i = 0; i < shown.size(); ++i) {
        const QString body = Message::plain(shown.at(i).second);
        if (i == shown.size() - 1 && !explanation.isEmpty())
            message->showExplained(shown.at(i).first, body, explanation);
        else
            message->showMsg(shown.at(i).first, body);
    }
}

void Dialog::remember(const QString &email, const QString &passwordDigest)
{
    AppSettings settings;
    settings.setValue(AppSettings::Email, email);
    if (credentialStore->write(passwordDigest) == CredentialStore::Result::Ok)
        rememberedPassword = passwordDigest;
    else
        qCWarning(lcApp) << "No credential store: only the e-mail address is remembered; the "
                            "password will be asked for at the next start";
    // Never kept in the plain settings, whatever an earlier installation did.
    settings.remove(AppSettings::LegacyPassword);

    UserDetails &user = *users.at(0);
    if (settings.contains(AppSettings::Plotter))
        user.plotterId = settings.value(AppSettings::Plotter).toInt();
    if (settings.contains(AppSettings::DownloadPath))
        user.downloadPath = settings.value(AppSettings::DownloadPath).toString();
    if (settings.contains(AppSettings::UploadPath))
        user.uploadPath = settings.value(AppSettings::UploadPath).toString();
    settings.sync();
}

void Dialog::forget()
{
    AppSettings settings;
    settings.clear();
    settings.sync();
    credentialStore->remove();
    rememberedPassword.clear();
}
