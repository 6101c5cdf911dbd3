#pragma once

#include <QPointer>
#include <QWidget>

// A gold outline around the control that has the keyboard focus, drawn over an
// area of a window (the main window's central widget, the sign-in dialog's frame).
// The window's style sheets take the buttons' own focus frames away, and a focused
// button looked like any other; the outline is the one sign of the focus, for
// every control of the area alike. A control that draws its focus itself opts out
// with the dynamic property "drawsOwnFocus". The mouse passes through the outline.
class FocusOutline : public QWidget
{
    Q_OBJECT

public:
    explicit FocusOutline(QWidget *area);

    // The control outlined now, or null.
    QWidget *target() const { return m_target; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusChanged(QWidget *old, QWidget *now);
    void follow(QWidget *widget);
    void place();

    QPointer<QWidget> m_target;
};
