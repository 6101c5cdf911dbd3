#include "AppFont.h"

#include <QApplication>

QFont appFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void setApplicationFont(int pixelSize)
{
    // Every window here has a style sheet; without this, a font change stops at the
    // widgets it has styled.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    QApplication::setFont(appFont(pixelSize));
}
