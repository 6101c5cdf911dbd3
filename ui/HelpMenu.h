#pragma once

#include "model/UserDetails.h"

#include <QObject>
#include <QVector>

#include <memory>

class AboutDialog;
class Connections;
class MessageBoxes;
class Parser;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;

// The help and store buttons of the window's header: the help menu that opens
// under both of them ("How to Encrypt an SD Card", "About", "Check for Updates"),
// the store's web pages they lead to, the about box and the update check. The
// window keeps the buttons; the menu places itself under them as it opens.
// GUI thread only.
class HelpMenu : public QObject
{
    Q_OBJECT

public:
    struct Buttons
    {
        QToolButton *help = nullptr;
        QPushButton *store = nullptr;
    };

    // `window` parents the menu's actions; `client` and `message` are the window's
    // and must outlive the menu.
    HelpMenu(QVector<user_ptr> users, Connections &client, MessageBoxes &message, Buttons buttons,
             QWidget *window);
    ~HelpMenu() override;

    QMenu *menu() const { return m_menu.get(); }

    // Opens the menu under the buttons.
    void open();
    // The store web site's page for encrypting a card ("download/") and the store
    // itself ("store"), in the system's web browser; without one, a box gives the
    // address to copy.
    void openHelpLink();
    void openStoreLink();
    // Shows the about box without blocking; again the same box on a second call.
    void showAboutDialog();
    // Asks the update feed whether a newer version exists and says so either way.
    void checkForUpdates();

protected:
    // Places the menu as it is shown: under the store and help buttons, at the
    // store button's left edge.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    UserDetails &user() const { return *m_users.at(0); }

    QVector<user_ptr> m_users;
    Connections &m_client;
    MessageBoxes &m_message;
    Buttons m_buttons;
    // The menu has no parent; the about box reads the application information
    // once, through the parser, when it is made.
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<Parser> m_parser;
    std::unique_ptr<AboutDialog> m_aboutDialog;
};
