/*
 * Reads JSON replies and the XML update feed into the first user's record, into a product passed
 * in, or into returned values. The calls build on each other: readProducts() fills the product
 * list, readLayers() finds those products by layer id and sets their MediaLayout, and
 * readProductFiles() compares that with the parser's own layout to place files. readUpdateFeed()
 * needs the user's productKey set beforehand. The helpers in the unnamed namespace turn single
 * JSON values into dates, sizes and products.
 */
#include "Parser.h"

#include "ModelLog.h"
#include "common/JsonRead.h"

#include <QDir>
#include <QDomDocument>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

// "16-05-02T10:11:12Z" -> "16/05/02": the part before the first "T", "-" as "/".
QString dateText(const QJsonValue &value)
{
    QString text = JsonRead::text(value);
    const int t = text.indexOf(QLatin1Char('T'));
    // Without a "T" the whole text is kept and just its dashes change.
    if (t >= 0)
        text.truncate(t);
    return text.replace(QLatin1Char('-'), QLatin1Char('/'));
}

// A layer property text where the text "null" means none.
QString layerText(const QJsonValue &value)
{
    const QString text = JsonRead::text(value);
    // The comparison is exact: "NULL" or "Null" stays as text.
    return text == QLatin1String("null") ? QString() : text;
}

// A whole number of bytes from a JSON number or a text of digits; -1 (no valid
// size, which the download refuses) for anything else: a fraction, a number no
// 64-bit integer holds, another text, null or none.
qint64 sizeValue(const QJsonValue &value)
{
    if (value.isDouble()) {
        // The range test comes before the cast in sizeValue() because converting a double outside
        // the 64-bit range is undefined behaviour. It is written as a negated "inside" test so
        // that NaN, which fails each comparison, is refused too. A size of 1.5 is refused because
        // its floor is 1.
        const double number = value.toDouble();
        // -2^63 and 2^63 are exact doubles; everything strictly between converts safely.
        if (!(number > -9223372036854775808.0 && number < 9223372036854775808.0)
            || number != std::floor(number))
            return -1;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        bool ok = false;
        // The entire text must be a decimal integer: "4096" gives 4096, while "4096 B" or "1.5"
        // clears ok and gives -1.
        const qint64 size = value.toString().toLongLong(&ok);
        return ok ? size : -1;
    }
    return -1;
}

// a + b, held at the nearest 64-bit limit instead of overflowing.
qint64 addSizes(qint64 a, qint64 b)
{
    // The limit is moved to the other side of the comparison so that the test itself cannot
    // overflow. With a = max - 5 and b = 10, a is greater than max - 10, so the result is max.
    if (b > 0 && a > std::numeric_limits<qint64>::max() - b)
        return std::numeric_limits<qint64>::max();
    if (b < 0 && a < std::numeric_limits<qint64>::min() - b)
        return std::numeric_limits<qint64>::min();
    return a + b;
}

// Builds a new, unshared record from one product object; its layer fields, file list and sizes
// keep their defaults until readLayers() and readProductFiles() fill them.
product_ptr readProduct(const QJsonObject &object)
{
    product_ptr product(new ProductDetails);
    product->product_id = JsonRead::integer(object.value(QStringLiteral("product_id")));
    product->product_name = JsonRead::text(object.value(QStringLiteral("product_name")));
    product->product_description =
        JsonRead::text(object.value(QStringLiteral("product_description")));
    product->product_layer_id = JsonRead::text(object.value(QStringLiteral("product_layer_id")));
    const QJsonValue layerType = object.value(QStringLiteral("layer_type"));
    // Tests for an explicit null; a missing key gives an undefined value, which is not null and
    // goes through the branch.
    if (!layerType.isNull()) {
        product->layer_type = JsonRead::text(layerType);
        // basemap_id is read for "SS" layers, in upper or lower case, and stays 0 for other types.
        if (product->layer_type.compare(QLatin1String("SS"), Qt::CaseInsensitive) == 0)
            product->basemap_id = JsonRead::integer(object.value(QStringLiteral("basemap_id")));
    }
    // A JSON boolean is required here; a number or a text such as "true" counts as not activated.
    product->activated = object.value(QStringLiteral("activated")).toBool(false);
    product->purchase_date = dateText(object.value(QStringLiteral("purchase_date")));
    product->expiration = dateText(object.value(QStringLiteral("expiration")));
    product->bundle_id = JsonRead::integer(object.value(QStringLiteral("bundle_id")));
    const QJsonArray plotters = object.value(QStringLiteral("plotters")).toArray();
    for (const QJsonValue &plotter : plotters)
        product->plotters.append(JsonRead::integer(plotter));
    const QJsonArray devices = object.value(QStringLiteral("device_ids")).toArray();
    for (const QJsonValue &device : devices)
        product->device_ids.append(JsonRead::text(device));
    product->application_data = JsonRead::text(object.value(QStringLiteral("application_data")));
    return product;
}

} // namespace

