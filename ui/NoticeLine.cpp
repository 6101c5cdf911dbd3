/*
 * Fits a list of sentences into a label's space, shortening the text when it must. setSentences
 * stores the list, and fit then tries shorter and shorter texts with fits until one goes in. A new
 * size, font, style or contents margin runs fit again from the stored list, so left-out text comes
 * back when the room grows.
 */
#include "NoticeLine.h"

#include "TextFormat.h"

#include <QEvent>

namespace {

const QChar Ellipsis(0x2026);

} // namespace

NoticeLine::NoticeLine(QWidget *parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{
    // fits measures plain text, so the label must draw it as such; the automatic format could take
    // a name for markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void NoticeLine::setSentences(const QStringList &sentences)
{
    m_sentences = sentences;
    setAccessibleName(wholeText());
    fit();
}

bool NoticeLine::fits(const QString &text) const
{
    const QRect room = contentsRect();
    // The height of 100000 lets the text wrap onto as many lines as it needs, and the real height
    // is tested below. The width is tested too, since a single word longer than the line does not
    // wrap.
    const QRect needed =
        fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, text);
    return needed.height() <= room.height() && needed.width() <= room.width();
}

void NoticeLine::fit()
{
    const QString whole = wholeText();
    QString shown = whole;
    if (!fits(whole)) {
        // Whole sentences first, as many as fit with the ellipsis after them.
        shown.clear();
        // Of three sentences this tries the first two, then the first; a lone sentence skips the
        // loop and goes straight to its words.
        for (int count = m_sentences.size() - 1; count > 0 && shown.isEmpty(); --count) {
            const QString some = QStringList(m_sentences.mid(0, count)).join(QLatin1Char(' '))
                                 + QLatin1Char(' ') + Ellipsis;
            if (fits(some))
                shown = some;
        }
        // Else as many words of the first.
        if (shown.isEmpty()) {
            QStringList words = m_sentences.value(0).split(QLatin1Char(' '));
            while (!words.isEmpty() && shown.isEmpty()) {
                const QString some = words.join(QLatin1Char(' ')) + Ellipsis;
                if (fits(some))
                    shown = some;
                words.removeLast();
            }
            if (shown.isEmpty())
                shown = Ellipsis;
        }
    }
    // fit runs on each resize, and setting an unchanged text would ask the layout for another
    // pass.
    if (text() != shown)
        setText(shown);
    const QString tip = shown == whole ? QString() : whole;
    if (toolTip() != tip)
        setToolTip(tip);
}

bool NoticeLine::event(QEvent *event)
{
    // Product names come from the store: shown as written, also when they look like
    // markup.
    if (showPlainToolTip(this, event))
        return true;
    return QLabel::event(event);
}

void NoticeLine::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fit();
}

void NoticeLine::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::ContentsRectChange)
        fit();
}
