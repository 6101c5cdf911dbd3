#pragma once

#include <QByteArray>
#include <QString>

// A value from outside (a reply body, a reason phrase, an address) as it goes into
// a log line: the text itself, without quotes, except that line breaks and other
// control characters are written as escapes ("\n", "\r", "\t", "\x1b"), so that a
// value can never start a line of its own.
QString logText(const QString &value);
// Bytes are read as UTF-8.
QString logText(const QByteArray &value);
