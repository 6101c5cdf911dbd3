#pragma once

#include "ServiceFixture.h"

#include "model/UserDetails.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

// The stand-in services with the demo owner signed in and the purchased products
// loaded, as the window has them after the login dialog.
class StoreSession
{
public:
    // The demo card identity (the plotter's ENCRYPT.TXT content, trimmed).
    static const QString cardIdentity;

    bool start(const ServiceFixture::Options &options = {});
    void stop() { services.stop(); }
    // Loads the products again (fresh records: not activated, no file list).
    bool reloadProducts();

    UserDetails &user() const { return *users.at(0); }
    product_ptr product(int productId) const;
    int position(int productId) const; // in the user's product list; -1 when absent
    // Activates the product for the card, asks for its permit and gives its file
    // named `name` from the list the stamping server sent (empty when not there).
    FileDetails deliveredFile(int productId, const QString &name);

    // The request log without the sign-in, filtered by a path pattern.
    QJsonArray requests(const QString &pathPattern = QString()) const;
    // The Range header values of the chart-file requests, in order.
    QStringList fileRanges(const QString &fileName = QString()) const;
    // Arms one fault on the chart files (or another path).
    bool fault(const QJsonObject &fault) { return services.armFault(fault); }
    // The body of a stamping-server GET, for comparison with what the card holds.
    QByteArray get(const QString &path) const;

    ServiceFixture services;
    QVector<user_ptr> users;
};
