/*
 * Maps GeoJSON keys to the text members of a record through one table of member pointers, which
 * reading, clearing, key listing and lookup by key share. A text field added to the struct
 * therefore also needs a row in the table, or these four pass it by. skuPrefix, the point and
 * MediaLayout have no row and are handled by name where they matter.
 */
#include "FeatureProperties.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

using TextMember = QString FeatureProperties::*;

struct TextKey
{
    const char *key;
    TextMember member;
};

// The text fields read from and written to GeoJSON, in declaration order.
const TextKey textKeyTable[] = {
    {"LayerID", &FeatureProperties::LayerID},
    {"Lake_Name", &FeatureProperties::Lake_Name},
    {"GroupID", &FeatureProperties::GroupID},
    {"GroupDisplayType", &FeatureProperties::GroupDisplayType},
    {"Priority", &FeatureProperties::Priority},
    {"Price", &FeatureProperties::Price},
    {"COUNTY", &FeatureProperties::COUNTY},
    {"STATE", &FeatureProperties::STATE},
    {"ACRES", &FeatureProperties::ACRES},
    {"Resolution", &FeatureProperties::Resolution},
    {"Description", &FeatureProperties::Description},
    {"LayerDescriptor", &FeatureProperties::LayerDescriptor},
    {"LayerType", &FeatureProperties::LayerType},
    {"Vendor", &FeatureProperties::Vendor},
    {"Version", &FeatureProperties::Version},
    {"Visibility", &FeatureProperties::Visibility},
    {"Alt_Version", &FeatureProperties::Alt_Version},
    {"CentroidX", &FeatureProperties::CentroidX},
    {"CentroidY", &FeatureProperties::CentroidY},
    {"CentroidX_alt", &FeatureProperties::CentroidX_alt},
    {"CentroidY_alt", &FeatureProperties::CentroidY_alt},
    {"Promo", &FeatureProperties::Promo},
    {"Alt1", &FeatureProperties::Alt1},
    {"Alt2", &FeatureProperties::Alt2},
    {"prefix", &FeatureProperties::prefix},
    {"State_prefix", &FeatureProperties::State_prefix},
};

// Compares keys case-sensitively, so "layerid" finds nothing and gives a null member pointer,
// which callers must test before use.
TextMember memberFor(const QString &key)
{
    for (const TextKey &entry : textKeyTable) {
        if (key == QLatin1String(entry.key))
            return entry.member;
    }
    return nullptr;
}

// An explicit JSON null gives NaN, the mark for an unset point. An index past the end yields an
// undefined value, which is not null, so it reads as 0.0, as does a value that is not a number.
double coordinate(const QJsonArray &coordinates, int i)
{
    const QJsonValue value = coordinates.at(i);
    if (value.isNull())
        return std::numeric_limits<double>::quiet_NaN();
    return value.toDouble(0.0);
}

} // namespace

const QStringList &FeatureProperties::textKeys()
{
    // Built on the first call and shared from then on, so the returned reference stays valid.
    static const QStringList keys = [] {
        QStringList list;
        for (const TextKey &entry : textKeyTable)
            list << QString::fromLatin1(entry.key);
        return list;
    }();
    return keys;
}

// The pointer leads into this record and must not outlive it; an unknown key, "skuPrefix"
// included, gives null.
QString *FeatureProperties::textField(const QString &key)
{
    TextMember member = memberFor(key);
    return member ? &(this->*member) : nullptr;
}

const QString *FeatureProperties::textField(const QString &key) const
{
    TextMember member = memberFor(key);
    return member ? &(this->*member) : nullptr;
}

void FeatureProperties::clear()
{
    for (const TextKey &entry : textKeyTable)
        (this->*entry.member).clear();
    skuPrefix.clear();
    // NaN rather than 0.0, because 0.0 is finite and would pass the check in isComplete().
    pointX = std::numeric_limits<double>::quiet_NaN();
    pointY = std::numeric_limits<double>::quiet_NaN();
    MediaLayout = 0;
}

bool FeatureProperties::isComplete() const
{
    return !LayerID.isEmpty() && !Lake_Name.isEmpty() && !COUNTY.isEmpty() && !STATE.isEmpty()
           && std::isfinite(pointX) && std::isfinite(pointY);
}

// A non-empty feature overwrites each text in the table, with an empty one where the key is
// missing or not a string, but keeps skuPrefix and MediaLayout.
void FeatureProperties::readFeature(const QJsonObject &feature)
{
    if (feature.isEmpty()) {
        clear();
        return;
    }
    const QJsonObject properties = feature.value(QStringLiteral("properties")).toObject();
    for (const TextKey &entry : textKeyTable)
        this->*entry.member = properties.value(QLatin1String(entry.key)).toString();

    const QJsonObject geometry = feature.value(QStringLiteral("geometry")).toObject();
    // With another geometry type the record keeps the point it had.
    if (geometry.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("Point"))) {
        const QJsonArray coordinates = geometry.value(QStringLiteral("coordinates")).toArray();
        pointX = coordinate(coordinates, 0);
        pointY = coordinate(coordinates, 1);
    }
}