// The list must hold at least one user, since user() takes element 0 without a check of its own.
Parser::Parser(QVector<user_ptr> users)
    : m_users(std::move(users))
{
}

QString Parser::errorMessage(QByteArray body) const
{
    return JsonRead::text(JsonRead::object(body).value(QStringLiteral("message")));
}

// Stores the session id first, then the distributor flag, and the token for distributors alone. On
// either early return the token fields keep the values they had before the call.
void Parser::readLogin(QByteArray body)
{
    const QJsonObject reply = JsonRead::object(body);
    UserDetails &u = user();
    u.sessionId = reply.value(QStringLiteral("session_id")).toString();
    u.distributor = reply.value(QStringLiteral("distributor")).toBool(false);
    if (!u.distributor)
        return;
    const QJsonObject token = reply.value(QStringLiteral("distributor_token")).toObject();
    if (token.isEmpty())
        return;
    u.tokenData = JsonRead::text(token.value(QStringLiteral("data")));
    u.tokenSignature = JsonRead::text(token.value(QStringLiteral("signature")));
}

// Merges the reply into the user's existing product list, which is not emptied first. Loose
// products come before those inside bundles, so for a product found in both places the loose entry
// supplies the fields.
void Parser::readProducts(QByteArray body)
{
    const QJsonObject reply = JsonRead::object(body);
    QVector<QJsonObject> objects;
    for (const QJsonValue &product : reply.value(QStringLiteral("products")).toArray())
        objects.append(product.toObject());
    for (const QJsonValue &bundle : reply.value(QStringLiteral("product_bundles")).toArray()) {
        const QJsonArray products = bundle.toObject().value(QStringLiteral("products")).toArray();
        for (const QJsonValue &product : products)
            objects.append(product.toObject());
    }

    QVector<product_ptr> &products = user().products;
    for (const QJsonObject &object : qAsConst(objects)) {
        product_ptr product = readProduct(object);
        // One record is kept per product_id. If product 7 appears loose with card A and in a
        // bundle with card B, the list holds one product 7 with device_ids A, B; the second
        // entry's other fields are dropped. Repeated card ids are not filtered out.
        auto same = std::find_if(products.begin(), products.end(), [&](const product_ptr &p) {
            return p->product_id == product->product_id;
        });
        if (same != products.end())
            (*same)->device_ids.append(product->device_ids);
        else
            products.append(product);
    }
}

