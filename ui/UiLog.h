#pragma once

#include <QLoggingCategory>

// Main window ("mapvale.ui").
Q_DECLARE_LOGGING_CATEGORY(lcUi)
