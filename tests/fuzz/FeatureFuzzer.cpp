// libFuzzer target: FeatureProperties::readFeature on every object of a GeoJSON
// document, the way a distributor's collection file is read: the document's own
// top level and each element of its "features" array.
#include "model/FeatureProperties.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

void readOne(const QJsonObject &feature)
{
    FeatureProperties properties;
    properties.readFeature(feature);
    (void)properties.isComplete();
    (void)properties.sku();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const QJsonObject top = document.object();
    readOne(top);
    for (const QJsonValue &feature : top.value(QStringLiteral("features")).toArray())
        readOne(feature.toObject());
    return 0;
}
