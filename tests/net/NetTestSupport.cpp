/*
 * Builds signed-in clients for the network tests, captures what the client logs, and filters the
 * services' request log. A ServiceClient ties one user record to one Connections and sends its
 * messages to a box object on the application's thread; ownerWithNewCard adds sign-in, products
 * and an unused card. NetLogRecorder puts a process-wide message handler in front of the existing
 * one, and the handler shares a mutex-guarded list with the recorder. The request helpers work on
 * a log already fetched, so they contact nothing.
 */
#include "NetTestSupport.h"

#include "net/PasswordDigest.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

ServiceClient::ServiceClient(const ServiceFixture &services)
    : user(new UserDetails)
    , users {user}
{
    services.configureUser(*user);
    connections = std::make_unique<Connections>(users);
    message = new MessageBoxes;
    // An object can be moved only from the thread it lives on, so this happens here, in the
    // creating thread, before anything is connected to it.
    if (QCoreApplication *application = QCoreApplication::instance())
        message->moveToThread(application->thread());
    // The client tells its failures; the boxes are the application's, as in the dialog.
    QObject::connect(connections.get(), &Connections::displayMsg, message, &MessageBoxes::showPlainMsg);
}

ServiceClient::~ServiceClient()
{
    // The sender goes first, so no displayMsg can come from it once the box object is being
    // deleted.
    connections.reset();
    if (message->thread() == QThread::currentThread())
        delete message;
    else
        message->deleteLater(); // after the boxes still queued for it
}

QMap<QString, QString> ServiceClient::credentials(const QString &email, const QString &password)
{
    return {{QStringLiteral("email"), email},
            {QStringLiteral("password"), passwordDigest(password)}};
}

int ServiceClient::signIn(const QString &email, const QString &password)
{
    const QMap<QString, QString> given = credentials(email, password);
    const int result = connections->login(given);
    if (result == 0)
        user->credentials = given;
    return result;
}

std::unique_ptr<ServiceClient> ownerWithNewCard(const ServiceFixture &services)
{
    auto client = std::make_unique<ServiceClient>(services);
    if (client->signIn(ServiceFixture::ownerEmail, ServiceFixture::ownerPassword) != 0
        || client->connections->getProducts() != 0)
        return nullptr;
    // Id128 gives 32 hex digits without braces or hyphens; a random one keeps the activations of
    // an earlier test off this card.
    client->user->cardIdentity =
        client->user->mediaMarker + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    return client;
}

product_ptr productByLayer(const ServiceClient &client, const QString &layerId)
{
    for (const product_ptr &product : qAsConst(client.user->products)) {
        if (product->product_layer_id == layerId)
            return product;
    }
    return product_ptr();
}

namespace {

QMutex recordMutex;
QStringList recorded;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QLatin1String(context.category) == QLatin1String("mapvale.net")) {
        QMutexLocker lock(&recordMutex);
        recorded.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

NetLogRecorder::NetLogRecorder()
{
    {
        QMutexLocker lock(&recordMutex);
        recorded.clear();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("mapvale.net.debug=true"));
    // The handler found here is called after recording. A second recorder alive at the same time
    // would find recordMessage itself and recurse without end.
    previousHandler = qInstallMessageHandler(recordMessage);
}

NetLogRecorder::~NetLogRecorder()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    QLoggingCategory::setFilterRules(QString());
}

QStringList NetLogRecorder::lines() const
{
    // The caller gets a copy taken under the lock, so other threads may go on logging while it is
    // read.
    QMutexLocker lock(&recordMutex);
    return recorded;
}

QStringList NetLogRecorder::linesContaining(const QString &text) const
{
    QStringList found;
    for (const QString &line : lines()) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

QJsonArray requestsTo(const QJsonArray &log, const QString &method, const QString &path)
{
    const QRegularExpression pattern(path);
    QJsonArray found;
    for (const QJsonValue &entry : log) {
        const QJsonObject request = entry.toObject();
        // The method must be equal, but the pattern may match anywhere in the path, so callers
        // anchor it with ^ and, for a whole path, $.
        if (request.value(QStringLiteral("method")).toString() == method
            && pattern.match(request.value(QStringLiteral("path")).toString()).hasMatch())
            found.append(request);
    }
    return found;
}

QStringList requestLines(const QJsonArray &log)
{
    QStringList lines;
    for (const QJsonValue &entry : log) {
        const QJsonObject request = entry.toObject();
        lines.append(request.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                     + request.value(QStringLiteral("path")).toString());
    }
    return lines;
}
