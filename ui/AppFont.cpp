#include "AppFont.h"

QFont appFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
