#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace WindowPlacement {

// Where a window whose frame has `frameSize` goes on a screen whose available
// area (the screen without panels and docks) is `available`: centred, then moved
// back inside the area wherever it sticks out. A frame larger than the area keeps
// its top left corner in the area (title bar and close button within reach).
QRect centredInside(const QSize &frameSize, const QRect &available);

// The frame the window system gave `window`: its title bar and borders.
QMargins frameMargins(const QWidget *window);

// Moves the top-level `window` (shown or not) to the centre of `screen`'s
// available area, inside it. The window system's frame is counted: the window's
// own once it has been shown, else `frame` (such as that of another window
// already shown). Nothing happens without a screen.
void centreOnScreen(QWidget *window, const QScreen *screen, const QMargins &frame = QMargins());

} // namespace WindowPlacement
