#pragma once

#include "ServiceFixture.h"
#include "ui/MessageBoxes.h"
#include "net/Connections.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// How many requests a "close" fault must drop so that a request ends without any
// answer: Qt quietly sends a request again when its connection closes before the
// reply began.
constexpr int DropEveryAttempt = 10;

// A signed-out client of the running stand-in services, set up as the login
// dialog sets up its own: one user record, one Connections whose messages a
// message table shows.
struct ServiceClient
{
    explicit ServiceClient(const ServiceFixture &services);
    ~ServiceClient();
    ServiceClient(const ServiceClient &) = delete;
    ServiceClient &operator=(const ServiceClient &) = delete;

    // The credentials the login dialog sends: the e-mail address and the digest.
    static QMap<QString, QString> credentials(const QString &email, const QString &password);

    // Signs in and, on success, keeps the credentials for automatic re-login, as
    // the login dialog does.
    int signIn(const QString &email, const QString &password);

    user_ptr user;
    QVector<user_ptr> users;
    // Lives on the GUI thread, wherever the client was made: a request on another
    // thread reaches its box through a queued call.
    MessageBoxes *message = nullptr;
    std::unique_ptr<Connections> connections;
};

// The demo owner signed in with the products loaded, and a fresh card of their own
// (a new identity); null when the sign-in failed.
std::unique_ptr<ServiceClient> ownerWithNewCard(const ServiceFixture &services);
// The signed-in user's product with this layer id; null when there is none.
product_ptr productByLayer(const ServiceClient &client, const QString &layerId);

// Records every log line of the web service client ("mapvale.net", debug lines
// included) while it exists. One recorder at a time.
class NetLogRecorder
{
public:
    NetLogRecorder();
    ~NetLogRecorder();
    NetLogRecorder(const NetLogRecorder &) = delete;
    NetLogRecorder &operator=(const NetLogRecorder &) = delete;

    QStringList lines() const;
    int count(const QString &line) const { return lines().count(line); }
    bool contains(const QString &line) const { return lines().contains(line); }
    // The lines that contain `text` anywhere.
    QStringList linesContaining(const QString &text) const;
};

// The requests of the services' log whose method and path match (`path` is a
// regular expression matched against the path).
QJsonArray requestsTo(const QJsonArray &log, const QString &method, const QString &path);
// The paths of the requests in the log, in order, as "METHOD /path".
QStringList requestLines(const QJsonArray &log);