// Adds layer data to products already in the user's list, so readProducts() has to run first.
// Several products can share a layer and each receives the same values; if a LayerID occurs twice
// in the reply, the later feature wins.
void Parser::readLayers(QByteArray body)
{
    const QJsonArray features = JsonRead::object(body).value(QStringLiteral("features")).toArray();
    if (features.isEmpty())
        return;
    // Every product of a layer, in list order: an account may have thousands.
    QHash<QString, QVector<product_ptr>> byLayer;
    // The index holds the same product pointers as the user's list, so writes through it reach the
    // user's records.
    for (const product_ptr &product : qAsConst(user().products))
        byLayer[product->product_layer_id].append(product);
    for (const QJsonValue &feature : features) {
        const QJsonObject properties =
            feature.toObject().value(QStringLiteral("properties")).toObject();
        const QString id = JsonRead::text(properties.value(QStringLiteral("LayerID")));
        // An id that no product has gives an empty list, and the feature is passed over.
        for (const product_ptr &product : byLayer.value(id)) {
            product->STATE = layerText(properties.value(QStringLiteral("STATE")));
            const QJsonValue diskSize = properties.value(QStringLiteral("disk_size"));
            if (diskSize.isDouble()) {
                // Rounded to the nearest mebibyte (number + 0.5, truncated); a size no
                // int holds reads as 0, like any other unusable integer.
                const double rounded = std::trunc(diskSize.toDouble() + 0.5);
                // The range is checked while the value is still a double, because casting one that
                // int cannot hold is undefined.
                const bool fits = rounded >= std::numeric_limits<int>::min()
                                  && rounded <= std::numeric_limits<int>::max();
                product->diskSizeMB = fits ? static_cast<int>(rounded) : 0;
                // Taken from the unrounded number: a disk_size of 1.5 gives 2 in diskSizeMB but
                // 1572864 in diskSizeBytes.
                product->diskSizeBytes = diskSize.toDouble() * 1048576;
            } else {
                product->diskSizeMB = JsonRead::integer(diskSize);
                // The factor is a double so that the product is not computed in int, where 4096 MB
                // would already overflow.
                product->diskSizeBytes = product->diskSizeMB * 1048576.0;
            }
            product->COUNTY = layerText(properties.value(QStringLiteral("COUNTY")));
            product->GroupID = JsonRead::text(properties.value(QStringLiteral("GroupID")));
            product->LakeGroupID = JsonRead::text(properties.value(QStringLiteral("LakeGroupID")));
            // A missing key means the single-product layout (1); a key that is present is read as
            // it stands, so it can also give another value.
            product->properties.MediaLayout =
                properties.contains(QStringLiteral("MediaLayout"))
                    ? JsonRead::integer(properties.value(QStringLiteral("MediaLayout")))
                    : 1;
        }
    }
}

// Flattens the reply to one entry per pair of model and supported feature, in reply order. A model
// with an empty or missing feature list gives no entry.
PlotterList Parser::readPlotterModels(QByteArray body) const
{
    PlotterList models;
    const QJsonArray list =
        JsonRead::object(body).value(QStringLiteral("plotter_models")).toArray();
    for (const QJsonValue &modelValue : list) {
        const QJsonObject model = modelValue.toObject();
        const QJsonArray features = model.value(QStringLiteral("supported_features")).toArray();
        for (const QJsonValue &feature : features)
            models.append(plotter_ptr(new PlotterModel(model, feature.toObject())));
    }
    return models;
}

// The permit object is serialized anew, so its layout can differ from the reply's bytes; a missing
// permit gives the text of an empty object.
QByteArray Parser::readPermit(QByteArray body) const
{
    const QJsonObject permit = JsonRead::object(body).value(QStringLiteral("permit")).toObject();
    return QJsonDocument(permit).toJson(QJsonDocument::Indented);
}

