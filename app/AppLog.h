#pragma once

#include <QLoggingCategory>

// Start-up, configuration and sign-in ("mapvale.app").
Q_DECLARE_LOGGING_CATEGORY(lcApp)
