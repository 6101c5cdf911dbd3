#pragma once

#include <QString>
#include <QUrl>

class MessageBoxes;

// A page of the store's web site in the system's web browser. Where no browser can
// be opened (none installed, no desktop to start it in) a box says so and gives
// the address, selectable, to copy into a browser elsewhere.
class WebPage
{
public:
    // True when the browser was started; otherwise the box has been shown, titled
    // `title`.
    static bool open(const QUrl &address, MessageBoxes &message, const QString &title);
};
