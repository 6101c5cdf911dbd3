/*
 * Signs one test user in to the local services and gives tests lookups on that user's products and
 * on the requests the services logged. start() must succeed first: it brings up the services,
 * creates the single user that user() returns, logs in and loads the products. Product lookups
 * then read that user's list, while requests() and fileRanges() read the service log, which
 * reloadProducts() empties.
 */
#include "StoreSession.h"

#include "net/Connections.h"
#include "net/PasswordDigest.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopedPointer>

const QString StoreSession::cardIdentity =
    QStringLiteral("-----Brantor---media---001-----TEST-CARD-0042");

bool StoreSession::start(const ServiceFixture::Options &options)
{
    if (!services.start(options))
        return false;
    users = {user_ptr(new UserDetails)};
    services.configureUser(user());
    user().cardIdentity = cardIdentity;
    Connections connections(users);
    const QMap<QString, QString> credentials {
        {QStringLiteral("email"), ServiceFixture::ownerEmail},
        {QStringLiteral("password"), passwordDigest(ServiceFixture::ownerPassword)}};
    // The same map, with the digest instead of the plain password, is kept on the user and sent to
    // login().
    user().credentials = credentials;
    if (connections.login(credentials) != 0)
        return false;
    return reloadProducts();
}

bool StoreSession::reloadProducts()
{
    Connections connections(users);
    // An empty product list counts as a failed load, even when the request itself succeeded.
    const bool loaded = connections.getProducts() == 0 && !user().products.isEmpty();
    services.clearRequestLog();
    services.clearFaults();
    return loaded;
}

product_ptr StoreSession::product(int productId) const
{
    for (const product_ptr &product : user().products) {
        if (product->product_id == productId)
            return product;
    }
    return product_ptr();
}

FileDetails StoreSession::deliveredFile(int productId, const QString &name)
{
    const product_ptr delivered = product(productId);
    Connections connections(users);
    // The order matters and each step needs the one before: `||` stops at the first failure, and
    // the caller gets a default FileDetails.
    if (!delivered || connections.activate(delivered) != 0 || connections.getPermit(delivered) != 0)
        return FileDetails();
    for (const FileDetails &file : qAsConst(delivered->productFiles)) {
        if (file.name == name)
            return file;
    }
    return FileDetails();
}

int StoreSession::position(int productId) const
{
    for (int i = 0; i < user().products.size(); ++i) {
        if (user().products.at(i)->product_id == productId)
            return i;
    }
    return -1;
}

QJsonArray StoreSession::requests(const QString &pathPattern) const
{
    // The default empty pattern matches every path, so it returns the whole log.
    const QRegularExpression pattern(pathPattern);
    QJsonArray matching;
    for (const QJsonValue &entry : services.requestLog()) {
        if (pattern.match(entry.toObject().value(QStringLiteral("path")).toString()).hasMatch())
            matching.append(entry);
    }
    return matching;
}

QStringList StoreSession::fileRanges(const QString &fileName) const
{
    QStringList ranges;
    // For "a.bin" this gives `^/v004/files/.*a\.bin$`; without a name, the prefix alone matches
    // every chart file.
    const QString pattern =
        QStringLiteral("^/v004/files/.*")
        + (fileName.isEmpty() ? QString() : QRegularExpression::escape(fileName) + '$');
    for (const QJsonValue &entry : requests(pattern)) {
        ranges.append(entry.toObject()
                          .value(QStringLiteral("headers"))
                          .toObject()
                          .value(QStringLiteral("x-Riridi-Range"))
                          .toString());
    }
    return ranges;
}

QByteArray StoreSession::get(const QString &path) const
{
    QNetworkAccessManager manager;
    QScopedPointer<QNetworkReply> reply(
        manager.get(QNetworkRequest(QUrl(services.baseUrl() + path))));
    QEventLoop loop;
    QObject::connect(reply.data(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished would not emit finished() again, and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec();
    return reply->readAll();
}
