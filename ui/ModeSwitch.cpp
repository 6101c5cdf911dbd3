/*
 * Switches the window's header, card area and action button between two looks and keeps the flag
 * that isUploadMode returns. A toggle first flips the other button; the slot of the button that
 * became checked then sets the flag, rewrites the widgets and emits its signal last, so a receiver
 * finds the new look complete. The widgets are used without a null check, so the pointers must be
 * set before the first call.
 */
#include "ModeSwitch.h"

#include "AppFont.h"
#include "CardPanel.h"
#include "ElidedLabel.h"
#include "download/Message.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

ModeSwitch::ModeSwitch(Message &message, Widgets widgets, QObject *parent)
    : QObject(parent)
    , m_message(message)
    , m_widgets(widgets)
{
}

void ModeSwitch::showChartTitles()
{
    showHeaders(&Message::COLUMN_LAKES, &Message::COLUMN_COUNTY, &Message::COLUMN_STATE);
    m_widgets.line1->setText(m_message.text(&Message::BROWSE_SD_CARD));
}

void ModeSwitch::showHeaders(const char *const Message::*first, const char *const Message::*second,
                             const char *const Message::*third)
{
    m_widgets.headers[0]->setText(m_message.text(first));
    m_widgets.headers[1]->setText(m_message.text(second));
    m_widgets.headers[2]->setText(m_message.text(third));
    // Read back from the first header, so it has to follow the setText calls above.
    m_widgets.table->setAccessibleName(m_widgets.headers[0]->text());
}

void ModeSwitch::chartToggled(bool checked)
{
    // If this changes the other button, that button's toggle sets this one to the state it already
    // has, which emits nothing, and the chain ends. Switching the chart button off therefore
    // enters upload mode.
    m_widgets.uploadButton->setChecked(!checked);
    if (!checked)
        return;

    m_uploadMode = false;
    m_widgets.plotters->show();
    m_widgets.action->setEnabled(false);
    m_widgets.size->setText(QString());
    m_widgets.image->setStyleSheet(CardPanel::imageStyle(QStringLiteral("noCardImage")));
    // The card line under the prompt stays: it names the card folder chosen last.
    showChartTitles();
    m_widgets.line1->setWordWrap(false);
    for (QWidget *widget : qAsConst(m_widgets.cardSpace))
        widget->show();
    m_widgets.action->setText(QCoreApplication::translate("MainWindow", "Download"));
    emit chartModeEntered();
}

void ModeSwitch::uploadToggled(bool checked)
{
    m_widgets.chartButton->setChecked(!checked);
    if (!checked)
        return;

    // Set ahead of the signal, so a receiver that asks isUploadMode gets the new mode.
    m_uploadMode = true;
    m_widgets.plotters->hide();
    m_widgets.action->setEnabled(false);
    m_widgets.size->setText(QString());
    m_widgets.image->setStyleSheet(CardPanel::imageStyle(QStringLiteral("uploadNoFiles")));
    showHeaders(&Message::UPLOAD_FILES, &Message::COLUMN_TYPE, &Message::COLUMN_SIZE);
    // The prompt takes the room of the card's space, on two lines where it needs them.
    for (QWidget *widget : qAsConst(m_widgets.cardSpace))
        widget->hide();
    m_widgets.line1->setWordWrap(true);
    m_widgets.line1->setText(m_message.text(&Message::BROWSE_UPLOAD_FOLDER));
    m_widgets.line2->setText(QString());
    m_widgets.action->setText(m_message.text(&Message::UPLOAD));
    m_widgets.size->setFont(appFont(12));
    emit uploadModeEntered();
}
