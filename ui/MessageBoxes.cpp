#include "MessageBoxes.h"

#include <QMessageBox>
#include <QPointer>

MessageBoxes::MessageBoxes(QObject *parent)
    : Message(parent)
{
}

void MessageBoxes::showMsg(QString title, QString body)
{
    show({std::move(title), std::move(body), QString(), false});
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
    show({std::move(title), std::move(body), std::move(explanation), false});
}

void MessageBoxes::showCopyable(QString title, QString body)
{
    show({std::move(title), std::move(body), QString(), true});
}

void MessageBoxes::show(Box box)
{
    m_waiting.append(std::move(box));
    if (m_showing)
        return; // the box open now shows this one when it closes
    m_showing = true;
    // The box's event loop may delete this object (a deleteLater() from another
    // thread): nothing of it is touched once it has gone.
    const QPointer<MessageBoxes> self(this);
    while (!m_waiting.isEmpty()) {
        const Box next = m_waiting.takeFirst();
        QMessageBox shown;
        shown.setWindowTitle(next.title);
        shown.setTextFormat(next.copyable ? Qt::PlainText : Qt::AutoText);
        shown.setText(next.body);
        if (next.copyable)
            shown.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if (!next.explanation.isEmpty())
            shown.setInformativeText(plain(next.explanation));
        shown.exec();
        if (!self)
            return;
    }
    m_showing = false;
}
