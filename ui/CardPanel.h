#pragma once

#include "download/CardLayout.h"
#include "download/CardStatus.h"
#include "model/UserDetails.h"

#include <QString>
#include <QVector>

class ElidedLabel;
class MessageBoxes;
class QFrame;
class QLabel;

// The card area of the window in chart mode: the chosen card folder, its check
// (ENCRYPT.TXT, the card's identity) and what the area shows of it: the card
// image, the two lines beside it and the space figures. The window keeps the
// widgets; the panel writes them. GUI thread only.
class CardPanel
{
public:
    struct Widgets
    {
        QFrame *image = nullptr;
        QLabel *line1 = nullptr;
        ElidedLabel *line2 = nullptr;
        ElidedLabel *available = nullptr;
        ElidedLabel *total = nullptr;
    };

    CardPanel(QVector<user_ptr> users, MessageBoxes &message, Widgets widgets);

    // The style sheet of the card image frame showing `image` (a name below
    // ":/images/").
    static QString imageStyle(const QString &image);

    // The folder chosen last (an absolute path), empty when none.
    const QString &folder() const { return m_folder; }
    void setFolder(const QString &folder) { m_folder = folder; }

    // Checks the folder's card: the image and the lines say what was found, a box
    // says what is wrong. On success the user's card identity is the card's.
    bool validateCard();
    // Whether the folder still holds the card validated last.
    bool isSameCard() const;
    // What the folder's card holds as far as its content rules look (product.id,
    // "Shoalmap"), read now.
    CardLayout::Contents readContents() const;
    // Asks for the card volume's space and shows it; keeps the figures on failure.
    void updateSpaceInfo();
    void showSpace(int freeMB, int capacityMB);
    // Space available on the card's volume in whole MB, as last measured.
    int freeSpaceMB() const { return m_freeMB; }
    void setSpaceQuery(CardStatus::SpaceQuery query) { m_spaceQuery = std::move(query); }

private:
    UserDetails &user() const { return *m_users.at(0); }

    QVector<user_ptr> m_users;
    MessageBoxes &m_message;
    Widgets m_widgets;
    QString m_folder;
    int m_freeMB = 0;
    CardStatus::SpaceQuery m_spaceQuery = &CardStatus::systemSpace;
};
