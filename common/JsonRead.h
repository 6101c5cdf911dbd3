#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The reading rules every reply reader follows: a value of another type than
// expected reads as that type's default (null text, 0, false).
namespace JsonRead {

// The text of a JSON string; a null text for anything else.
QString text(const QJsonValue &value);

// The value of a JSON number that is whole and fits a 32-bit integer; 0 otherwise.
int integer(const QJsonValue &value);

// The top-level object of a JSON body; an empty object when the body is not JSON
// or its top level is not an object.
QJsonObject object(const QByteArray &body);

} // namespace JsonRead
