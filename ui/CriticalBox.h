#pragma once

#include <QString>

// A modal critical message box without parent, with the application icon and one
// OK button; returns when the user has closed it. The text is shown as written,
// markup included (it names local files and folders).
void showCriticalBox(const QString &title, const QString &text);
