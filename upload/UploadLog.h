#pragma once

#include <QLoggingCategory>

// Distributor upload ("mapvale.upload").
Q_DECLARE_LOGGING_CATEGORY(lcUpload)
