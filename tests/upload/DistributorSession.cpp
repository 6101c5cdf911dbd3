/*
 * Brings one demo distributor to the point where uploads can be tried. start() launches the
 * services and then runs signIn(), which points the user record at them and creates the client;
 * authorise() uses that client, so it comes last. The remaining methods read back what the
 * services stored and logged.
 */
#include "DistributorSession.h"

#include "net/PasswordDigest.h"

#include <QDebug>
#include <QJsonObject>

#include <boost/make_shared.hpp>

DistributorSession::DistributorSession()
    : users {boost::make_shared<UserDetails>()}
{
}

DistributorSession::~DistributorSession()
{
    client.reset(); // before the services stop
}

bool DistributorSession::start(const ServiceFixture::Options &options)
{
    return services.start(options) && signIn();
}

bool DistributorSession::signIn()
{
    services.configureUser(user());
    client = std::make_unique<Connections>(users);
    user().credentials = {
        {QStringLiteral("email"), ServiceFixture::distributorEmail},
        {QStringLiteral("password"), passwordDigest(ServiceFixture::distributorPassword)}};
    // A zero result is not enough: the account must also have come back marked as a distributor.
    if (client->login(user().credentials) != 0 || !user().distributor) {
        qWarning() << "The demo distributor could not sign in";
        return false;
    }
    return true;
}

bool DistributorSession::authorise()
{
    // Call signIn() first, since it creates the client used here.
    return client->requestUploadAuthentication(Connections::tokenDocument(user())) == 0
           && client->cookieJar();
}

QString DistributorSession::uploadedPath(const QString &remoteKey) const
{
    return services.stateDir() + QStringLiteral("/uploads/") + remoteKey;
}

QJsonArray DistributorSession::requests(const QString &method, const QString &prefix) const
{
    QJsonArray matching;
    for (const QJsonValue &entry : services.requestLog()) {
        const QJsonObject request = entry.toObject();
        // An empty prefix matches all paths of the method.
        if (request.value("method").toString() == method
            && request.value("path").toString().startsWith(prefix))
            matching.append(request);
    }
    return matching;
}
