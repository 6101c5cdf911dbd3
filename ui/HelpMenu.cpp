/*
 * Builds the help menu, hangs it on the help button and carries out its entries. The actions lead
 * to the web page, about box and update check methods, while the store page is opened by a direct
 * call. An event filter on the menu corrects its position each time it is shown.
 */
#include "HelpMenu.h"

#include "AboutDialog.h"
#include "MessageBoxes.h"
#include "UpdateCheck.h"
#include "WebPage.h"
#include "app/DeploymentConfig.h"
#include "model/Parser.h"
#include "net/Connections.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

// The menu is part of the window: its texts keep the window's translation context.
HelpMenu::HelpMenu(QVector<user_ptr> users, Connections &client, MessageBoxes &message,
                   Buttons buttons, QWidget *window)
    : m_users(std::move(users))
    , m_client(client)
    , m_message(message)
    , m_buttons(buttons)
    , m_menu(std::make_unique<QMenu>(QCoreApplication::translate("MainWindow", "Help Menu")))
    , m_parser(std::make_unique<Parser>(m_users))
    , m_aboutDialog(std::make_unique<AboutDialog>(m_parser.get()))
{
    m_menu->setStyleSheet(QStringLiteral(
        "QMenu{background-color:rgb(87,90,92);border: 1px solid rgb(148,148,151);color:white; "
        "font: 15px;font-family: Segoe UI;padding:10px;}"
        "QMenu::item:selected{background-color:rgb(63,64,66);}"));
    // The window owns the three actions, as adding an action to a menu does not pass ownership.
    auto *encryptHelp =
        new QAction(QCoreApplication::translate("MainWindow", "How to Encrypt an SD Card"), window);
    auto *about = new QAction(QCoreApplication::translate("MainWindow", "About"), window);
    auto *checkUpdates =
        new QAction(QCoreApplication::translate("MainWindow", "Check for Updates"), window);
    connect(encryptHelp, &QAction::triggered, this, &HelpMenu::openHelpLink);
    connect(about, &QAction::triggered, this, &HelpMenu::showAboutDialog);
    connect(checkUpdates, &QAction::triggered, this, &HelpMenu::checkForUpdates);
    m_menu->addAction(encryptHelp);
    m_menu->addSeparator();
    m_menu->addAction(about);
    m_menu->addSeparator();
    m_menu->addAction(checkUpdates);
    // The button does not take ownership either; m_menu keeps the menu alive. eventFilter() relies
    // on this link to recognise it.
    m_buttons.help->setMenu(m_menu.get());
    // The widths are read once, here: buttons of 60 and 80 give a menu of 140.
    m_menu->setFixedWidth(m_buttons.help->width() + m_buttons.store->width());
    m_menu->installEventFilter(this);
}

// Defined here because the header only declares the types that the unique_ptr members delete.
HelpMenu::~HelpMenu() = default;

void HelpMenu::open()
{
    // showMenu() returns once the menu has been closed.
    m_buttons.help->showMenu();
}

void HelpMenu::openHelpLink()
{
    // The title is read at each call, since MainWindow sets it after making this object.
    WebPage::open(QUrl(DeploymentConfig::instance().siteUrl(QStringLiteral("download/"))),
                  m_message, m_buttons.help->window()->windowTitle());
}

void HelpMenu::openStoreLink()
{
    WebPage::open(QUrl(DeploymentConfig::instance().siteUrl(QStringLiteral("store"))), m_message,
                  m_buttons.help->window()->windowTitle());
}

bool HelpMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched == m_buttons.help->menu()) {
        // Overrides the place the button chose. With the store button at (500, 20) on the screen
        // and a help button 30 high, the menu goes to (500, 50).
        m_buttons.help->menu()->move(
            m_buttons.store->mapToGlobal(QPoint(0, m_buttons.help->height())));
        return true;
    }
    return false;
}

void HelpMenu::showAboutDialog()
{
    m_aboutDialog->show();
    // show() does nothing for a box that is already open, so these calls bring it to the front.
    m_aboutDialog->raise();
    m_aboutDialog->activateWindow();
}

void HelpMenu::checkForUpdates()
{
    // Any result but 0 ends the check without a box from here, and the versions are not compared.
    if (m_client.fetchUpdateFeed() != 0)
        return;
    const QString title = m_message.text(&Message::APP_VERSION);
    if (UpdateCheck::isNewerVersion(user().appVersion, user().feedVersion))
        m_message.showMsg(title, m_message.NEW_VERSION(m_users));
    else
        m_message.showMsg(title, m_message.text(&Message::NO_NEW_UPDATES));
}
