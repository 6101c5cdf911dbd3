#pragma once

#include <QLoggingCategory>

// Web service client ("mapvale.net").
Q_DECLARE_LOGGING_CATEGORY(lcNet)
