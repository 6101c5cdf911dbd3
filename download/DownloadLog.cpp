/*
 * Defines the download log category, with debug messages off by default.
 */
#include "DownloadLog.h"

Q_LOGGING_CATEGORY(lcDownload, "mapvale.download", QtInfoMsg)
