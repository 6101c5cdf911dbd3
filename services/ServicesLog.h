#pragma once

#include <QLoggingCategory>

// The stand-in services ("mapvale.services").
Q_DECLARE_LOGGING_CATEGORY(lcServices)
