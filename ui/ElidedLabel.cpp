/*
 * Measures a label's text against the space left to it and paints either the text or a shortened
 * copy. displayedText() is the centre: canElide() decides whether cutting is allowed, room() gives
 * the width, and drawnWidth() tests each candidate. The cut text is not stored but worked out
 * again on each call. What is kept is whether the current tool tip was set here, and
 * updateElision() brings that up to date after changes of text, size, font or clipping.
 */
#include "ElidedLabel.h"

#include "TextFormat.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QtMath>

ElidedLabel::ElidedLabel(QWidget *parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags)
{
    // The base constructor took the text without going through setText(), so the tool tip is
    // settled here.
    updateElision();
}

void ElidedLabel::setText(const QString &text)
{
    QLabel::setText(text);
    updateElision();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    updateElision();
    update();
}

void ElidedLabel::setToolTipWhenElided(bool on)
{
    if (m_toolTipWhenElided == on)
        return;
    // This must come before updateElision(), which returns at once when the option is off and
    // would leave our tool tip behind.
    if (!on && m_toolTipIsOurs) {
        setToolTip(QString());
        m_toolTipIsOurs = false;
    }
    m_toolTipWhenElided = on;
    updateElision();
}

void ElidedLabel::setClipWidget(QWidget *ancestor)
{
    // room() compares this pointer and does not dereference it. With null, the walk there goes on
    // up to the window.
    m_clip = ancestor;
    updateElision();
}

void ElidedLabel::setRoomRight(int right)
{
    if (m_roomRight == right)
        return;
    m_roomRight = right;
    updateElision();
    update();
}

bool ElidedLabel::canElide() const
{
    if (wordWrap() || text().contains(QLatin1Char('\n')))
        return false;
    // Markup is left whole, because a cut could fall inside a tag. For AutoText the decision rests
    // on Qt's own guess.
    switch (textFormat()) {
    case Qt::PlainText:
        return true;
    case Qt::AutoText:
        return !Qt::mightBeRichText(text());
    default:
        return false;
    }
}

int ElidedLabel::room() const
{
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    if (indent() > 0)
        area.adjust(indent(), 0, 0, 0);
    // Clipped by each ancestor on the way up, in that ancestor's coordinates.
    const QWidget *widget = this;
    // With no margins, a label 300 wide at x = 100 in a parent 250 wide keeps 150 here.
    while (widget != m_clip && !widget->isWindow() && widget->parentWidget()) {
        area.translate(widget->pos());
        widget = widget->parentWidget();
        area &= widget->rect();
    }
    // By now the area is in the coordinates of the last widget reached. With its left edge at 100,
    // a limit of 120 leaves at most 20, and a limit of 80 leaves 0.
    if (m_roomRight >= 0)
        area &= QRect(area.left(), area.top(), qMax(0, m_roomRight - area.left()), area.height());
    return qMax(0, area.width());
}

qreal ElidedLabel::drawnWidth(const QString &text) const
{
    return drawnTextWidth(font(), text, devicePixelRatioF());
}

QString ElidedLabel::displayedText() const
{
    const QString whole = text();
    if (whole.isEmpty() || !canElide())
        return whole;
    const int width = room();
    if (drawnWidth(whole) <= width)
        return whole;
    // Cut until the cut text, too, fits as drawn.
    const QFontMetrics metrics = fontMetrics();
    // elidedText() goes by the font's measure, which can be less than the drawn width. If the cut
    // for 100 draws 100.4 wide in a room of 100, the next try is for 99.
    for (int target = width; target > 0; --target) {
        const QString cut = metrics.elidedText(whole, m_mode, target);
        if (drawnWidth(cut) <= width)
            return cut;
    }
    return metrics.elidedText(whole, m_mode, 0);
}

void ElidedLabel::updateElision()
{
    if (!m_toolTipWhenElided)
        return;
    if (isElided()) {
        // This runs on every paint, so the tool tip is set again only when it differs.
        if (toolTip() != text())
            setToolTip(text());
        m_toolTipIsOurs = true;
    } else if (m_toolTipIsOurs) {
        setToolTip(QString());
        m_toolTipIsOurs = false;
    }
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    if (canElide()) {
        const QMargins margins = contentsMargins();
        const int narrow = fontMetrics().horizontalAdvance(QChar(0x2026)) + margins.left()
                           + margins.right() + 2 * margin();
        // The smaller of the two is taken, so a very short text does not get a larger minimum than
        // QLabel gives it.
        size.setWidth(qMin(size.width(), narrow));
    }
    return size;
}

QSize ElidedLabel::sizeHint() const
{
    QSize size = QLabel::sizeHint();
    if (canElide() && !text().isEmpty()) {
        // The frame, the margins and any padding around the contents.
        const int around = width() - contentsRect().width();
        // An unset indent is -1 and counts as 0. A drawn width of 80.2 with 4 around it and a
        // margin of 2 gives 81 + 4 + 4 = 89.
        const int whole = qCeil(drawnWidth(text())) + around + 2 * margin() + qMax(0, indent());
        size.setWidth(qMax(size.width(), whole));
    }
    return size;
}

bool ElidedLabel::event(QEvent *event)
{
    // The whole text as it stands, also when it looks like markup.
    if (m_toolTipIsOurs && showPlainToolTip(this, event))
        return true;
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    // In step with a text set through QLabel itself too.
    updateElision();
    const QString shown = displayedText();
    // This also holds for text that may not be cut, so wrapped and rich text keep QLabel's own
    // drawing.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    if (indent() > 0)
        area.adjust(indent(), 0, 0, 0);
    // Only the part not clipped: the cut text ends where the label is cut off.
    area.setWidth(qMin(area.width(), room()));
    QStyleOption option;
    option.initFrom(this);
    const int flags =
        int(QStyle::visualAlignment(layoutDirection(), alignment())) | Qt::TextSingleLine;
    style()->drawItemText(&painter, area, flags, option.palette, isEnabled(), shown,
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateElision();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
    case QEvent::LayoutDirectionChange:
        updateElision();
        break;
    default:
        break;
    }
}
