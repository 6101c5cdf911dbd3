#pragma once

#include "download/Message.h"

#include <QList>
#include <QString>

// The message table with the modal boxes that show its texts. Boxes are shown only
// on the GUI thread: work objects on other threads emit a signal (a failure as a
// value) that is connected, queued, to showMsg() or showDownloadError() of an
// instance living there.
class MessageBoxes : public Message
{
    Q_OBJECT

public:
    explicit MessageBoxes(QObject *parent = nullptr);

public slots:
    // A modal box without parent, with the application icon; rich text when the
    // body looks like markup. Bodies that carry outside text go through plain().
    // A message that comes while a box of this instance is open (a queued signal
    // handled in the box's event loop) waits for that box and follows it, so the
    // boxes come one after another and in the order they were asked for.
    void showMsg(QString title, QString body);
    void showDownloadError(QString title, QString body);
    // A box whose body is outside text (a server's reply): shown as written, through
    // plain(). What a client's displayMsg() is connected to.
    void showPlainMsg(QString title, QString body);
    // As showMsg(), with `explanation` (plain text) as a second paragraph under the
    // body: what the body says, in the words of a boat owner.
    void showExplained(QString title, QString body, QString explanation);
    // A plain-text box whose text can be selected and copied (an address).
    void showCopyable(QString title, QString body);
    // A critical box (its icon and an OK button) whose text is shown as written; it
    // waits for the boxes before it like any other.
    void showCriticalMsg(QString title, QString text);

public:
    // Whether a box of this instance is open (others may be waiting behind it).
    bool isShowing() const { return m_showing; }

signals:
    // The last box asked for has been closed.
    void allClosed();

private:
    struct Box
    {
        QString title;
        QString body;
        QString explanation;
        bool copyable = false;
        bool critical = false;
    };
    void show(Box box);

    QList<Box> m_waiting; // boxes asked for while one is open
    bool m_showing = false;
};
