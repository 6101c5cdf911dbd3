#include "CriticalBox.h"

#include "download/Message.h"

#include <QMessageBox>

void showCriticalBox(const QString &title, const QString &text)
{
    // The texts name local files and folders: shown as written.
    QMessageBox box(QMessageBox::Critical, title, Message::plain(text), QMessageBox::Ok);
    box.exec();
}
