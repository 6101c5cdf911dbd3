/*
 * Defines the upload's log category; debug messages stay off unless logging rules enable them.
 */
#include "UploadLog.h"

Q_LOGGING_CATEGORY(lcUpload, "mapvale.upload", QtInfoMsg)
