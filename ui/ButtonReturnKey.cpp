/*
 * Watches the key presses of the whole application through one event filter and turns Return or
 * Enter on a focused button into an animated click. Other events go on to their receivers.
 */
#include "ButtonReturnKey.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

ButtonReturnKey::ButtonReturnKey(QObject *parent)
    : QObject(parent)
{
}

void ButtonReturnKey::install()
{
    // Becomes null when the application deletes its child filter.
    static QPointer<ButtonReturnKey> installed;
    QCoreApplication *application = QCoreApplication::instance();
    if (installed || !application)
        return;
    installed = new ButtonReturnKey(application);
    application->installEventFilter(installed);
}

bool ButtonReturnKey::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // The keypad's Enter carries KeypadModifier, so that one is ignored; Shift+Return, for
    // example, passes through.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QAbstractButton *button = qobject_cast<QPushButton *>(watched);
    if (!button)
        button = qobject_cast<QToolButton *>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible())
        return false;
    // A held key presses once.
    if (!key->isAutoRepeat())
        button->animateClick();
    // Repeats are consumed too, or a held key could reach the dialog's default button.
    return true;
}
