#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <mutex>
#include <optional>

// One file of a chart layer, as the stamping server lists and serves it.
struct ChartFile
{
    QString path; // relative path inside the product ("file" of get_product)
    qint64 size = 0;
    QString sha1; // 40 lowercase hexadecimal digits
    QString diskPath; // where the bytes are
};

// Everything the services know: accounts and their purchases, store products and
// bundles, the stamping server's layers with their files, plotter models and the
// update feed. Loaded from the data folder's catalogue.json; what the services
// record while running (activations, activated SKUs, created products) lives here
// too. Thread-safe.
class Catalogue
{
public:
    struct Account
    {
        QString email;
        QString passwordDigest;
        bool distributor = false;
        QString distributorId;
        QString skuPrefix;
    };

    static constexpr const char *FileName = "catalogue.json";

    // Reads DIR/catalogue.json; null with the reason in `error` when it is unusable.
    static std::unique_ptr<Catalogue> load(const QString &dataDir, QString *error);

    // Generates the chart files under stateDir/charts and learns every file's size
    // and SHA-1. Warnings (e.g. a disk_size smaller than the files) go to `warnings`.
    bool prepareFiles(const QString &stateDir, QString *error, QStringList *warnings = nullptr);

    // --- accounts
    std::optional<Account> authenticate(const QString &email, const QString &passwordDigest) const;
    std::optional<Account> account(const QString &email) const;

    // --- web store
    QJsonObject productsReply(const QString &email) const;
    QJsonObject plotterModelsReply() const;
    // The product_id of the account's product with this layer id.
    std::optional<int> ownedProduct(const QString &email, const QString &layerId) const;
    // Adds the device to the product's activations; returns its device ids.
    QStringList recordActivation(const QString &email, int productId, const QString &deviceId);
    // Whether the product was activated for the device (its permits are for those only).
    bool isActivatedFor(const QString &email, int productId, const QString &deviceId) const;
    // Creates a store product for a distributor's feature; nullopt when a product
    // with its LayerID exists already.
    std::optional<int> createProduct(const QString &email, const QJsonObject &feature);

    // --- stamping server
    QJsonArray layerFeatures(const QStringList &layerIds) const;
    bool hasLayer(const QString &layerId) const;
    std::optional<QVector<ChartFile>> layerFiles(const QString &layerId) const;
    // Adds a layer made from a distributor's upload; false when the LayerID exists.
    bool addLayer(const QJsonObject &feature, const QVector<ChartFile> &files,
                  const QString &distributorId);

    // --- update feed
    QByteArray feedXml() const;

    // What the services recorded since they started, for tests to check.
    QJsonObject state() const;

private:
    struct Purchase
    {
        int productId = 0;
        int bundleId = 0; // 0: bought on its own
        QString purchaseDate;
        QString expiration;
    };
    struct AccountRecord
    {
        Account account;
        QVector<Purchase> purchases;
        QHash<int, QStringList> deviceIds; // product_id -> activated devices
    };
    struct Layer
    {
        QJsonObject feature;
        QJsonArray fileSpecs; // from the catalogue; empty for uploaded layers
        QVector<ChartFile> files;
    };

    Catalogue() = default;
    bool read(const QJsonObject &root, QString *error);
    QJsonObject productObject(const AccountRecord &record, const Purchase &purchase) const;
    const AccountRecord *findAccount(const QString &email) const;
    AccountRecord *findAccount(const QString &email);

    QString m_dataDir;
    quint64 m_seed = 0;

    mutable std::mutex m_mutex;
    QVector<AccountRecord> m_accounts;
    QMap<int, QJsonObject> m_products; // product_id -> store record
    QMap<int, QPair<QString, QVector<int>>> m_bundles; // bundle_id -> name, product ids
    QVector<Layer> m_layers;
    QHash<QString, int> m_layerIndex; // LayerID -> index in m_layers
    QJsonArray m_plotterModels;
    QJsonArray m_feed;

    QJsonArray m_activations;
    QJsonArray m_activatedSkus;
    QJsonArray m_createdProducts;
};
