/*
 * Holds products, bundles, accounts and chart layers in memory and answers queries about them.
 * load() reads and checks the JSON catalogue, prepareFiles() then settles each layer's chart files
 * on disk with their sizes and digests, and after that the queries and updates run. Products are
 * keyed by id, layers sit in a list with an index from LayerID to position, and purchases tie
 * accounts to products by id. The queries and updates each take m_mutex, which is not recursive,
 * so findAccount() and productObject() expect it to be held already.
 */
#include "Catalogue.h"

#include "ChartFileGenerator.h"
#include "UploadArea.h"

#include "common/Sha1Digest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QXmlStreamWriter>

#include <openssl/crypto.h>

#include <cmath>

namespace {

const QString keyProperties = QStringLiteral("properties");
const QString keyLayerId = QStringLiteral("LayerID");

// Missing properties, a missing LayerID or one that is not a string all give an empty text, which
// read() and addLayer() refuse as an id.
QString layerIdOf(const QJsonObject &feature)
{
    return feature.value(keyProperties).toObject().value(keyLayerId).toString();
}

// Always returns false, so a failed check can leave its method with "return fail(...)"; a caller
// that does not want the reason passes null.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// CRYPTO_memcmp goes through all the bytes wherever the first difference lies, so its time does
// not tell how much of a digest was right. The sizes are compared first because it reads x.size()
// bytes from both buffers.
bool sameText(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    return x.size() == y.size() && CRYPTO_memcmp(x.constData(), y.constData(), x.size()) == 0;
}

// UTC to the second with a closing Z, so recorded dates compare as plain text whatever the
// machine's time zone.
QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

} // namespace

// Gives null on any failure, with the path in front of the reason. A half-filled catalogue is
// never returned: the pointer destroys it when read() fails.
std::unique_ptr<Catalogue> Catalogue::load(const QString &dataDir, QString *error)
{
    const QString path = QDir(dataDir).filePath(QString::fromLatin1(FileName));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
        return nullptr;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Valid JSON that is not an object, such as an array, is refused here too, although the parser
    // reports no error for it.
    if (!document.isObject()) {
        fail(error, QStringLiteral("%1: not a JSON object (%2 at offset %3)")
                        .arg(path, parseError.errorString())
                        .arg(parseError.offset));
        return nullptr;
    }
    std::unique_ptr<Catalogue> catalogue(new Catalogue);
    // Made absolute now, so that the sources prepareFiles() looks up later do not depend on the
    // current folder at that time.
    catalogue->m_dataDir = QFileInfo(dataDir).absoluteFilePath();
    QString why;
    if (!catalogue->read(document.object(), &why)) {
        fail(error, QStringLiteral("%1: %2").arg(path, why));
        return nullptr;
    }
    return catalogue;
}

