#pragma once

#include "model/ProductDetails.h"
#include "model/UserDetails.h"

#include <QString>
#include <QVector>

#include <memory>

class Connections;
class QCommandLineParser;

// A user signed in to running stand-in services, as the login dialog leaves it:
// the one user record pointed at the services, its session, and its purchased
// products with their layer properties.
class BenchSession
{
public:
    enum class Account { Owner, Distributor };

    // The options every benchmark program shares: --services URL and --ca FILE
    // (the certificate authority to trust for https addresses).
    static void addOptions(QCommandLineParser &parser);
    // Reads them; false with a message on standard error when --services is missing.
    bool configure(const QCommandLineParser &parser);

    BenchSession();
    ~BenchSession();

    // Signs in and loads the products; false with a message on standard error.
    bool signIn(Account account);
    // Distributors: asks the stamping server for the upload session (cookie and
    // SKU prefix).
    bool authoriseUpload();

    UserDetails &user() const { return *users.at(0); }
    Connections &connections() const { return *m_connections; }
    QString servicesUrl() const { return m_servicesUrl; }
    product_ptr productWithLayer(const QString &layerId) const;
    // Points the user at a card folder holding an ENCRYPT.TXT for `identity`
    // (created when missing): the card path and identity the window would set.
    bool useCard(const QString &folder, const QString &identity);

    QVector<user_ptr> users;

private:
    QString m_servicesUrl;
    std::unique_ptr<Connections> m_connections;
};
