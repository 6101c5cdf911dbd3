#pragma once

#include "DistributorSession.h"
#include "MessageBoxAnswerer.h"

#include "ui/MainWindow.h"

#include <QPushButton>
#include <QString>
#include <QStringList>

#include <memory>

// The main window in distributor mode on an upload folder, driven as the
// distributor drives it: the Upload button, and the product form answered with
// Cancel when it opens. Message boxes are answered and recorded by `boxes`.
class UploadWindow
{
public:
    UploadWindow(DistributorSession &session, MessageBoxAnswerer &boxes, const QString &folder);
    ~UploadWindow();

    // In distributor mode with the folder listed and Upload enabled.
    bool isReady() const;
    MainWindow *window() const { return m_window.get(); }
    QPushButton *button(const char *name) const;

    // Clicks Upload and waits until the run has ended; false on time-out or when
    // the button was disabled.
    bool run(int timeoutMs = 120000);
    // How many times the product form opened (and was cancelled).
    int formsCancelled() const { return m_formsCancelled; }
    // The window is ready for a new run: no run, Upload and Browse enabled, no
    // progress row, every worker thread gone. Empty when so; what is wrong otherwise.
    QString unusableReason() const;

private:
    MessageBoxAnswerer &m_boxes;
    std::unique_ptr<MainWindow> m_window;
    bool m_ready = false;
    int m_formsCancelled = 0;
};