// Fills the members in the order of their references: products, then the bundles that name them,
// then the accounts that name both. It takes no lock because load() has not handed the object to
// anyone yet. The first bad entry ends the reading.
bool Catalogue::read(const QJsonObject &root, QString *error)
{
    // Read as a double, so whole seeds are exact up to 2^53; without one the seed is 1.
    m_seed = static_cast<quint64>(root.value(QStringLiteral("seed")).toDouble(1));
    m_plotterModels = root.value(QStringLiteral("plotter_models")).toArray();
    m_feed = root.value(QStringLiteral("feed")).toArray();

    for (const QJsonValue &value : root.value(QStringLiteral("products")).toArray()) {
        const QJsonObject product = value.toObject();
        // A missing or fractional id, or one that is not a number, becomes -1 and fails the test
        // below, as 0 does.
        const int id = product.value(QStringLiteral("product_id")).toInt(-1);
        if (id <= 0 || m_products.contains(id))
            return fail(
                error,
                QStringLiteral("product_id %1 is missing, not positive or repeated").arg(id));
        m_products.insert(id, product);
    }

    for (const QJsonValue &value : root.value(QStringLiteral("bundles")).toArray()) {
        const QJsonObject bundle = value.toObject();
        // Bundle ids must be above 0 because a purchase with bundle id 0 is one made outside any
        // bundle; productsReply() sorts purchases by that.
        const int id = bundle.value(QStringLiteral("bundle_id")).toInt(-1);
        if (id <= 0 || m_bundles.contains(id))
            return fail(
                error, QStringLiteral("bundle_id %1 is missing, not positive or repeated").arg(id));
        QVector<int> members;
        for (const QJsonValue &member : bundle.value(QStringLiteral("product_ids")).toArray()) {
            // An entry that is not a whole number reads as 0, which is never a product id, so it
            // is refused like an unknown product.
            if (!m_products.contains(member.toInt()))
                return fail(error, QStringLiteral("bundle %1 names unknown product %2")
                                       .arg(id)
                                       .arg(member.toInt()));
            members.append(member.toInt());
        }
        m_bundles.insert(id, {bundle.value(QStringLiteral("name")).toString(), members});
    }

    for (const QJsonValue &value : root.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject object = value.toObject();
        AccountRecord record;
        record.account.email = object.value(QStringLiteral("email")).toString();
        record.account.passwordDigest = object.value(QStringLiteral("password_digest")).toString();
        record.account.distributor = object.value(QStringLiteral("distributor")).toBool();
        record.account.distributorId = object.value(QStringLiteral("distributor_id")).toString();
        record.account.skuPrefix = object.value(QStringLiteral("sku_prefix")).toString();
        // findAccount() ignores case, so two addresses that differ only in case count as repeated;
        // the second could never be found.
        if (record.account.email.isEmpty() || findAccount(record.account.email))
            return fail(error, QStringLiteral("account \"%1\" is missing its e-mail or repeated")
                                   .arg(record.account.email));
        for (const QJsonValue &item : object.value(QStringLiteral("purchases")).toArray()) {
            const QJsonObject purchase = item.toObject();
            const int productId = purchase.value(QStringLiteral("product_id")).toInt();
            if (!m_products.contains(productId))
                return fail(error, QStringLiteral("account %1 bought unknown product %2")
                                       .arg(record.account.email)
                                       .arg(productId));
            record.purchases.append({productId, 0,
                                     purchase.value(QStringLiteral("purchase_date")).toString(),
                                     purchase.value(QStringLiteral("expiration")).toString()});
            // Devices are kept per product and not per purchase, so two purchases of one product
            // add to a single list.
            for (const QJsonValue &device : purchase.value(QStringLiteral("device_ids")).toArray())
                record.deviceIds[productId].append(device.toString());
        }
        for (const QJsonValue &item : object.value(QStringLiteral("bundle_purchases")).toArray()) {
            const QJsonObject purchase = item.toObject();
            const int bundleId = purchase.value(QStringLiteral("bundle_id")).toInt();
            if (!m_bundles.contains(bundleId))
                return fail(error, QStringLiteral("account %1 bought unknown bundle %2")
                                       .arg(record.account.email)
                                       .arg(bundleId));
            // A bundle purchase is spread into one purchase per member, each with the bundle's id
            // and dates: a bundle of products 3 and 5 adds two records. ownedProduct() then needs
            // no knowledge of bundles, and productsReply() can still group the members by the id.
            for (const int productId : m_bundles.value(bundleId).second)
                record.purchases.append({productId, bundleId,
                                         purchase.value(QStringLiteral("purchase_date")).toString(),
                                         purchase.value(QStringLiteral("expiration")).toString()});
        }
        m_accounts.append(record);
    }

    for (const QJsonValue &value : root.value(QStringLiteral("layers")).toArray()) {
        const QJsonObject object = value.toObject();
        Layer layer;
        // Built afresh, so other keys of the catalogue entry do not get into the feature. Without
        // a geometry the key is absent, since inserting an undefined value leaves it out.
        layer.feature =
            QJsonObject {{QStringLiteral("type"), QStringLiteral("Feature")},
                         {keyProperties, object.value(keyProperties).toObject()},
                         {QStringLiteral("geometry"), object.value(QStringLiteral("geometry"))}};
        layer.fileSpecs = object.value(QStringLiteral("files")).toArray();
        const QString id = layerIdOf(layer.feature);
        if (id.isEmpty() || m_layerIndex.contains(id))
            return fail(error,
                        QStringLiteral("layer \"%1\" has no LayerID or is repeated").arg(id));
        // Checked at load because prepareFiles() joins this path to the layer's folder and writes
        // files there. A "source" path is checked in prepareFiles() itself.
        for (const QJsonValue &fileEntry : layer.fileSpecs) {
            const QString path = fileEntry.toObject().value(QStringLiteral("file")).toString();
            if (!UploadArea::isSafeRelativePath(path))
                return fail(error, QStringLiteral("layer %1: file path \"%2\" is not a plain "
                                                  "relative path")
                                       .arg(id, path));
        }
        // The size before the append is the position the layer is about to get: 0 for the first, 2
        // for the third. Swapping the two lines would make each index one too high.
        m_layerIndex.insert(id, m_layers.size());
        m_layers.append(layer);
    }
    return true;
}

