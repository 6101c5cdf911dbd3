#pragma once

#include <QFont>

// The application's typeface, "Segoe UI", at a size in pixels; the windows size
// their text in pixels so that it matches their fixed, pixel-sized images.
QFont appFont(int pixelSize, bool bold = false);

// Makes appFont(pixelSize) the application-wide font, also for widgets that a
// style sheet has already polished (they would otherwise keep the font they had).
void setApplicationFont(int pixelSize);
