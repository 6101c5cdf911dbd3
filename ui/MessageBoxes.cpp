#include "MessageBoxes.h"

#include <QMessageBox>
#include <QPointer>

MessageBoxes::MessageBoxes(QObject *parent)
    : Message(parent)
{
}

void MessageBoxes::showMsg(QString title, QString body)
{
    show({std::move(title), std::move(body), false});
}

void MessageBoxes::showCriticalMsg(QString title, QString text)
{
    show({std::move(title), plain(text), true});
}

void MessageBoxes::show(Waiting next)
{
    m_waiting.append(std::move(next));
    if (m_showing)
        return; // the box open now shows this one when it closes
    m_showing = true;
    // The box's event loop may delete this object (a deleteLater() from another
    // thread): nothing of it is touched once it has gone.
    const QPointer<MessageBoxes> self(this);
    while (!m_waiting.isEmpty()) {
        const Waiting next = m_waiting.takeFirst();
        QMessageBox box;
        box.setWindowTitle(next.title);
        box.setTextFormat(Qt::AutoText);
        box.setText(next.body);
        if (next.critical) {
            box.setIcon(QMessageBox::Critical);
            box.setStandardButtons(QMessageBox::Ok);
        }
        box.exec();
        if (!self)
            return;
    }
    m_showing = false;
    emit allClosed();
}

void MessageBoxes::showDownloadError(QString title, QString body)
{
    showMsg(title, body);
}

void MessageBoxes::showPlainMsg(QString title, QString body)
{
    showMsg(title, plain(body));
}
