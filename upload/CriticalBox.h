#pragma once

#include <QString>

// A modal critical message box without parent, with the application icon and one
// OK button; returns when the user has closed it.
void showCriticalBox(const QString &title, const QString &text);
