/*
 * Hands an address to the desktop's browser and, if that fails, logs a warning and shows the
 * address in a box.
 */
#include "WebPage.h"

#include "MessageBoxes.h"
#include "UiLog.h"

#include <QDesktopServices>

bool WebPage::open(const QUrl &address, MessageBoxes &message, const QString &title)
{
    if (QDesktopServices::openUrl(address))
        return true;
    // toDisplayString() leaves any password out of the log.
    qCWarning(lcUi).noquote() << "No web browser could be opened for" << address.toDisplayString();
    message.showCopyable(title, message.text(&Message::NO_BROWSER) + QStringLiteral("\n\n")
                                    + address.toDisplayString());
    return false;
}
