#pragma once

#include <QObject>

// Return and Enter press the focused push button or tool button, in every window
// of the application, as Space does. Qt leaves them to a dialog's default button
// (none in the sign-in dialog, whose buttons are not auto-default) and does nothing
// with them in a main window. Check boxes and radio buttons keep their own keys.
class ButtonReturnKey : public QObject
{
    Q_OBJECT

public:
    // Installs the filter on the application once; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ButtonReturnKey(QObject *parent);
};
