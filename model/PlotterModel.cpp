/*
 * Reads a chartplotter model and one supported feature from JSON, the constructor passing the
 * feature object on to SupportedFeature::read().
 */
#include "PlotterModel.h"

#include "common/JsonRead.h"

void SupportedFeature::read(const QJsonObject &object)
{
    if (object.isEmpty())
        return;
    const QJsonValue version = object.value(QStringLiteral("sw_ver"));
    // An explicit null version means single-product cards alone, whatever the layout flags in the
    // object say.
    if (version.isNull()) {
        media_layout_single = true;
        media_layout_multiple = false;
        return;
    }
    sw_ver = JsonRead::text(version);
    const QJsonValue single = object.value(QStringLiteral("media_layout_single"));
    // A null flag keeps the current value; one that is not a boolean reads as false.
    if (!single.isNull())
        media_layout_single = single.toBool(false);
    const QJsonValue multiple = object.value(QStringLiteral("media_layout_multiple"));
    if (!multiple.isNull())
        media_layout_multiple = multiple.toBool(false);
}

PlotterModel::PlotterModel(const QJsonObject &model, const QJsonObject &featureObject)
    : thumb(JsonRead::text(model.value(QStringLiteral("thumb"))))
    , id(JsonRead::integer(model.value(QStringLiteral("id"))))
    , position(JsonRead::integer(model.value(QStringLiteral("position"))))
    , name(JsonRead::text(model.value(QStringLiteral("name"))))
    , description(JsonRead::text(model.value(QStringLiteral("description"))))
{
    // Runs after the defaults are in place, so an empty feature object leaves the single-product
    // layout.
    feature.read(featureObject);
}
