#pragma once

// Chooses a memory card in the main window as a user does: Browse, and in the card
// dialog a name in the card's folder. For tests that link the ui library.

#include "MessageBoxAnswerer.h"
#include "ui/MainWindow.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>

// Writes `folder`/ENCRYPT.TXT as a plotter prepares a blank card; false on failure.
inline bool writeBlankCard(const QString &folder, const QByteArray &identity)
{
    QFile encrypt(folder + QStringLiteral("/ENCRYPT.TXT"));
    return encrypt.open(QIODevice::WriteOnly)
           && encrypt.write("-----Brantor---media---001-----\n" + identity + '\n') > 0;
}

// Clicks Browse and picks `folder`/`name` in the card dialog (any other modal
// dialog is rejected); returns when the window has taken the folder.
inline void chooseCardFolder(const MainWindow &window, MessageBoxAnswerer &boxes,
                             const QString &folder,
                             const QString &name = QStringLiteral("ENCRYPT.TXT"))
{
    const QString chosen = folder + QLatin1Char('/') + name;
    boxes.setDialogHandler([chosen](QDialog *dialog) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files) {
            dialog->reject();
            return;
        }
        files->selectFile(chosen);
        static_cast<QDialog *>(files)->accept();
    });
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("browseButton")),
                      Qt::LeftButton);
    boxes.setDialogHandler(nullptr);
}
