#pragma once

#include <QLoggingCategory>

// Records and reply parsing ("mapvale.model").
Q_DECLARE_LOGGING_CATEGORY(lcModel)
