/*
 * Defines the logging category; messages below info level are off unless enabled.
 */
#include "NetLog.h"

Q_LOGGING_CATEGORY(lcNet, "mapvale.net", QtInfoMsg)
