/*
 * Keeps a transparent child widget placed around the focused control of its parent area. Each
 * focus change passes through focusChanged(), which picks the control, then follow(), which moves
 * the event filters to it, and place(), which sets the geometry or hides the outline.
 */
#include "FocusOutline.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace {

// Outside the control, so that the control's own look stays whole.
constexpr int Gap = 1;
constexpr int Pen = 2;

} // namespace

FocusOutline::FocusOutline(QWidget *area)
    : QWidget(area)
{
    setObjectName(QStringLiteral("focusOutline"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, &FocusOutline::focusChanged);
    // The signal reports changes only, so a focus that already exists is picked up here.
    focusChanged(nullptr, QApplication::focusWidget());
}

void FocusOutline::focusChanged(QWidget *, QWidget *now)
{
    QWidget *area = parentWidget();
    // Anything that fails the test, including no focus at all, becomes null and hides the outline.
    // An unset property reads as false.
    const bool ours = now && area && now != this && area->isAncestorOf(now)
                      && !now->property("drawsOwnFocus").toBool();
    follow(ours ? now : nullptr);
}

void FocusOutline::follow(QWidget *widget)
{
    if (m_target == widget) {
        place();
        return;
    }
    // The control and every widget between it and the area move it.
    for (QWidget *w = m_target; w && w != parentWidget(); w = w->parentWidget())
        w->removeEventFilter(this);
    // The old chain's filters have to come off before this assignment, since that loop starts from
    // the old target.
    m_target = widget;
    for (QWidget *w = m_target; w && w != parentWidget(); w = w->parentWidget())
        w->installEventFilter(this);
    place();
}

void FocusOutline::place()
{
    QWidget *area = parentWidget();
    // isVisibleTo() disregards whether the area itself is shown yet.
    if (!m_target || !area || !m_target->isVisibleTo(area)) {
        hide();
        return;
    }
    const int margin = Gap + Pen;
    const QRect around = QRect(m_target->mapTo(area, QPoint(0, 0)), m_target->size())
                             .adjusted(-margin, -margin, margin, margin);
    // A 50 by 20 control at (10, 10) gives (7, 7) and 56 by 26, trimmed to the area.
    setGeometry(around & area->rect());
    raise();
    show();
    update();
}

bool FocusOutline::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        place();
        break;
    default:
        break;
    }
    return false;
}

void FocusOutline::paintEvent(QPaintEvent *)
{
    if (!m_target)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gold of the progress bar and of the table's current row.
    QPen pen(QColor(0xfa, 0xc1, 0x23));
    pen.setWidthF(Pen);
    painter.setPen(pen);
    // The stroke is centred 2 pixels outside the control and is 2 wide, so it covers pixels 1 to 3
    // and leaves the gap free.
    const QRect around = QRect(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size())
                             .adjusted(-Gap - 1, -Gap - 1, Gap + 1, Gap + 1)
                             .translated(-pos());
    painter.drawRoundedRect(QRectF(around), 3, 3);
}
