#include "ElidedLabel.h"

#include "TextFormat.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolTip>

ElidedLabel::ElidedLabel(QWidget *parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags)
{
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
    if (!on && m_toolTipIsOurs) {
        setToolTip(QString());
        m_toolTipIsOurs = false;
    }
    m_toolTipWhenElided = on;
    updateElision();
}

void ElidedLabel::setClipWidget(QWidget *ancestor)
{
    m_clip = ancestor;
    updateElision();
}

bool ElidedLabel::canElide() const
{
    if (wordWrap() || text().contains(QLatin1Char('\n')))
        return false;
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
    while (widget != m_clip && !widget->isWindow() && widget->parentWidget()) {
        area.translate(widget->pos());
        widget = widget->parentWidget();
        area &= widget->rect();
    }
    return qMax(0, area.width());
}

QString ElidedLabel::displayedText() const
{
    const QString whole = text();
    if (whole.isEmpty() || !canElide())
        return whole;
    const QFontMetrics metrics = fontMetrics();
    const int width = room();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    return metrics.elidedText(whole, m_mode, width);
}

void ElidedLabel::updateElision()
{
    if (!m_toolTipWhenElided)
        return;
    if (isElided()) {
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
        size.setWidth(qMin(size.width(), narrow));
    }
    return size;
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && m_toolTipIsOurs && !toolTip().isEmpty()) {
        // The whole text as it stands, also when it looks like markup.
        const auto *help = static_cast<QHelpEvent *>(event);
        QToolTip::showText(help->globalPos(), plainToolTip(toolTip()), this, rect());
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    // In step with a text set through QLabel itself too.
    updateElision();
    const QString shown = displayedText();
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
