/*
 * Shows an error box in a nested event loop, blocking the caller until closed.
 */
#include "CriticalBox.h"

#include <QIcon>
#include <QMessageBox>

void showCriticalBox(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setWindowIcon(QIcon(QStringLiteral(":/icons/appIconPng")));
    box.exec();
}
