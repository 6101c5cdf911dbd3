/*
 * Defines the services' logging category, whose debug messages are off by default.
 */
#include "ServicesLog.h"

Q_LOGGING_CATEGORY(lcServices, "mapvale.services", QtInfoMsg)
