#pragma once

#include "model/UserDetails.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The fixed user texts of the application. The text builders have no side effects
// and may run on any thread; the boxes that show the texts belong to the window
// (MessageBoxes).
class Message : public QObject
{
    Q_OBJECT

public:
    explicit Message(QObject *parent = nullptr);

    // The table's texts, untranslated (each is marked for translation in the
    // "Message" context). text() gives one in the user's language, e.g.
    // text(&Message::ERROR_TITLE); every user-visible use goes through it.
    QString text(const char *const Message::*entry) const;

    const char *const SELECT_FOLDER_PROMPT;
    const char *const CARD_NOT_ENCRYPTED;
    const char *const ENCRYPT_FILE_INVALID;
    const char *const ERROR_TITLE;
    const char *const E_PERMIT;
    const char *const E_PRODUCT_DATA;
    const char *const E_ACTIVATE;
    const char *const LOGIN_FIELDS_EMPTY;
    const char *const DOWNLOAD_STATUS;
    const char *const DOWNLOAD_COMPLETED;
    const char *const NO_PRODUCT_SELECTED;
    const char *const PRODUCT_TOO_BIG;
    const char *const BROWSE_SD_CARD;
    const char *const BROWSE_SD_CARD_2;
    const char *const SD_CARD_COMPATIBLE;
    const char *const SD_CARD_NOT_COMPATIBLE;
    const char *const BROWSE_UPLOAD_FOLDER;
    const char *const BROWSE_UPLOAD_FILES;
    const char *const E_CENTROID;
    const char *const E_LOGIN;
    const char *const E_PLOTTER_MODELS;
    const char *const E_PRODUCT_LIST;
    const char *const APP_VERSION;
    const char *const NO_NEW_UPDATES;
    const char *const PRODUCT_NOT_AVAILABLE;
    const char *const SELECT_DEST_FOLDER;
    const char *const COLUMN_LAKES;
    const char *const COLUMN_COUNTY;
    const char *const COLUMN_STATE;
    const char *const SELECT_UPLOAD_FOLDER;
    const char *const LAKE_DATA_FILTER;
    const char *const UPLOAD;
    const char *const UPLOAD_FILES;
    const char *const COLUMN_TYPE;
    const char *const COLUMN_SIZE;
    const char *const CALCULATING_NEXT_DOWNLOAD;
    const char *const DOWNLOAD_CHART;
    const char *const CHART_PREVIOUS_EXCLUSIVE;
    const char *const CHART_SELECTED_EXCLUSIVE;
    const char *const CALCULATING_NEXT_UPLOAD;
    const char *const UPLOAD_COMPLETED;
    const char *const UPLOAD_STATUS;

    // Second paragraphs under texts of the table and of the services that a boat
    // owner may not read at once: the same thing in plain words.
    const char *const STORE_UNREACHABLE; // under a sign-in that reached no server
    const char *const PASSWORD_REFUSED; // under the store's refusal of a sign-in
    const char *const CARD_NOT_PREPARED; // under CARD_NOT_ENCRYPTED
    // The system's web browser could not be opened; the address follows.
    const char *const NO_BROWSER;

    // A text from outside (a server's reply, a file name, a card's content, or a
    // text built around such values) made safe for a box or a label that shows
    // rich text when a text looks like markup: a text that does not look so comes
    // back unchanged (and is shown as plain text); one that does is escaped into a
    // paragraph that keeps its line breaks and spaces, so it shows exactly as
    // written, without links, images or formatting.
    static QString plain(const QString &text);

public slots:
    QString E_SHA1(QString filename) const;
    QString E_OPEN_FILE(QString filename) const;
    // Values placed into these rich texts are HTML-escaped, so names and addresses
    // show exactly as written.
    QString NEW_VERSION(QVector<user_ptr> userList) const;
    QString SD_CARD_USED(QStringList productNameList) const;
    QString E_NOT_WRITABLE(QString folder) const;
    QString SD_CARD_BAD_FOR(QString name) const;
    // A file that could not be fetched (no answer, an error status, no data, a
    // stall): names the file and the reason.
    QString E_NETWORK(QString filename, QString reason) const;
    // A file whose path from the server would land outside the card folder.
    QString E_UNSAFE_PATH(QString path) const;
    // A file of the server's list whose path holds a NUL, another control
    // character or a backslash (given here with those written as escapes).
    QString E_FILE_NAME(QString path) const;
    // A file of the server's list that would replace one of the card's own files
    // (ENCRYPT.TXT, product.id, the previous lake list, the writability probe).
    QString E_CARD_OWN_FILE(QString path) const;
    // A file of the server's list whose size is negative or not a whole number.
    QString E_FILE_SIZE(QString path) const;
    // A symbolic link on the card where the download writes (the path below the
    // card): nothing is written through it.
    QString E_SYMBOLIC_LINK(QString path) const;
    // One of the card's own files (the path below the card) is a folder, a FIFO
    // or a device, or the folder "lakes" is a file.
    QString E_NOT_A_FILE(QString path) const;
    // A request about a product failed and said nothing the user was shown (no
    // connection, a refused certificate, a reply cut short, a session that could
    // not be renewed).
    QString E_NO_ANSWER(QString productName) const;
    // The card in the chosen folder is gone, or is another card, during a run.
    QString E_CARD_CHANGED() const;
};
