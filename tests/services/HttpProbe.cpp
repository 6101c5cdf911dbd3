/*
 * Turns Qt's asynchronous network calls into blocking ones for tests. The verb methods build their
 * requests through request(), send them with the probe's own access manager and hand the reply to
 * finish(), which waits and copies the outcome into a plain HttpResult. login() leaves the session
 * id and distributor token in the probe; authoriseDistributor() and storeBody() then use them, so
 * storeBody() needs a login first to carry a session id. Cookies stay with the manager, so two
 * probes do not share a session.
 */
#include "HttpProbe.h"

#include "ServiceFixture.h"

#include "app/DeploymentConfig.h"
#include "net/PasswordDigest.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslCertificate>

QJsonObject HttpResult::json() const
{
    // A body that is not a JSON object gives an empty object here, so lookups on it yield defaults
    // such as an empty string or 0.
    return QJsonDocument::fromJson(body).object();
}

QByteArray HttpResult::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

HttpProbe::HttpProbe(const ServiceFixture &services)
    : m_base(services.baseUrl())
    , m_tls(QSslConfiguration::defaultConfiguration())
{
    // The test CA is added to the default list instead of replacing it.
    if (!services.caCertificatePath().isEmpty())
        m_tls.addCaCertificates(QSslCertificate::fromPath(services.caCertificatePath()));
}

QString HttpProbe::apiKey()
{
    return DeploymentConfig::instance().apiKeyHex();
}

QString HttpProbe::digest(const QString &password)
{
    return passwordDigest(password);
}

QNetworkRequest HttpProbe::request(const QString &path, const HeaderList &headers) const
{
    // Strict parsing does not repair a malformed address, so callers must pass a path that is
    // already percent-encoded.
    QNetworkRequest request(QUrl(m_base + path, QUrl::StrictMode));
    request.setSslConfiguration(m_tls);
    request.setRawHeader("User-Agent", "QuillfinMapvaleWIN/2.430 services-test");
    // Set after the User-Agent, so a caller's header of the same name replaces it.
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    return request;
}

HttpResult HttpProbe::finish(QNetworkReply *reply)
{
    HttpResult result;
    // A reply that has already finished will not signal again, and waiting for it would use up the
    // whole timeout.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(timeoutMs))
            reply->abort();
    }
    // Without a status line the attribute is invalid and converts to 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    result.body = reply->readAll();
    result.error = reply->error();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}

HttpResult HttpProbe::get(const QString &path, const HeaderList &headers)
{
    return finish(m_manager.get(request(path, headers)));
}

HttpResult HttpProbe::post(const QString &path, const QJsonObject &body)
{
    return postBytes(path, QJsonDocument(body).toJson(QJsonDocument::Indented));
}

HttpResult HttpProbe::postBytes(const QString &path, const QByteArray &body,
                                const QByteArray &contentType)
{
    QNetworkRequest r = request(path);
    r.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return finish(m_manager.post(r, body));
}

HttpResult HttpProbe::put(const QString &path, const QByteArray &body,
                          const QByteArray &contentType)
{
    QNetworkRequest r = request(path);
    r.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    return finish(m_manager.put(r, body));
}

HttpResult HttpProbe::putFile(const QString &path, const QString &fileName)
{
    QFile file(fileName);
    // No request is sent for an unreadable file: the result has status 0 but error NoError, so
    // check the status.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QNetworkRequest r = request(path);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // The reply reads from the local file while it is sent; finish() blocks until then, which
    // keeps the file alive long enough.
    return finish(m_manager.put(r, &file));
}

HttpResult HttpProbe::del(const QString &path)
{
    return finish(m_manager.deleteResource(request(path)));
}

QString HttpProbe::login(const QString &email, const QString &password)
{
    const HttpResult reply =
        post(QStringLiteral("/apis/Login"), {{QStringLiteral("email"), email},
                                             {QStringLiteral("password"), digest(password)},
                                             {QStringLiteral("api_key"), apiKey()}});
    // A failed login also clears the id of an earlier one.
    m_sessionId = reply.status == 200 ? reply.json().value(QStringLiteral("session_id")).toString()
                                      : QString();
    m_distributorToken = reply.json().value(QStringLiteral("distributor_token")).toObject();
    return m_sessionId;
}

bool HttpProbe::authoriseDistributor()
{
    if (login(ServiceFixture::distributorEmail, ServiceFixture::distributorPassword).isEmpty())
        return false;
    return put(QStringLiteral("/v004/auth"),
               QJsonDocument(m_distributorToken).toJson(QJsonDocument::Indented))
               .status
           == 200;
}

QJsonObject HttpProbe::storeBody(const QJsonObject &extra) const
{
    QJsonObject body = extra;
    // Inserted after the extra members, so the probe's own session id and key win over the same
    // names there.
    body.insert(QStringLiteral("session_id"), m_sessionId);
    body.insert(QStringLiteral("api_key"), apiKey());
    return body;
}
