/*
 * Each request becomes a Box that show() queues. The first caller runs the loop that opens the
 * boxes with exec(), while calls arriving from that nested event loop only append and return. So
 * the first call blocks until the queue is empty, and allClosed() then fires once.
 */
#include "MessageBoxes.h"

#include <QMessageBox>
#include <QPointer>

MessageBoxes::MessageBoxes(QObject *parent)
    : Message(parent)
{
}

void MessageBoxes::showMsg(QString title, QString body)
{
    Box box;
    box.title = std::move(title);
    box.body = std::move(body);
    show(std::move(box));
}

void MessageBoxes::showCriticalMsg(QString title, QString text)
{
    Box box;
    box.title = std::move(title);
    // show() uses AutoText for this box, so text resembling markup would be rendered as rich text
    // without plain().
    box.body = plain(text);
    box.critical = true;
    show(std::move(box));
}

void MessageBoxes::showDownloadError(QString title, QString body)
{
    showMsg(title, body);
}

void MessageBoxes::showPlainMsg(QString title, QString body)
{
    showMsg(title, plain(body));
}

void MessageBoxes::showExplained(QString title, QString body, QString explanation)
{
    Box box;
    box.title = std::move(title);
    box.body = std::move(body);
    box.explanation = std::move(explanation);
    show(std::move(box));
}

void MessageBoxes::showCopyable(QString title, QString body)
{
    Box box;
    box.title = std::move(title);
    box.body = std::move(body);
    box.copyable = true;
    show(std::move(box));
}

void MessageBoxes::show(Box box)
{
    m_waiting.append(std::move(box));
    if (m_showing)
        return; // the box open now shows this one when it closes
    // Set before exec(), whose event loop can re-enter show(): with A open, requests B and C leave
    // the queue as [B, C].
    m_showing = true;
    // The box's event loop may delete this object (a deleteLater() from another
    // thread): nothing of it is touched once it has gone.
    const QPointer<MessageBoxes> self(this);
    while (!m_waiting.isEmpty()) {
        // A local copy, so the box's texts don't depend on this object during exec().
        const Box next = m_waiting.takeFirst();
        QMessageBox shown;
        shown.setWindowTitle(next.title);
        shown.setTextFormat(next.copyable ? Qt::PlainText : Qt::AutoText);
        shown.setText(next.body);
        if (next.copyable)
            shown.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if (!next.explanation.isEmpty())
            shown.setInformativeText(plain(next.explanation));
        if (next.critical) {
            shown.setIcon(QMessageBox::Critical);
            shown.setStandardButtons(QMessageBox::Ok);
        }
        shown.exec();
        if (!self)
            return;
    }
    // Cleared before the signal, so a directly connected slot can ask for another box and have it
    // shown.
    m_showing = false;
    emit allClosed();
}
