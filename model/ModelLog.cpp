/*
 * Defines the category with debug messages off unless logging rules enable them.
 */
#include "ModelLog.h"

Q_LOGGING_CATEGORY(lcModel, "mapvale.model", QtInfoMsg)