// A "source" file is used where it lies, while "lines" and generated content are written below
// "charts" in the state folder. The lock is held for the whole run, so other calls wait for it. It
// must run before addLayer(): layers added there have no fileSpecs, and clearing their files here
// would leave them with none. On failure the layers before the bad one stay filled.
bool Catalogue::prepareFiles(const QString &stateDir, QString *error, QStringList *warnings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const QDir charts(QDir(stateDir).filePath(QStringLiteral("charts")));
    for (int i = 0; i < m_layers.size(); ++i) {
        Layer &layer = m_layers[i];
        const QString layerId = layerIdOf(layer.feature);
        // Named by position, so the first layer writes to charts/layer-0. Equal file paths in two
        // layers do not collide, and the characters of a LayerID do not matter.
        const QDir folder(charts.filePath(QStringLiteral("layer-%1").arg(i)));
        layer.files.clear();
        qint64 total = 0;
        for (const QJsonValue &value : layer.fileSpecs) {
            const QJsonObject fileEntry = value.toObject();
            ChartFile file;
            file.path = fileEntry.value(QStringLiteral("file")).toString();
            QString why;
            if (fileEntry.contains(QStringLiteral("source"))) {
                const QString source = fileEntry.value(QStringLiteral("source")).toString();
                if (!UploadArea::isSafeRelativePath(source))
                    return fail(error, QStringLiteral("layer %1: source \"%2\" is not a plain "
                                                      "relative path")
                                           .arg(layerId, source));
                // Nothing is copied, so the file must stay in place and unchanged for the recorded
                // digest and size to hold.
                file.diskPath = QDir(m_dataDir).filePath(source);
                file.sha1 = Sha1Digest::fileHex(file.diskPath);
                if (file.sha1.isNull())
                    why = QStringLiteral("cannot read %1").arg(file.diskPath);
            } else if (fileEntry.contains(QStringLiteral("lines"))) {
                // Text files such as the lake lists, in the plotter's own format:
                // every line ends with CR LF.
                QByteArray content;
                for (const QJsonValue &line : fileEntry.value(QStringLiteral("lines")).toArray())
                    content += line.toString().toUtf8() + "\r\n";
                file.diskPath = folder.filePath(file.path);
                file.sha1 = ChartFileGenerator::writeContent(file.diskPath, content, &why);
            } else {
                // Read as a double to catch fractions: 12.5 differs from its floor 12 and is
                // refused. A missing size reads as -1 and is refused too, while 0 is accepted.
                const double size = fileEntry.value(QStringLiteral("size")).toDouble(-1);
                if (size < 0 || size != std::floor(size))
                    return fail(error, QStringLiteral("layer %1: file %2 needs a whole \"size\", "
                                                      "\"lines\" or a \"source\"")
                                           .arg(layerId, file.path));
                // A seed given with the file wins; otherwise one is computed from the catalogue's
                // seed, the layer id and the path.
                const quint64 seed =
                    fileEntry.contains(QStringLiteral("seed"))
                        ? static_cast<quint64>(fileEntry.value(QStringLiteral("seed")).toDouble())
                        : ChartFileGenerator::seedFor(m_seed, layerId, file.path);
                file.diskPath = folder.filePath(file.path);
                file.sha1 = ChartFileGenerator::writeGenerated(
                    file.diskPath, static_cast<qint64>(size), seed, &why);
            }
            // A null digest is the sign of failure for all three kinds of file.
            if (file.sha1.isNull())
                return fail(error, QStringLiteral("layer %1: %2").arg(layerId, why));
            // Measured on disk, because a size in the catalogue is used only for generated files.
            file.size = QFileInfo(file.diskPath).size();
            total += file.size;
            layer.files.append(file);
        }
        const double diskSize = layer.feature.value(keyProperties)
                                    .toObject()
                                    .value(QStringLiteral("disk_size"))
                                    .toDouble();
        // disk_size counts units of 1048576 bytes: 2 covers files of 2097152 bytes together, and
        // one byte more gives a warning. A missing value reads as 0, so any content at all warns.
        // This never fails the run, and a null list skips the check.
        if (warnings && diskSize * 1048576.0 < double(total))
            warnings->append(QStringLiteral("layer %1: disk_size %2 MB is less than its files' "
                                            "%3 bytes")
                                 .arg(layerId)
                                 .arg(diskSize)
                                 .arg(total));
    }
    return true;
}

