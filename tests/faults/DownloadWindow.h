#pragma once

#include "MessageBoxAnswerer.h"
#include "StoreSession.h"

#include "ui/MainWindow.h"

#include <QPushButton>
#include <QString>
#include <QStringList>

#include <memory>

// The main window in chart mode, driven as the user drives it: the plotter, the
// card chosen in the folder dialog, the product check boxes and the Download
// button. Message boxes are answered and recorded by `boxes`.
class DownloadWindow
{
public:
    static const QString MultiProductPlotter; // Quillfin Helix 9
    static const QString SingleProductPlotter; // Quillfin Echo 5

    DownloadWindow(StoreSession &session, MessageBoxAnswerer &boxes,
                   const QString &plotter = MultiProductPlotter);
    ~DownloadWindow();

    MainWindow *window() const { return m_window.get(); }
    QPushButton *downloadButton() const;

    // Reports plenty of free space whatever the card's volume says, so that a run
    // reaches the card (the space check has its own tests).
    void pretendFreeSpace(quint64 bytes);
    // Chooses `folder`'s ENCRYPT.TXT in the folder dialog.
    void chooseCard(const QString &folder);
    // Ticks the product's check box; false when it is not there or disabled.
    bool tick(int productId);
    // Clicks Download and waits until the run has ended; false on time-out or
    // when the button was disabled.
    bool run(int timeoutMs = 120000);
    // Clicks Download and returns at once.
    bool startRun();
    bool waitForEnd(int timeoutMs = 120000);
    // The window is ready for a new run: no run, Download and Browse enabled, no
    // progress row, every worker thread gone. Empty when so; what is wrong otherwise.
    QString unusableReason() const;

private:
    StoreSession &m_session;
    MessageBoxAnswerer &m_boxes;
    std::unique_ptr<MainWindow> m_window;
    quint64 m_freeBytes = 0;
};
