#pragma once

#include "model/UserDetails.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class Connections;
class CredentialStore;
class MainWindow;
class MessageBoxes;

namespace Ui {
class Dialog;
}

// The sign-in window, the first the application shows. It builds the signed-in
// user's record, restores the remembered e-mail address and password, runs the
// once-a-day update check, and on "Sign In" logs in, loads the purchased products,
// remembers or forgets the credentials and opens the main window.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~Dialog() override;

    // The main window of a successful sign-in, or null; the dialog does not own it.
    MainWindow *createdMainWindow() const { return mainWindow; }

public slots:
    void login();
    void setFontSize(double dpi);

private:
    // A box a request asks for: shown at once, or, during a sign-in, kept for
    // showSignInMessages().
    void showServiceMessage(const QString &title, const QString &body);
    // Shows what the sign-in's requests told, the last box with a plain line on
    // what went wrong (the store not reached; the password refused when `atLogin`).
    void showSignInMessages(bool atLogin);
    void restore();
    // The digests of a typed password, in the order to try them: one for ASCII
    // text; otherwise the whole-text form first, unless the other form gives the
    // account's `remembered` digest.
    static QStringList digestsToTry(const QString &password, const QString &remembered);
    // Signs in with each digest in turn while the store refuses (a 4xx answer);
    // `credentials` then holds the digest tried last. Only the last refusal is shown.
    bool signIn(QMap<QString, QString> &credentials, const QStringList &digests);
    void remember(const QString &email, const QString &passwordDigest);
    void forget();

    Ui::Dialog *ui;
    MessageBoxes *message = nullptr;
    Connections *connections = nullptr;
    MainWindow *mainWindow = nullptr;
    QVector<user_ptr> users;

    std::unique_ptr<CredentialStore> credentialStore;
    // The remembered password (digest form) as restored at start; null when none.
    QString rememberedPassword;
    // Set while a sign-in waits for the services, so that a second one cannot start.
    bool signingIn = false;
    QList<QPair<QString, QString>> pendingMessages; // told during the sign-in
};