// The pointer leads into m_accounts, so it may be used only while the mutex is held; the methods
// that call this hand out copies.
const Catalogue::AccountRecord *Catalogue::findAccount(const QString &email) const
{
    for (const AccountRecord &record : m_accounts) {
        if (record.account.email.compare(email, Qt::CaseInsensitive) == 0)
            return &record;
    }
    return nullptr;
}

Catalogue::AccountRecord *Catalogue::findAccount(const QString &email)
{
    // as_const picks the overload above; without it this method would call itself without end.
    // Casting the const away is allowed because this object is not const here.
    return const_cast<AccountRecord *>(std::as_const(*this).findAccount(email));
}

// The address matches in any case, the digest only exactly. An unknown address and a wrong digest
// give the same empty result, so the caller cannot tell them apart.
std::optional<Catalogue::Account> Catalogue::authenticate(const QString &email,
                                                          const QString &passwordDigest) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const AccountRecord *record = findAccount(email);
    // Compare even for an unknown address, so its answer takes as long.
    const QString expected = record ? record->account.passwordDigest : QStringLiteral("-");
    const bool matches = sameText(expected, passwordDigest);
    // An account stored without a digest would equal an empty one, so an empty digest is refused
    // outright. The record is tested as well because a digest of "-" matches the placeholder.
    if (!record || !matches || passwordDigest.isEmpty())
        return std::nullopt;
    return record->account;
}

std::optional<Catalogue::Account> Catalogue::account(const QString &email) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const AccountRecord *record = findAccount(email);
    if (!record)
        return std::nullopt;
    return record->account;
}

// Joins a purchase with its product and the account's devices for that product; one device is
// enough to make it "activated". The caller holds the mutex, and locking it again here would
// deadlock. Most fields the product lacks drop out of the object, but "plotters" becomes an empty
// array.
QJsonObject Catalogue::productObject(const AccountRecord &record, const Purchase &purchase) const
{
    const QJsonObject product = m_products.value(purchase.productId);
    const QStringList devices = record.deviceIds.value(purchase.productId);
    QJsonObject object {
        {QStringLiteral("product_id"), purchase.productId},
        {QStringLiteral("product_name"), product.value(QStringLiteral("product_name"))},
        {QStringLiteral("product_description"),
         product.value(QStringLiteral("product_description"))},
        {QStringLiteral("product_layer_id"), product.value(QStringLiteral("product_layer_id"))},
        {QStringLiteral("layer_type"), product.value(QStringLiteral("layer_type"))},
        {QStringLiteral("activated"), !devices.isEmpty()},
        {QStringLiteral("purchase_date"), purchase.purchaseDate},
        {QStringLiteral("expiration"), purchase.expiration},
        {QStringLiteral("bundle_id"), purchase.bundleId},
        {QStringLiteral("plotters"), product.value(QStringLiteral("plotters")).toArray()},
        {QStringLiteral("device_ids"), QJsonArray::fromStringList(devices)},
        {QStringLiteral("application_data"), product.value(QStringLiteral("application_data"))},
    };
    // An undefined value in the list above leaves its key out, so a product without a layer type
    // gets an explicit null here.
    if (object.value(QStringLiteral("layer_type")).isUndefined())
        object.insert(QStringLiteral("layer_type"), QJsonValue::Null);
    if (product.contains(QStringLiteral("basemap_id")))
        object.insert(QStringLiteral("basemap_id"), product.value(QStringLiteral("basemap_id")));
    return object;
}

