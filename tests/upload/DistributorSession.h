#pragma once

#include "ServiceFixture.h"

#include "model/UserDetails.h"
#include "net/Connections.h"

#include <QJsonArray>
#include <QString>
#include <QVector>

#include <memory>

// The stand-in services with the demo distributor signed in: a user record pointed
// at the services, a client, and (after authorise()) the stamping server's session
// cookie in the client's cookie store.
class DistributorSession
{
public:
    DistributorSession();
    ~DistributorSession();

    // Starts the services and signs the distributor in; false with a warning on failure.
    bool start(const ServiceFixture::Options &options = ServiceFixture::Options());
    // Signs the distributor in to services already started.
    bool signIn();
    // Asks the stamping server to authorise uploads; true on success.
    bool authorise();

    UserDetails &user() const { return *users.at(0); }
    // Where the services keep the file uploaded under `remoteKey`.
    QString uploadedPath(const QString &remoteKey) const;
    // The request log entries whose path starts with `prefix`, oldest first.
    QJsonArray requests(const QString &method, const QString &prefix) const;

    ServiceFixture services;
    QVector<user_ptr> users;
    std::unique_ptr<Connections> client;
};
