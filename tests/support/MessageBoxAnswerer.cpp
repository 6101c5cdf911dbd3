/*
 * Closes modal boxes from a timer while the code under test is blocked in exec(). That works
 * because exec() runs an event loop of its own, in which the timer still fires. Each poll looks at
 * the active modal widget: a message box is copied into a Box record and then answered, another
 * dialog is passed to the handler. Tests queue answers beforehand and read the records afterwards.
 */
#include "MessageBoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

MessageBoxAnswerer::MessageBoxAnswerer(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    m_timer.start();
}

void MessageBoxAnswerer::queueAnswer(QMessageBox::StandardButton button)
{
    // Answers wait here until a box takes them; clear() drops the records but not this queue.
    m_answers.append(button);
}

void MessageBoxAnswerer::setDialogHandler(std::function<void(QDialog *)> handler)
{
    m_dialogHandler = std::move(handler);
}

bool MessageBoxAnswerer::waitForCount(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // qWait runs the event loop, so polls go on during the wait. The count includes boxes recorded
    // before the call, back to the last clear().
    while (m_boxes.size() < n && !deadline.hasExpired())
        QTest::qWait(10);
    return m_boxes.size() >= n;
}

void MessageBoxAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    auto *box = qobject_cast<QMessageBox *>(modal);
    if (!box) {
        if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && m_dialogHandler) {
            // Run the handler outside this poll, so it may open boxes of its own.
            m_timer.stop();
            m_dialogHandler(dialog);
            m_timer.start();
        }
        return;
    }

    Box seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.textFormat = box->textFormat();
    seen.informativeText = box->informativeText();
    seen.selectable = box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)
                      && box->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard);
    seen.icon = box->icon();
    seen.windowIcon = box->windowIcon();
    // Qt gives the label with the main text this object name. For AutoText the check repeats the
    // guess QLabel makes, so "<b>Full</b>" counts as rich and "Full" does not.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        seen.richText =
            label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    seen.shownText = seen.text;
    if (seen.richText) {
        // The document drops the markup: "<b>Card</b> full" becomes "Card full".
        QTextDocument document;
        document.setHtml(seen.text);
        seen.shownText = document.toPlainText();
        // A link is a character format on a fragment, so the fragments of each block are searched
        // until a block with a link is found.
        for (QTextBlock block = document.begin(); block.isValid() && !seen.hasLink;
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor())
                    seen.hasLink = true;
            }
        }
    }
    for (QAbstractButton *button : box->buttons())
        seen.buttons.append(box->standardButton(button));
    if (QPushButton *button = box->defaultButton())
        seen.defaultButton = box->standardButton(button);
    // Recorded before the click, so the entry is there when exec() returns, and ahead of any box
    // the click leads to.
    m_boxes.append(seen);

    QAbstractButton *answer = nullptr;
    // The queued answer is used up even when the box has no such button; button() then gives null
    // and the choice falls through to the escape button, then the default one.
    if (!m_answers.isEmpty())
        answer = box->button(m_answers.takeFirst());
    if (!answer)
        answer = box->escapeButton();
    if (!answer)
        answer = box->defaultButton();
    if (answer)
        answer->click();
    else
        box->done(0);
}