// An unknown address gives two empty arrays, the same answer as an account without purchases.
QJsonObject Catalogue::productsReply(const QString &email) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonArray products;
    // The map puts the bundles in ascending order of id, whatever the order of purchase, and
    // gathers all purchases under one id into one entry.
    QMap<int, QJsonArray> bundles;
    if (const AccountRecord *record = findAccount(email)) {
        for (const Purchase &purchase : record->purchases) {
            if (purchase.bundleId > 0)
                bundles[purchase.bundleId].append(productObject(*record, purchase));
            else
                products.append(productObject(*record, purchase));
        }
    }
    QJsonArray bundleArray;
    for (auto it = bundles.cbegin(); it != bundles.cend(); ++it)
        bundleArray.append(QJsonObject {{QStringLiteral("bundle_id"), it.key()},
                                        {QStringLiteral("name"), m_bundles.value(it.key()).first},
                                        {QStringLiteral("products"), it.value()}});
    return QJsonObject {{QStringLiteral("products"), products},
                        {QStringLiteral("product_bundles"), bundleArray}};
}

QJsonObject Catalogue::plotterModelsReply() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QJsonObject {{QStringLiteral("plotter_models"), m_plotterModels}};
}

// Gives the first purchase whose product names this layer. Members of a bundle count too, as
// read() stored them as purchases of their own.
std::optional<int> Catalogue::ownedProduct(const QString &email, const QString &layerId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const AccountRecord *record = findAccount(email);
    // A product without a product_layer_id reads as an empty text, which an empty layerId would
    // match, so that is turned away first.
    if (!record || layerId.isEmpty())
        return std::nullopt;
    for (const Purchase &purchase : record->purchases) {
        if (m_products.value(purchase.productId)
                .value(QStringLiteral("product_layer_id"))
                .toString()
            == layerId)
            return purchase.productId;
    }
    return std::nullopt;
}

// An empty result means that the account is unknown; otherwise the list holds at least deviceId.
// The product id is taken as given.
QStringList Catalogue::recordActivation(const QString &email, int productId,
                                        const QString &deviceId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AccountRecord *record = findAccount(email);
    if (!record)
        return {};
    // The [] creates the list at a product's first activation, and the reference makes the append
    // below change the stored list.
    QStringList &devices = record->deviceIds[productId];
    if (!devices.contains(deviceId))
        devices.append(deviceId);
    // Logged even when the device was listed already: activating one device twice leaves one list
    // entry and two log entries.
    m_activations.append(QJsonObject {
        {QStringLiteral("email"), record->account.email},
        {QStringLiteral("product_id"), productId},
        {QStringLiteral("layer_id"),
         m_products.value(productId).value(QStringLiteral("product_layer_id"))},
        {QStringLiteral("device_id"), deviceId},
        {QStringLiteral("date"), nowText()},
    });
    return devices;
}

// value() gives an empty list for a product without devices and, unlike the [] in
// recordActivation(), adds no entry.
bool Catalogue::isActivatedFor(const QString &email, int productId, const QString &deviceId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const AccountRecord *record = findAccount(email);
    return record && record->deviceIds.value(productId).contains(deviceId);
}

// Makes a product for the feature and lets the account own it at once. There is no result when the
// account is unknown or when any product, whoever owns it, already names the layer. The layer
// itself is not registered here; addLayer() does that.
std::optional<int> Catalogue::createProduct(const QString &email, const QJsonObject &feature)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AccountRecord *record = findAccount(email);
    const QJsonObject properties = feature.value(keyProperties).toObject();
    const QString layerId = properties.value(keyLayerId).toString();
    if (!record)
        return std::nullopt;
    for (const QJsonObject &product : qAsConst(m_products)) {
        if (product.value(QStringLiteral("product_layer_id")).toString() == layerId)
            return std::nullopt;
    }
    // New ids start at 1000 and then follow the highest: 42 as the highest gives 1000, and 1000
    // gives 1001. lastKey() needs a map that is not empty, hence the test.
    const int productId = std::max(1000, m_products.isEmpty() ? 0 : m_products.lastKey() + 1);
    const QString layerType = properties.value(QStringLiteral("LayerType")).toString();
    QJsonObject product {
        {QStringLiteral("product_id"), productId},
        {QStringLiteral("product_name"), properties.value(QStringLiteral("Lake_Name"))},
        {QStringLiteral("product_description"), properties.value(QStringLiteral("Description"))},
        {QStringLiteral("product_layer_id"), layerId},
        {QStringLiteral("layer_type"),
         layerType.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(layerType)},
        {QStringLiteral("plotters"), QJsonArray()},
        {QStringLiteral("application_data"), QString()},
    };
    m_products.insert(productId, product);
    // A direct purchase (bundle id 0), dated now and with an empty expiration; productsReply()
    // lists it from the next call on.
    record->purchases.append({productId, 0, nowText(), QString()});
    m_createdProducts.append(QJsonObject {{QStringLiteral("product_id"), productId},
                                          {QStringLiteral("product_layer_id"), layerId},
                                          {QStringLiteral("email"), record->account.email},
                                          {QStringLiteral("feature"), feature}});
    return productId;
}

