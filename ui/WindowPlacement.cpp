#include "WindowPlacement.h"

#include <QScreen>
#include <QWidget>

namespace WindowPlacement {

QRect centredInside(const QSize &frameSize, const QRect &available)
{
    QRect frame(QPoint(0, 0), frameSize);
    frame.moveCenter(available.center());
    // Back inside: the right and bottom edges first, then the left and top ones,
    // which win for a frame larger than the area.
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    return frame;
}

QMargins frameMargins(const QWidget *window)
{
    const QRect inner = window->geometry();
    const QRect outer = window->frameGeometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

void centreOnScreen(QWidget *window, const QScreen *screen, const QMargins &frame)
{
    if (!window || !screen)
        return;
    const QMargins own = frameMargins(window);
    const QSize size = window->size().grownBy(own.isNull() ? frame : own);
    // move() places the frame's top left corner of a top-level window.
    window->move(centredInside(size, screen->availableGeometry()).topLeft());
}

} // namespace WindowPlacement