// Replaces the product's file list, base address and download size. The method is const for the
// parser, yet it changes the product, which must not be null. Call setMediaLayout() and
// readLayers() beforehand, as both layouts decide the folders.
void Parser::readProductFiles(product_ptr product, QByteArray body) const
{
    const QJsonObject reply = JsonRead::object(body);
    product->productFiles.clear();
    product->base_url = JsonRead::text(reply.value(QStringLiteral("base_url")));
    qint64 total = 0;
    const bool shortenToShoalmap = m_mediaLayout == 1 && product->properties.MediaLayout == 2;
    for (const QJsonValue &entry : reply.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = entry.toObject();
        const QString received = JsonRead::text(file.value(QStringLiteral("file")));
        QString path = received;
        if (shortenToShoalmap) {
            const int at = path.indexOf(QLatin1String("Shoalmap"), 0, Qt::CaseInsensitive);
            // Drops what precedes the match: "Lake/Shoalmap/a.dat" becomes "Shoalmap/a.dat",
            // giving folder "Shoalmap" and name "a.dat". At 0 there is nothing to drop, and -1
            // means not found.
            if (at > 0)
                path.remove(0, at);
        }
        // Splitting an empty path still yields one empty part, so takeLast() has an element to
        // take.
        QStringList parts = path.split(QLatin1Char('/'));
        FileDetails details;
        details.name = parts.takeLast();
        details.folder = parts.join(QLatin1Char('/'));
        // Uses the path as received, since shortening affects the local folder and not the
        // server's address. The added slash separates it from base_url, and cleanPath() tidies the
        // rest: "a//b/../c.dat" becomes "/a/c.dat".
        details.url = product->base_url + QDir::cleanPath(QLatin1Char('/') + received);
        details.sha1 = JsonRead::text(file.value(QStringLiteral("sha1")));
        details.size = sizeValue(file.value(QStringLiteral("size")));
        total = addSizes(total, details.size);
        product->productFiles.append(details);
    }
    product->downloadSize = total;
}

// Leaves the user's record unchanged if the XML does not parse or no product has the user's key.
// Just the direct children of the root element are searched, and the first match ends the search.
void Parser::readUpdateFeed(QByteArray body)
{
    QDomDocument feed;
    if (!feed.setContent(QString::fromUtf8(body)))
        return;
    UserDetails &u = user();
    for (QDomNode node = feed.documentElement().firstChild(); !node.isNull();
         node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        // Comments and text nodes convert to a null element and are skipped here.
        if (element.isNull() || element.nodeName() != QLatin1String("product")
            || element.attribute(QStringLiteral("id")) != u.productKey)
            continue;
        u.feedVersion = element.attribute(QStringLiteral("version"));
        u.feedVersionName = element.attribute(QStringLiteral("version_name"));
        u.feedDownloadUrl = element.attribute(QStringLiteral("download_url"));
        u.feedInfoUrl = element.attribute(QStringLiteral("info_url"));
        return;
    }
}

// The returned map has its three keys even when the reply lacks them, with empty values then. The
// user's appVersion is overwritten in the same way, so a reply without a version empties it.
QMap<QString, QString> Parser::readAppInfo(QByteArray body)
{
    const QJsonObject info = JsonRead::object(body);
    QMap<QString, QString> values;
    for (const char *key : {"product_name", "product_version", "copyright_line1"})
        values.insert(QLatin1String(key), info.value(QLatin1String(key)).toString());
    user().appVersion = values.value(QStringLiteral("product_version"));
    return values;
}

QStringList Parser::readLakeNames(QByteArray body) const
{
    QStringList names;
    const QJsonArray features = JsonRead::object(body).value(QStringLiteral("features")).toArray();
    for (const QJsonValue &feature : features) {
        const QJsonObject properties =
            feature.toObject().value(QStringLiteral("properties")).toObject();
        // A feature without a name still adds an empty entry, so positions in the list match those
        // in the reply.
        names.append(properties.value(QStringLiteral("Lake_Name")).toString());
    }
    return names;
}

// Gives one map per feature, in reply order, with both keys present even if their values are
// empty; the user's products are not touched.
QList<QMap<QString, QString>> Parser::readLayerProperties(QByteArray body) const
{
    QList<QMap<QString, QString>> layers;
    const QJsonArray features = JsonRead::object(body).value(QStringLiteral("features")).toArray();
    for (const QJsonValue &feature : features) {
        const QJsonObject properties =
            feature.toObject().value(QStringLiteral("properties")).toObject();
        QMap<QString, QString> layer;
        layer.insert(QStringLiteral("LakeGroupID"),
                     properties.value(QStringLiteral("LakeGroupID")).toString());
        layer.insert(QStringLiteral("LayerID"),
                     properties.value(QStringLiteral("LayerID")).toString());
        layers.append(layer);
    }
    return layers;
}
