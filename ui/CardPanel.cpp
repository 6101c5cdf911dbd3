/*
 * Checks the chosen card folder against the first user's media marker and shows the result in
 * widgets that the window supplies. A successful check stores the card's identity in that user's
 * details, and a later comparison reads the card again and matches it against this identity. Space
 * figures come from a replaceable query and are refreshed separately from a successful check.
 */
#include "CardPanel.h"

#include "ElidedLabel.h"
#include "MessageBoxes.h"
#include "UiLog.h"
#include "model/Parser.h"

#include <QFrame>
#include <QLabel>

// The message object and the widgets must outlive the panel, and the user list must not be empty,
// since user() takes its first entry.
CardPanel::CardPanel(QVector<user_ptr> users, MessageBoxes &message, Widgets widgets)
    : m_users(std::move(users))
    , m_message(message)
    , m_widgets(widgets)
{
}

QString CardPanel::imageStyle(const QString &image)
{
    return QStringLiteral("background-image:url(:/images/%1);"
                          "background-repeat:no-repeat;background-position:center;")
        .arg(image);
}

bool CardPanel::validateCard()
{
    const QString errorTitle = m_message.text(&Message::ERROR_TITLE);
    if (m_folder.isEmpty()) {
        m_widgets.image->setStyleSheet(imageStyle(QStringLiteral("noCardImage")));
        m_widgets.line1->setText(m_message.text(&Message::BROWSE_SD_CARD));
        m_widgets.line2->setText(m_message.text(&Message::BROWSE_SD_CARD_2));
        m_widgets.available->setText(QString());
        m_widgets.total->setText(QString());
        m_message.showMsg(errorTitle, m_message.text(&Message::SELECT_FOLDER_PROMPT));
        return false;
    }

    // Both failures below return before the identity is stored, so the one from the last valid
    // card remains.
    const CardStatus::EncryptFile file = CardStatus::readEncryptFile(m_folder, user().mediaMarker);
    if (file.state != CardStatus::Encryption::Valid) {
        m_widgets.image->setStyleSheet(imageStyle(QStringLiteral("incorrectCardImage")));
        m_widgets.line1->setText(m_message.text(&Message::SD_CARD_NOT_COMPATIBLE));
        m_widgets.line2->setText(QString());
        // The card can't be used, but its volume may still be measurable.
        updateSpaceInfo();
        if (file.state == CardStatus::Encryption::Unreadable)
            m_message.showExplained(errorTitle, m_message.text(&Message::CARD_NOT_ENCRYPTED),
                                    m_message.text(&Message::CARD_NOT_PREPARED));
        else
            m_message.showMsg(errorTitle, m_message.text(&Message::ENCRYPT_FILE_INVALID));
        return false;
    }
    // isSameCard() compares against this value.
    user().cardIdentity = file.identity;
    m_widgets.image->setStyleSheet(imageStyle(QStringLiteral("correctCardImage")));
    m_widgets.line1->setText(m_message.text(&Message::SD_CARD_COMPATIBLE));
    return true;
}

bool CardPanel::isSameCard() const
{
    if (m_folder.isEmpty())
        return false;
    // Read afresh, as another card may now be in the same folder; nothing is shown here.
    const CardStatus::EncryptFile file = CardStatus::readEncryptFile(m_folder, user().mediaMarker);
    return file.state == CardStatus::Encryption::Valid && file.identity == user().cardIdentity;
}

CardLayout::Contents CardPanel::readContents() const
{
    const Parser parser(m_users);
    return CardLayout(CardStatus::cardPath(m_folder)).readContents(parser);
}

void CardPanel::updateSpaceInfo()
{
    CardStatus::VolumeSpace space;
    QString error;
    // The query fills both values in one call; nothing is shown unless it succeeds.
    if (!m_spaceQuery || !m_spaceQuery(m_folder, &space, &error)) {
        qCDebug(lcUi).noquote() << "Error finding space info:" << error;
        return;
    }
    showSpace(CardStatus::megabytes(space.available), CardStatus::megabytes(space.capacity));
}

void CardPanel::showSpace(int freeMB, int capacityMB)
{
    // Kept as a number for freeSpaceMB(), as the label holds only formatted text.
    m_freeMB = freeMB;
    m_widgets.available->setText(CardStatus::freeSpaceText(freeMB));
    m_widgets.total->setText(CardStatus::cardSizeText(capacityMB));
}
