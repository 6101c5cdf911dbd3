#pragma once

#include <QLoggingCategory>

// Download to card ("mapvale.download").
Q_DECLARE_LOGGING_CATEGORY(lcDownload)
