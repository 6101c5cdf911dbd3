/*
 * Defines the lcApp logging category; debug messages are off by default.
 */
#include "AppLog.h"

Q_LOGGING_CATEGORY(lcApp, "mapvale.app", QtInfoMsg)