// Follows the order of layerIds and skips unknown ids silently, so the result may be shorter than
// the request; an id given twice comes twice.
QJsonArray Catalogue::layerFeatures(const QStringList &layerIds) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonArray features;
    for (const QString &id : layerIds) {
        const auto found = m_layerIndex.constFind(id);
        if (found != m_layerIndex.cend())
            features.append(m_layers.at(*found).feature);
    }
    return features;
}

bool Catalogue::hasLayer(const QString &layerId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_layerIndex.contains(layerId);
}

// No value means an unknown layer. An empty list means a layer without files, or one that
// prepareFiles() has not reached.
std::optional<QVector<ChartFile>> Catalogue::layerFiles(const QString &layerId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_layerIndex.constFind(layerId);
    if (found == m_layerIndex.cend())
        return std::nullopt;
    return m_layers.at(*found).files;
}

// The caller describes files that it has put in place: nothing is written or hashed here. An empty
// or known LayerID gives false and changes nothing. Unlike read(), this keeps the feature whole,
// with any further keys it has.
bool Catalogue::addLayer(const QJsonObject &feature, const QVector<ChartFile> &files,
                         const QString &distributorId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const QString id = layerIdOf(feature);
    if (id.isEmpty() || m_layerIndex.contains(id))
        return false;
    Layer layer;
    layer.feature = feature;
    layer.files = files;
    m_layerIndex.insert(id, m_layers.size());
    m_layers.append(layer);
    // The record for state() names each file by its relative path and leaves the disk path out.
    // Sizes go in as doubles, exact up to 2^53 bytes.
    QJsonArray fileList;
    for (const ChartFile &file : files)
        fileList.append(QJsonObject {{QStringLiteral("file"), file.path},
                                     {QStringLiteral("size"), double(file.size)},
                                     {QStringLiteral("sha1"), file.sha1}});
    m_activatedSkus.append(QJsonObject {{QStringLiteral("sku"), id},
                                        {QStringLiteral("distributor_id"), distributorId},
                                        {QStringLiteral("feature"), feature},
                                        {QStringLiteral("files"), fileList},
                                        {QStringLiteral("date"), nowText()}});
    return true;
}

// Each feed entry becomes one empty element whose fields are attributes, written in the order of
// the name list and not in that of the JSON. The writer escapes special characters in the values.
QByteArray Catalogue::feedXml() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("versions"));
    for (const QJsonValue &value : m_feed) {
        const QJsonObject product = value.toObject();
        writer.writeEmptyElement(QStringLiteral("product"));
        for (const char *name : {"id", "version", "version_name", "download_url", "info_url"}) {
            const QString key = QString::fromLatin1(name);
            // A missing field gets no attribute. The values must be strings in the catalogue:
            // toString() turns a number such as 12 into an empty text.
            if (product.contains(key))
                writer.writeAttribute(key, product.value(key).toString());
        }
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// One lock covers the whole snapshot, so the logs and the accounts agree with each other. Bundle
// members are listed like direct purchases, and password digests are left out.
QJsonObject Catalogue::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonArray accounts;
    for (const AccountRecord &record : m_accounts) {
        QJsonArray products;
        for (const Purchase &purchase : record.purchases)
            products.append(QJsonObject {
                {QStringLiteral("product_id"), purchase.productId},
                {QStringLiteral("product_layer_id"),
                 m_products.value(purchase.productId).value(QStringLiteral("product_layer_id"))},
                {QStringLiteral("device_ids"),
                 QJsonArray::fromStringList(record.deviceIds.value(purchase.productId))}});
        accounts.append(QJsonObject {{QStringLiteral("email"), record.account.email},
                                     {QStringLiteral("products"), products}});
    }
    return QJsonObject {{QStringLiteral("activations"), m_activations},
                        {QStringLiteral("skus_activated"), m_activatedSkus},
                        {QStringLiteral("products_created"), m_createdProducts},
                        {QStringLiteral("accounts"), accounts}};
}
