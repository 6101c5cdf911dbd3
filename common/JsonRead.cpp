/*
 * Reads JSON values as plain types, falling back to a default on a mismatch.
 */
#include "JsonRead.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace JsonRead {

QString text(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

int integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // Checked before the cast, which is undefined for a double outside the int range: 2.5 and
    // 3000000000 both give 0.
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

QJsonObject object(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace JsonRead
