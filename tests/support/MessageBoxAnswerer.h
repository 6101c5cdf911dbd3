#pragma once

#include <QIcon>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QDialog;

// Answers the modal boxes that code under test opens and records what they said.
// Create it before calling the code that blocks in exec(); it polls the active
// modal widget and closes every QMessageBox it finds (with the next queued answer,
// else the box's escape or default button). Other modal dialogs go to the dialog
// handler, when one is set.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
        Qt::TextFormat textFormat = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QIcon windowIcon;
        bool richText = false; // whether the text was shown as rich text
        QString shownText; // what the user reads: the text, or its rich text's characters
        bool hasLink = false; // the rich text holds a link
        QString informativeText; // the second paragraph under the text
        bool selectable = false; // the text can be selected (and copied) with mouse and keys
        QList<QMessageBox::StandardButton> buttons;
        // The button that Return presses; NoButton when the box names none.
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    explicit MessageBoxAnswerer(QObject *parent = nullptr);

    // The button that answers the next box (one entry per box, in order).
    void queueAnswer(QMessageBox::StandardButton button);
    // Called with each modal dialog that is not a message box; it must close it.
    void setDialogHandler(std::function<void(QDialog *)> handler);

    QList<Box> boxes() const { return m_boxes; }
    int count() const { return m_boxes.size(); }
    Box last() const { return m_boxes.isEmpty() ? Box() : m_boxes.last(); }
    void clear() { m_boxes.clear(); }

    // Processes events until `n` boxes have been answered in all, or the time is up.
    bool waitForCount(int n, int timeoutMs = 5000);

private:
    void poll();

    QTimer m_timer;
    QList<Box> m_boxes;
    QList<QMessageBox::StandardButton> m_answers;
    std::function<void(QDialog *)> m_dialogHandler;
};
